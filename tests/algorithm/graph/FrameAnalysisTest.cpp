#include "algorithm/graph/FrameAnalysis.hpp"

#include "algorithm/distance/DistanceFuncs.hpp"
#include "algorithm/distance/DistanceMatrix.hpp"
#include "algorithm/spectral/MelBands.hpp"

#include "support/Signals.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <vector>

namespace vesk::algorithm {
namespace {

// Magnitude spectra of seeded noise over a floor, so that no mel band is empty.
RealMatrix noiseSpectrogram(Index frames, Index bins, unsigned seed) {
  return test::uniformMatrix(frames, bins, seed, 0.05, 1.0);
}

// How the analysis compares frames: their mel bands, all at once, by the kind's route.
FrameDistances bandDistances(const RealMatrix& magnitudes, Index nBands, double sampleRate,
                             Index window, Index fftSize, DistanceFuncs::Distance kind,
                             Index threads = 0) {
  const MelBands mel =
      FrameAnalysis::melBandsFor(nBands, magnitudes.cols(), sampleRate, window, fftSize);
  RealMatrix bands(magnitudes.rows(), nBands);
  mel.processFrames(magnitudes.view(), bands.view(), true, false, false);
  return DistanceFuncs::distances(bands.view(), kind, {}, threads);
}

// The distances the plain way: one mel analysis per frame, then the kind's pair function for
// every ordered pair.
Eigen::MatrixXd referenceDM(const RealMatrix& magnitudes, Index nBands, double sampleRate,
                            Index window, Index fftSize, DistanceFuncs::Distance kind) {
  MelBands mel(nBands, fftSize);
  mel.init(20.0, 5000.0, nBands, magnitudes.cols(), sampleRate, window);
  RealMatrix bands(magnitudes.rows(), nBands);
  for (Index f = 0; f < magnitudes.rows(); ++f)
    mel.processFrame(magnitudes.row(f), bands.row(f), true, false, false);
  return DistanceMatrix(bands.asEigen(), static_cast<Index>(kind));
}

constexpr auto kJS = DistanceFuncs::Distance::JensenShannon;

TEST(FrameAnalysisDistances, OfOneFrameIsOneByOneZero) {
  const RealMatrix m = noiseSpectrogram(1, 513, 1);
  const FrameDistances dm = bandDistances(m, 64, 44100.0, 1024, 1024, kJS);
  ASSERT_EQ(dm.rows(), 1);
  EXPECT_EQ(dm(0, 0), 0.0);
}

TEST(FrameAnalysisDistances, OfFramesDifferingByAGainIsZero) {
  RealMatrix m = noiseSpectrogram(4, 513, 2);
  for (Index k = 0; k < 513; ++k) {
    m(1, k) = 3.7 * m(0, k);
    m(3, k) = 0.01 * m(2, k);
  }
  const Eigen::ArrayXXd dm = bandDistances(m, 64, 44100.0, 1024, 1024, kJS).decoded();
  EXPECT_LT(dm(0, 1), 1e-7);
  EXPECT_LT(dm(2, 3), 1e-7);
  EXPECT_GT(dm(0, 2), 1e-3) << "unrelated noise frames should be apart";
  for (Index i = 0; i < 4; ++i)
    EXPECT_EQ(dm(i, i), 0.0) << "frame " << i;
  EXPECT_FALSE(dm.isNaN().any());
}

// Every kind, Jensen-Shannon on its fast path and the others on theirs, codes the plain
// evaluation's distances to within the codes' bound, symmetric, on any number of threads.
TEST(FrameAnalysisDistances, AgreeWithThePlainEvaluation) {
  struct Case {
    Index frames, bins, bands, window;
    double sampleRate;
    Index threads;
    DistanceFuncs::Distance kind;
  };
  // 13 bands exercise the padding of the band vectors; 150 frames span several mirror tiles.
  const std::vector<Case> cases = {
      {150, 513, 64, 1024, 44100.0, 0, kJS},
      {150, 513, 64, 1024, 44100.0, 1, kJS},
      {70, 257, 13, 400, 22050.0, 3, kJS},
      {2, 129, 1, 128, 8000.0, 0, kJS},
      {12, 257, 20, 512, 44100.0, 0, DistanceFuncs::Distance::Manhattan},
      {12, 257, 20, 512, 44100.0, 2, DistanceFuncs::Distance::SquaredEuclidean},
      {12, 257, 20, 512, 44100.0, 0, DistanceFuncs::Distance::SymmetricKL},
  };
  for (const auto& c : cases) {
    const RealMatrix m = noiseSpectrogram(c.frames, c.bins, 17);
    const Index fft = 2 * c.bins - 2;
    const FrameDistances coded =
        bandDistances(m, c.bands, c.sampleRate, c.window, fft, c.kind, c.threads);
    Eigen::MatrixXd slow = referenceDM(m, c.bands, c.sampleRate, c.window, fft, c.kind);
    slow.diagonal().setZero();
    ASSERT_EQ(coded.rows(), c.frames);
    const Eigen::ArrayXXd fast = coded.decoded();
    const double worst = (fast.matrix() - slow).cwiseAbs().maxCoeff();
    // Jensen-Shannon's fast path sums near pairs in single precision (JensenShannonMatrix).
    const double tolerance = c.kind == kJS ? 1e-4 : coded.bound() * (1.0 + 1e-9);
    EXPECT_LE(worst, tolerance) << DistanceFuncs::kind(c.kind).name << ": " << c.frames
                                << " frames, " << c.bands << " bands, " << c.threads << " threads";
    EXPECT_TRUE((fast == fast.transpose()).all()) << "the matrix is exactly symmetric";
  }
}

TEST(FrameAnalysisDistances, ConcurrentRowsMatchOneThread) {
  const RealMatrix m = noiseSpectrogram(300, 257, 23);
  const FrameDistances one = bandDistances(m, 40, 44100.0, 512, 512, kJS, 1);
  for (Index threads : {2, 5, 0}) {
    const FrameDistances many = bandDistances(m, 40, 44100.0, 512, 512, kJS, threads);
    EXPECT_TRUE(std::equal(one.codes(0), one.codes(0) + one.size(), many.codes(0)))
        << threads << " threads";
  }
}

TEST(FrameAnalysisDistances, EdgeInputs) {
  const RealMatrix none(0, 513);
  EXPECT_EQ(bandDistances(none, 64, 44100.0, 1024, 1024, kJS).size(), 0);
  const RealMatrix m = noiseSpectrogram(3, 513, 4);
  // No bands: every frame is the same (empty) distribution.
  EXPECT_TRUE((bandDistances(m, 0, 44100.0, 1024, 1024, kJS).decoded() == 0.0).all());
  EXPECT_THROW(bandDistances(m, -2, 44100.0, 1024, 1024, kJS), std::invalid_argument);
  const RealMatrix oneBin(3, 1);
  EXPECT_THROW(bandDistances(oneBin, 4, 44100.0, 1024, 0, kJS), std::invalid_argument);
}

} // namespace
} // namespace vesk::algorithm
