/*
 * Checks a bank of triangular filters spaced evenly on the mel scale. After init, filters() holds
 * one row per band and one column per bin, and processFrame turns a magnitude spectrum into bands,
 * optionally normalised, squared or in decibels. Most expected values are rebuilt from filters()
 * and the two scale factors, so the tests compare the frame code with its definition. Others cover
 * output lengths, batches against single frames, threads and rejected settings.
 */
#include "algorithm/spectral/MelBands.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vesk::algorithm {
namespace {

// The spacing of doubles at 1, used as the floor under the logarithm so that an empty band stays
// finite.
constexpr double kEps = 2.220446049250313e-16;

// Values are never negative, like magnitudes, and the seed makes them repeatable.
RealVector randomSpectrum(Index bins, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(0.0, 2.0);
  RealVector x(bins);
  for (Index k = 0; k < bins; ++k)
    x(k) = dist(gen);
  return x;
}

TEST(MelBands, SingleBandSpansLowToHighAndPeaksAtTheMelMidpoint) {
  const double mid = MelBands::melToHz(0.5 * (MelBands::hzToMel(20.0) + MelBands::hzToMel(5000.0)));
  EXPECT_NEAR(mid, 1325.8, 0.1);

  MelBands mel(1, 1024);
  mel.init(20.0, 5000.0, 1, 513, 44100.0, 1024);
  ASSERT_EQ(mel.numBands(), 1);
  ASSERT_EQ(mel.numBins(), 513);
  // The last bin sits at half the sample rate, so 513 bins are 512 steps of about 43.07 Hz. The
  // midpoint of 1325.8 Hz falls between bins 30 and 31, hence the tolerance of one bin below.
  const double binHz = 22050.0 / 512.0;
  Index peak = 0;
  mel.filters().row(0).maxCoeff(&peak);
  EXPECT_NEAR(static_cast<double>(peak) * binHz, mid, binHz)
      << "peak bin should sit at the midpoint";
  for (Index k = 0; k < 513; ++k) {
    const double hz = static_cast<double>(k) * binHz;
    // The edges themselves carry no weight. Bin 116 at about 4995.7 Hz is the last one inside, and
    // bin 117 at about 5038.8 Hz is already outside.
    if (hz <= 20.0 || hz >= 5000.0)
      EXPECT_EQ(mel.filters()(0, k), 0.0) << "bin at " << hz << " Hz lies outside the band";
    else
      EXPECT_GT(mel.filters()(0, k), 0.0) << "bin at " << hz << " Hz lies inside the band";
  }
}

TEST(MelBands, BinAtAnEdgeHasFullWeightInItsBandAndNoneInTheNext) {
  // Choose the sample rate so that bin 40 falls on the peak of band 0.
  const Index bins = 257, k = 40, bands = 3;
  // Three bands need four equal mel steps between the limits: band 0 peaks after the first step,
  // which is also where band 1 begins.
  const double melLow = MelBands::hzToMel(20.0), melHigh = MelBands::hzToMel(5000.0);
  const double peakHz = MelBands::melToHz(melLow + (melHigh - melLow) / (bands + 1));
  // Solves k * (sampleRate / 2) / (bins - 1) = peakHz for the sample rate.
  const double sampleRate = 2.0 * peakHz * static_cast<double>(bins - 1) / static_cast<double>(k);
  MelBands mel(bands, 512);
  mel.init(20.0, 5000.0, bands, bins, sampleRate, 512);
  EXPECT_NEAR(mel.filters()(0, k), 1.0, 1e-9);
  // Rounding can put the bin a hair above the lower edge of band 1, so this is a near comparison;
  // band 2 starts a whole step higher and must be exactly 0.
  EXPECT_NEAR(mel.filters()(1, k), 0.0, 1e-9);
  EXPECT_EQ(mel.filters()(2, k), 0.0);
}

TEST(MelBands, NeighbouringTrianglesOverlapByHalf) {
  // Between the first and the last peak, the weights of every bin add up to 1.
  MelBands mel(40, 2048);
  mel.init(20.0, 5000.0, 40, 1025, 44100.0, 2048);
  const double melLow = MelBands::hzToMel(20.0), melHigh = MelBands::hzToMel(5000.0);
  // Forty bands make 41 mel steps, with the first peak at step 1 and the last at step 40. Beyond
  // these peaks only one triangle covers a bin, so the sum falls below 1 there.
  const double firstPeak = MelBands::melToHz(melLow + (melHigh - melLow) / 41.0);
  const double lastPeak = MelBands::melToHz(melLow + 40.0 * (melHigh - melLow) / 41.0);
  const Eigen::VectorXd sums = mel.filters().colwise().sum();
  int checked = 0;
  for (Index k = 0; k < 1025; ++k) {
    const double hz = static_cast<double>(k) * 22050.0 / 1024.0;
    if (hz > firstPeak && hz < lastPeak) {
      EXPECT_NEAR(sums(k), 1.0, 1e-9) << "bin " << k;
      ++checked;
    }
  }
  // Guards against the loop passing because no bin fell between the peaks.
  EXPECT_GT(checked, 100);
}

TEST(MelBands, ScalesFollowWindowAndFFTSize) {
  MelBands mel(10, 1024);
  EXPECT_EQ(mel.magnitudeScale(), 1.0);
  EXPECT_EQ(mel.sumScale(), 1.0);
  // The window is shorter than the 1024-point transform, so a mix-up of the two sizes would show:
  // the scales are 0.005 and 0.390625.
  mel.init(20.0, 5000.0, 10, 513, 44100.0, 800);
  EXPECT_DOUBLE_EQ(mel.magnitudeScale(), 4.0 / 800.0);
  EXPECT_DOUBLE_EQ(mel.sumScale(), 800.0 / 2048.0);
}

TEST(MelBands, MagNormGivesBandsSummingToTwoOverNTimesTheMagnitudeSum) {
  // The window length cancels in the product of both scales, 4 / window * window / 2048 = 2 /
  // 1024, so both windows must give the same total.
  for (Index window : {1024, 600}) {
    MelBands mel(64, 1024);
    mel.init(20.0, 5000.0, 64, 513, 44100.0, window);
    RealVector ones(513);
    ones.fill(1.0);
    RealVector out(64);
    mel.processFrame(ones.view(), out.view(), true, false, false);
    EXPECT_NEAR(out.asEigen().sum(), 2.0 * 513.0 / 1024.0, 1e-12) << "window " << window;

    const RealVector x = randomSpectrum(513, 3);
    mel.processFrame(x.view(), out.view(), true, false, false);
    EXPECT_NEAR(out.asEigen().sum(), 2.0 / 1024.0 * x.asEigen().sum(), 1e-12);
    // The shape comes from the triangles.
    const Eigen::VectorXd shape = mel.filters() * x.asEigen();
    // Dividing each side by its own sum removes the level and leaves only the distribution over
    // the bands.
    EXPECT_NEAR((out.asEigen() / out.asEigen().sum() - shape / shape.sum()).cwiseAbs().maxCoeff(),
                0.0, 1e-14);
  }
}

TEST(MelBands, FlagPathsMatchTheirDefinitions) {
  MelBands mel(24, 512);
  mel.init(20.0, 5000.0, 24, 257, 22050.0, 400);
  const RealVector x = randomSpectrum(257, 11);
  const Eigen::VectorXd in = x.asEigen();
  const Eigen::MatrixXd& w = mel.filters();
  const Eigen::VectorXd scaled = in * mel.magnitudeScale();
  // The total that the normalised bands must add up to, taken from the bins before any filter is
  // applied.
  const double levelSum = scaled.sum() * mel.sumScale();

  struct Case {
    bool magNorm, usePower, logOutput;
    Eigen::VectorXd expected;
  };
  // Without magNorm the input goes in unscaled, so neither scale factor appears here.
  const Eigen::VectorXd plain = w * in;
  const Eigen::VectorXd power = w * in.cwiseAbs2();
  const Eigen::VectorXd normed = w * scaled * levelSum / (w * scaled).sum();
  // With usePower the level still comes from the magnitudes, not their squares.
  const Eigen::VectorXd normedPower =
      w * scaled.cwiseAbs2() * levelSum / (w * scaled.cwiseAbs2()).sum();
  // The stated return type forces evaluation into a vector; otherwise the lambda would return a
  // lazy Eigen expression.
  auto db = [](const Eigen::VectorXd& v) -> Eigen::VectorXd {
    return 20.0 * v.array().max(kEps).log10();
  };
  const std::vector<Case> cases = {
      {false, false, false, plain},    {false, true, false, power},
      {true, false, false, normed},    {true, true, false, normedPower},
      {false, false, true, db(plain)}, {true, true, true, db(normedPower)},
  };
  RealVector out(24);
  for (const auto& c : cases) {
    mel.processFrame(x.view(), out.view(), c.magNorm, c.usePower, c.logOutput);
    EXPECT_LT((out.asEigen() - c.expected).cwiseAbs().maxCoeff(), 1e-10)
        << "magNorm " << c.magNorm << " usePower " << c.usePower << " logOutput " << c.logOutput;
  }
}

TEST(MelBands, SilentFrameGivesZeroBandsOrTheLogFloor) {
  MelBands mel(8, 256);
  mel.init(20.0, 5000.0, 8, 129, 44100.0, 256);
  RealVector zeros(129);
  RealVector out(8);
  // The filtered sum is 0 here, so plain rescaling would compute 0 / 0 and give NaN; exact zeros
  // are required instead.
  mel.processFrame(zeros.view(), out.view(), true, false, false);
  for (Index i = 0; i < 8; ++i)
    EXPECT_EQ(out(i), 0.0);
  // With the logarithm on, each band sits at the floor: 20 * log10(2.22e-16) is about -313.07.
  mel.processFrame(zeros.view(), out.view(), true, false, true);
  for (Index i = 0; i < 8; ++i)
    EXPECT_NEAR(out(i), -313.07, 0.01);
}

TEST(MelBands, OutputReceivesAtMostItsLengthAndAtMostTheBands) {
  MelBands mel(6, 256);
  mel.init(20.0, 5000.0, 6, 129, 44100.0, 256);
  const RealVector x = randomSpectrum(129, 5);
  RealVector full(6);
  mel.processFrame(x.view(), full.view(), false, false, false);

  RealVector longer(9);
  // A marker value that shows whether the elements after the sixth were touched.
  longer.fill(-7.0);
  mel.processFrame(x.view(), longer.view(), false, false, false);
  for (Index i = 0; i < 6; ++i)
    EXPECT_EQ(longer(i), full(i));
  for (Index i = 6; i < 9; ++i)
    EXPECT_EQ(longer(i), -7.0) << "element past the bands was written";

  RealVector shorter(4);
  mel.processFrame(x.view(), shorter.view(), false, false, false);
  for (Index i = 0; i < 4; ++i)
    EXPECT_EQ(shorter(i), full(i));
}

TEST(MelBands, ProcessFramesMatchesProcessFramePerRow) {
  MelBands mel(13, 512);
  mel.init(20.0, 5000.0, 13, 257, 48000.0, 512);
  const Index frames = 9;
  RealMatrix spectra(frames, 257);
  for (Index f = 0; f < frames; ++f)
    spectra.row(f).copyFrom(randomSpectrum(257, 100 + f).view());
  // One silent row among loud ones checks that the batch handles a zero sum per frame, without
  // disturbing its neighbours.
  spectra.row(4).fill(0.0);
  // The three low bits run through every combination of flags; 5, for example, means magNorm and
  // logOutput without usePower.
  for (int flags = 0; flags < 8; ++flags) {
    const bool magNorm = flags & 1, usePower = flags & 2, logOutput = flags & 4;
    RealMatrix batch(frames, 13);
    mel.processFrames(spectra.view(), batch.view(), magNorm, usePower, logOutput);
    RealVector single(13);
    for (Index f = 0; f < frames; ++f) {
      mel.processFrame(spectra.row(f), single.view(), magNorm, usePower, logOutput);
      // The tolerance is relative for values above 1 in size and absolute below, since decibel
      // values can be large.
      for (Index i = 0; i < 13; ++i)
        EXPECT_NEAR(batch(f, i), single(i), 1e-12 * std::max(1.0, std::abs(single(i))))
            << "flags " << flags << " frame " << f << " band " << i;
    }
  }
}

// Reads the count the Linux kernel reports for this process. The label is 8 characters long, and
// stoi skips the blank space after it; the result is -1 if the file or the line is absent.
int threadsOfThisProcess() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// 64 bands over the 1025 bins of 2048-point spectra, and `frames` such spectra.
MelBands defaultBands() {
  MelBands mel(64, 2048);
  mel.init(20.0, 20000.0, 64, 1025, 44100.0, 2048);
  return mel;
}

// The row number is the seed, so rows differ from each other but repeated calls give the same
// matrix.
RealMatrix randomSpectra(Index frames) {
  RealMatrix spectra(frames, 1025);
  for (Index f = 0; f < frames; ++f)
    spectra.row(f).copyFrom(randomSpectrum(1025, static_cast<unsigned>(f)).view());
  return spectra;
}

// The analysis decides which threads it runs; a matrix product big enough to be split must
// not leave threads of the linear algebra behind, spinning between calls.
TEST(MelBands, ALargeBandProductLeavesNoThreadsBehind) {
  const MelBands mel = defaultBands();
  const RealMatrix spectra = randomSpectra(4000);
  RealMatrix bands(4000, 64);
  // Counted before, for an emulator runs threads of its own in the process.
  const int before = threadsOfThisProcess();
  mel.processFrames(spectra.view(), bands.view(), true, false, false);
  EXPECT_EQ(threadsOfThisProcess(), before);
}

// Several objects analyse at once: band products on several threads give what one gives alone.
TEST(MelBands, BandProductsOnSeveralThreadsAtOnceGiveTheSameBands) {
  // All threads share this one const object and the spectra; only the output matrix belongs to
  // each thread.
  const MelBands mel = defaultBands();
  const RealMatrix spectra = randomSpectra(600);
  RealMatrix alone(600, 64);
  mel.processFrames(spectra.view(), alone.view(), true, false, false);
  std::vector<int> differing(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < differing.size(); ++t)
    threads.emplace_back([&, t] {
      RealMatrix bands(600, 64);
      for (int round = 0; round < 40; ++round) {
        mel.processFrames(spectra.view(), bands.view(), true, false, false);
        // Exact equality is intended: running at the same time must not change even the last bit.
        if (!(bands.asEigenArray() == alone.asEigenArray()).all()) ++differing[t];
      }
    });
  // Joining first makes the counters final before they are read.
  for (auto& t : threads)
    t.join();
  for (int d : differing)
    EXPECT_EQ(d, 0);
}

// In order: a single bin, which leaves no bin spacing, a negative band count, swapped frequency
// limits, a zero sample rate and a zero window. Zero bands, by contrast, is a valid setting.
TEST(MelBands, InitRejectsSettingsThatGiveNoFilters) {
  MelBands mel(4, 256);
  EXPECT_THROW(mel.init(20.0, 5000.0, 4, 1, 44100.0, 256), std::invalid_argument);
  EXPECT_THROW(mel.init(20.0, 5000.0, -1, 129, 44100.0, 256), std::invalid_argument);
  EXPECT_THROW(mel.init(5000.0, 20.0, 4, 129, 44100.0, 256), std::invalid_argument);
  EXPECT_THROW(mel.init(20.0, 5000.0, 4, 129, 0.0, 256), std::invalid_argument);
  EXPECT_THROW(mel.init(20.0, 5000.0, 4, 129, 44100.0, 0), std::invalid_argument);
  EXPECT_NO_THROW(mel.init(20.0, 5000.0, 0, 129, 44100.0, 256));
  EXPECT_EQ(mel.numBands(), 0);
}

} // namespace
} // namespace vesk::algorithm
