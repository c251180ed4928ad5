#include "algorithm/engines/MeshRoamUtils.hpp"
#include "algorithm/distance/DistanceMatrix.hpp"
#include "algorithm/spectral/MelBands.hpp"

#include "support/AllocationCounter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vesk::algorithm {
namespace {

// Magnitude spectra of seeded noise over a floor, so that no mel band is empty.
RealMatrix noiseSpectrogram(Index frames, Index bins, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> value(0.05, 1.0);
  RealMatrix m(frames, bins);
  for (Index f = 0; f < frames; ++f)
    for (Index k = 0; k < bins; ++k)
      m(f, k) = value(gen);
  return m;
}

// The distances the plain way: one mel analysis per frame, then the table's distance for
// every ordered pair.
Eigen::MatrixXd referenceDM(const RealMatrix& magnitudes, Index nBands, double sampleRate,
                            Index window, Index fftSize, Index kind) {
  MelBands mel(nBands, fftSize);
  mel.init(20.0, 5000.0, nBands, magnitudes.cols(), sampleRate, window);
  RealMatrix bands(magnitudes.rows(), nBands);
  for (Index f = 0; f < magnitudes.rows(); ++f)
    mel.processFrame(magnitudes.row(f), bands.row(f), true, false, false);
  return DistanceMatrix(bands.asEigen(), kind);
}

std::vector<double> draws(MeshRoamUtils& u, int n) {
  std::vector<double> out;
  for (int i = 0; i < n; ++i)
    out.push_back(u.drawUniform());
  return out;
}

TEST(MeshRoamUtils, ComputeDMOfOneFrameIsOneByOneZero) {
  const RealMatrix m = noiseSpectrogram(1, 513, 1);
  const Eigen::ArrayXXd dm = MeshRoamUtils::computeDM(m.view(), 64, 44100.0, 1024, 1024, 7);
  ASSERT_EQ(dm.rows(), 1);
  ASSERT_EQ(dm.cols(), 1);
  EXPECT_EQ(dm(0, 0), 0.0);
}

TEST(MeshRoamUtils, ComputeDMOfFramesDifferingByAGainIsZero) {
  RealMatrix m = noiseSpectrogram(4, 513, 2);
  for (Index k = 0; k < 513; ++k) {
    m(1, k) = 3.7 * m(0, k);
    m(3, k) = 0.01 * m(2, k);
  }
  const Eigen::ArrayXXd dm = MeshRoamUtils::computeDM(m.view(), 64, 44100.0, 1024, 1024, 7);
  EXPECT_LT(dm(0, 1), 1e-7);
  EXPECT_LT(dm(2, 3), 1e-7);
  EXPECT_GT(dm(0, 2), 1e-3) << "unrelated noise frames should be apart";
  for (Index i = 0; i < 4; ++i)
    EXPECT_EQ(dm(i, i), 0.0) << "frame " << i;
  EXPECT_FALSE(dm.isNaN().any());
}

TEST(MeshRoamUtils, ComputeDMAgreesWithThePlainEvaluation) {
  struct Case {
    Index frames, bins, bands, window;
    double sampleRate;
    Index threads;
  };
  // 13 bands exercise the padding of the band vectors; 150 frames span several mirror tiles.
  const std::vector<Case> cases = {
      {150, 513, 64, 1024, 44100.0, 0},
      {150, 513, 64, 1024, 44100.0, 1},
      {70, 257, 13, 400, 22050.0, 3},
      {2, 129, 1, 128, 8000.0, 0},
  };
  for (const auto& c : cases) {
    const RealMatrix m = noiseSpectrogram(c.frames, c.bins, 17);
    const Index fft = 2 * c.bins - 2;
    const Eigen::ArrayXXd fast =
        MeshRoamUtils::computeDM(m.view(), c.bands, c.sampleRate, c.window, fft, 7, c.threads);
    const Eigen::MatrixXd slow = referenceDM(m, c.bands, c.sampleRate, c.window, fft, 7);
    ASSERT_EQ(fast.rows(), c.frames);
    ASSERT_EQ(fast.cols(), c.frames);
    const double worst = (fast.matrix() - slow).cwiseAbs().maxCoeff();
    EXPECT_LT(worst, 1e-9) << c.frames << " frames, " << c.bands << " bands, " << c.threads
                           << " threads";
    EXPECT_TRUE((fast == fast.transpose()).all()) << "the matrix is exactly symmetric";
  }
}

TEST(MeshRoamUtils, ComputeDMConcurrentRowsMatchOneThread) {
  const RealMatrix m = noiseSpectrogram(300, 257, 23);
  const Eigen::ArrayXXd one = MeshRoamUtils::computeDM(m.view(), 40, 44100.0, 512, 512, 7, 1);
  for (Index threads : {2, 5, 0})
    EXPECT_TRUE(
        (MeshRoamUtils::computeDM(m.view(), 40, 44100.0, 512, 512, 7, threads) == one).all())
        << threads << " threads";
}

TEST(MeshRoamUtils, ComputeDMWithOtherKindsUsesTheTable) {
  const RealMatrix m = noiseSpectrogram(12, 257, 29);
  for (Index kind : {0, 2, 5}) {
    const Eigen::ArrayXXd dm = MeshRoamUtils::computeDM(m.view(), 20, 44100.0, 512, 512, kind);
    const Eigen::MatrixXd expected = referenceDM(m, 20, 44100.0, 512, 512, kind);
    EXPECT_LT((dm.matrix() - expected).cwiseAbs().maxCoeff(),
              1e-12 * expected.cwiseAbs().maxCoeff())
        << "kind " << kind;
  }
}

TEST(MeshRoamUtils, ComputeDMEdgeInputs) {
  const RealMatrix none(0, 513);
  EXPECT_EQ(MeshRoamUtils::computeDM(none.view(), 64, 44100.0, 1024, 1024, 7).size(), 0);
  const RealMatrix m = noiseSpectrogram(3, 513, 4);
  // No bands: every frame is the same (empty) distribution.
  EXPECT_TRUE((MeshRoamUtils::computeDM(m.view(), 0, 44100.0, 1024, 1024, 7) == 0.0).all());
  EXPECT_THROW(MeshRoamUtils::computeDM(m.view(), 64, 44100.0, 1024, 1024, 8),
               std::invalid_argument);
  EXPECT_THROW(MeshRoamUtils::computeDM(m.view(), -2, 44100.0, 1024, 1024, 7),
               std::invalid_argument);
  const RealMatrix oneBin(3, 1);
  EXPECT_THROW(MeshRoamUtils::computeDM(oneBin.view(), 4, 44100.0, 1024, 0, 7),
               std::invalid_argument);
}

TEST(MeshRoamUtils, FreshUtilitiesDrawDifferentSequences) {
  MeshRoamUtils a, b;
  EXPECT_NE(draws(a, 8), draws(b, 8)) << "each utilities object is seeded from the random device";
}

TEST(MeshRoamUtils, CopiesAndMovesContinueTheSameSequence) {
  MeshRoamUtils original;
  draws(original, 5);
  MeshRoamUtils copy = original;
  const auto expected = draws(original, 20);
  EXPECT_EQ(draws(copy, 20), expected);

  MeshRoamUtils source(99);
  draws(source, 3);
  MeshRoamUtils twin = source;
  MeshRoamUtils moved = std::move(source);
  EXPECT_EQ(draws(moved, 10), draws(twin, 10));

  MeshRoamUtils assigned(1);
  assigned = twin;
  EXPECT_EQ(draws(assigned, 10), draws(twin, 10));
}

TEST(MeshRoamUtils, ExplicitSeedIsReproducibleAndCombinesTwoOutputsPerDraw) {
  MeshRoamUtils a(1234), b(1234);
  const auto seq = draws(a, 50);
  EXPECT_EQ(seq, draws(b, 50));
  std::mt19937 gen(1234);
  for (double u : seq) {
    const double x1 = static_cast<double>(gen());
    const double x2 = static_cast<double>(gen());
    EXPECT_EQ(u, (x1 + x2 * 4294967296.0) / 18446744073709551616.0);
  }
  b.seed(1234);
  EXPECT_EQ(draws(b, 50), seq) << "seed() restarts the sequence";
  MeshRoamUtils c(1235);
  EXPECT_NE(draws(c, 50), seq);
}

TEST(MeshRoamUtils, DrawsLieInTheUnitIntervalAndSpreadOverIt) {
  MeshRoamUtils u(5);
  double sum = 0.0, lowest = 1.0, highest = 0.0;
  const int n = 100000;
  for (int i = 0; i < n; ++i) {
    const double x = u.drawUniform();
    ASSERT_GE(x, 0.0);
    ASSERT_LT(x, 1.0);
    sum += x;
    lowest = std::min(lowest, x);
    highest = std::max(highest, x);
  }
  EXPECT_NEAR(sum / n, 0.5, 0.01);
  EXPECT_LT(lowest, 0.001);
  EXPECT_GT(highest, 0.999);
}

TEST(MeshRoamUtils, LargestOutputsStayBelowOne) {
  EXPECT_EQ(MeshRoamUtils::uniformFromOutputs(0, 0), 0.0);
  EXPECT_EQ(MeshRoamUtils::uniformFromOutputs(0, 1), std::ldexp(1.0, -32));
  EXPECT_EQ(MeshRoamUtils::uniformFromOutputs(1u << 31, 0), std::ldexp(1.0, -33));
  const double top = MeshRoamUtils::uniformFromOutputs(0xFFFFFFFFu, 0xFFFFFFFFu);
  EXPECT_LT(top, 1.0) << "the formula alone rounds this to exactly 1";
  EXPECT_EQ(top, std::nextafter(1.0, 0.0));
  EXPECT_LT(static_cast<Index>(top * 1000.0), 1000) << "a scaled draw stays a valid position";
  EXPECT_LT(MeshRoamUtils::uniformFromOutputs(0xFFFFFFFFu, 0xFFFFFFFFu, 2.0, 3.0), 3.0);
}

TEST(MeshRoamUtils, DrawingAllocatesNothing) {
  MeshRoamUtils u(3);
  double sink = 0.0;
  test::AllocationCounter counter;
  for (int i = 0; i < 10000; ++i)
    sink += u.drawUniform();
  EXPECT_EQ(counter.count(), 0u);
  EXPECT_GT(sink, 0.0);
}

} // namespace
} // namespace vesk::algorithm

TEST(MeshRoamUtils, AutomaticThresholdIsTheMedianFifthNearestDistance) {
  // Random symmetric distances (with ties and a not-a-number), and the rule computed the
  // plain way: every frame's eligible distances sorted, the 5th taken, the median of those.
  constexpr vesk::Index kFrames = 57;
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> uniform(0.0, 0.8);
  Eigen::ArrayXXd d = Eigen::ArrayXXd::Zero(kFrames, kFrames);
  for (vesk::Index i = 0; i < kFrames; ++i)
    for (vesk::Index j = i + 1; j < kFrames; ++j)
      d(i, j) = d(j, i) = (j % 7 == 0) ? 0.25 : uniform(gen);
  d(3, 40) = d(40, 3) = std::nan("");
  const vesk::algorithm::FrameDistances stored =
      vesk::algorithm::FrameDistances::fromArray(d, std::sqrt(std::log(2.0)));
  const Eigen::ArrayXXd decoded = stored.decoded();

  auto plain = [&](vesk::Index minApart, vesk::Index first, vesk::Index end) {
    std::vector<double> fifth;
    for (vesk::Index f = first; f < end; ++f) {
      std::vector<double> row;
      for (vesk::Index g = first; g < end; ++g)
        if (std::abs(g - f) >= minApart && !std::isnan(decoded(g, f))) row.push_back(decoded(g, f));
      if (row.size() < 5) continue;
      std::sort(row.begin(), row.end());
      fifth.push_back(row[4]);
    }
    if (fifth.empty()) return std::nan("");
    std::sort(fifth.begin(), fifth.end());
    const std::size_t n = fifth.size();
    return n % 2 ? fifth[n / 2] : 0.5 * (fifth[n / 2 - 1] + fifth[n / 2]);
  };
  struct Case {
    vesk::Index minApart, first, end;
  };
  for (Case c : {Case{1, 0, kFrames}, Case{11, 0, kFrames}, Case{3, 2, 50}, Case{1, 0, 56},
                 Case{30, 0, kFrames}}) {
    for (vesk::Index threads : {1, 4}) {
      const double got = vesk::algorithm::MeshRoamUtils::automaticThreshold(
          stored, c.minApart, c.first, c.end, threads);
      EXPECT_NEAR(got, plain(c.minApart, c.first, c.end), 1e-12)
          << "minApart " << c.minApart << ", frames " << c.first << " .. " << c.end;
    }
  }
  EXPECT_TRUE(std::isnan(vesk::algorithm::MeshRoamUtils::automaticThreshold(stored, 1, 0, 5)))
      << "no frame has 5 partners among 5 frames";
}
