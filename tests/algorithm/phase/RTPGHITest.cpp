#include "algorithm/phase/RTPGHI.hpp"
#include "support/AllocationCounter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <vector>

using namespace vesk;
using vesk::algorithm::RTPGHI;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kTolerance = 1e-5;

struct Sizes {
  Index window, fft, hop;
  Index bins() const { return fft / 2 + 1; }
};

ComplexVector run(RTPGHI& r, const RealVector& magnitudes, const Sizes& s,
                  double tolerance = kTolerance) {
  ComplexVector out(s.bins());
  r.processFrame(magnitudes.view(), out.view(), s.window, s.fft, s.hop, tolerance);
  return out;
}

RealVector constant(Index bins, double value) {
  RealVector v(bins);
  v.fill(value);
  return v;
}

RealVector noise(Index bins, std::mt19937& gen) {
  std::uniform_real_distribution<double> dist(0.1, 2.0);
  RealVector v(bins);
  for (Index k = 0; k < bins; ++k)
    v(k) = dist(gen);
  return v;
}

// Noise with every third bin below the significance threshold, so that those bins sound with
// random phases.
RealVector gappyNoise(Index bins, std::mt19937& gen) {
  RealVector v = noise(bins, gen);
  for (Index k = 0; k < bins; k += 3)
    v(k) = 1e-7;
  return v;
}

// Phase offset that moves the reference from the window centre to the frame start.
double rotation(Index k, const Sizes& s) {
  return static_cast<double>(s.window - 1) * 0.5 * kPi * static_cast<double>(k) /
         static_cast<double>(s.bins() - 1);
}

// The random phase the object draws for one bin from a generator in the same state.
double randomDraw(RTPGHI::Generator& gen) {
  return static_cast<double>(gen()) * (2.0 * kPi / 4294967295.0);
}

// Distance between two angles on the circle.
double angleDistance(double a, double b) {
  return std::abs(std::remainder(a - b, 2.0 * kPi));
}

// Unrotated phase of an output bin.
double integratedPhase(const ComplexVector& out, Index k, const Sizes& s) {
  return std::arg(out(k)) + rotation(k, s);
}

// The integration as first written, with one binary heap of 128-bit keys and a sort of the
// frame n - 2 seeds, kept word for word as the reference: whatever the object's queue is, its
// output must be bit-identical to this one's, ties included.
class ReferenceRTPGHI {
public:
  explicit ReferenceRTPGHI(std::uint32_t seed) : mGenerator(seed) {}

  void init(Index fftSize) {
    mBins = std::max<Index>(fftSize, 0) / 2 + 1;
    for (RealVector* v : {&mPendingMagnitudes, &mLogMagLast, &mLogMagBefore, &mPhasesLast,
                          &mTimeDerivLast, &mLogMagCurrent, &mPhases, &mTimeDeriv, &mFreqDeriv})
      v->resize(mBins);
    mState.assign(static_cast<std::size_t>(mBins), kInsignificant);
    mSeeds.assign(static_cast<std::size_t>(mBins), QueueEntry{0.0, 0});
    mQueue.assign(static_cast<std::size_t>(mBins), QueueEntry{0.0, 0});
    mQueueSize = 0;
  }

  void processFrame(VeskTensorView<const double, 1> magnitudes, ComplexVectorView output,
                    Index windowSize, Index fftSize, Index hopSize, double tolerance) {
    const Index bins = mBins;
    if (bins == 0) return;
    const Index W = std::max<Index>(windowSize, 1);
    const Index N = std::max<Index>(fftSize, 1);
    const Index H = std::max<Index>(hopSize, 1);
    const Index given = std::min(magnitudes.extent(0), bins);
    auto magnitudeAt = [&](Index k) {
      const double m = k < given ? magnitudes(k) : 0.0;
      return std::isfinite(m) ? m : 0.0;
    };

    for (Index k = 0; k < bins; ++k)
      mLogMagCurrent[k] = std::log(std::max(magnitudeAt(k), RTPGHI::kEpsilon));

    const double gamma = RTPGHI::kGammaFactor * static_cast<double>(W) * static_cast<double>(W);
    getPhaseDeltaT(mLogMagLast.view(), gamma, N, H, mTimeDeriv.view());
    getPhaseDeltaF(mLogMagBefore.view(), mLogMagCurrent.view(), gamma, N, H, mFreqDeriv.view());

    const double maxLast = mLogMagLast.asEigenArray().maxCoeff();
    const double maxBefore = mLogMagBefore.asEigenArray().maxCoeff();
    const double threshold = std::max(maxLast, maxBefore) + std::log(tolerance);
    Index remaining = 0;
    for (Index k = 0; k < bins; ++k) {
      const bool significant = mLogMagLast[k] > threshold;
      mState[static_cast<std::size_t>(k)] = significant ? kUnassigned : kInsignificant;
      remaining += significant ? 1 : 0;
    }

    for (Index k = 0; k < bins; ++k)
      mPhases[k] = randomPhase();

    Index seedCount = 0;
    for (Index k = 0; k < bins; ++k)
      if (mLogMagBefore[k] > threshold)
        mSeeds[static_cast<std::size_t>(seedCount++)] = {mLogMagBefore[k], k};
    std::sort(mSeeds.begin(), mSeeds.begin() + seedCount, std::greater<QueueEntry>());
    Index nextSeed = 0;
    mQueueSize = 0;

    auto unassigned = [&](Index k) { return mState[static_cast<std::size_t>(k)] == kUnassigned; };
    auto assign = [&](Index k, double phase) {
      mPhases[k] = phase;
      mState[static_cast<std::size_t>(k)] = kAssigned;
      --remaining;
    };
    while (remaining > 0 && (nextSeed < seedCount || mQueueSize > 0)) {
      const bool fromHeap =
          mQueueSize > 0 &&
          (nextSeed == seedCount || mQueue[0] > mSeeds[static_cast<std::size_t>(nextSeed)]);
      const Index i =
          fromHeap ? queuePop().bin() : mSeeds[static_cast<std::size_t>(nextSeed++)].bin();
      if (i < bins) {
        const Index k = i;
        if (unassigned(k)) {
          assign(k, mPhasesLast[k] + 0.5 * (mTimeDeriv[k] + mTimeDerivLast[k]));
          queuePush({mLogMagLast[k], k + bins});
        }
      } else {
        const Index k = i - bins;
        if (k + 1 < bins && unassigned(k + 1)) {
          assign(k + 1, mPhases[k] + 0.5 * (mFreqDeriv[k] + mFreqDeriv[k + 1]));
          queuePush({mLogMagLast[k + 1], i + 1});
        }
        if (k > 0 && unassigned(k - 1)) {
          assign(k - 1, mPhases[k] - 0.5 * (mFreqDeriv[k - 1] + mFreqDeriv[k]));
          queuePush({mLogMagLast[k - 1], i - 1});
        }
      }
    }

    const Index written = std::min(output.extent(0), bins);
    const double centre = static_cast<double>(W - 1) * 0.5 * kPi;
    const double lastBin = static_cast<double>(std::max<Index>(bins - 1, 1));
    for (Index k = 0; k < written; ++k) {
      const double fraction = k == bins - 1 ? 1.0 : static_cast<double>(k) / lastBin;
      const double psi = mPhases[k] - centre * fraction;
      output(k) = mPendingMagnitudes[k] * std::complex<double>(std::cos(psi), std::sin(psi));
    }

    std::swap(mLogMagBefore, mLogMagLast);
    std::swap(mLogMagLast, mLogMagCurrent);
    std::swap(mPhasesLast, mPhases);
    std::swap(mTimeDerivLast, mTimeDeriv);
    for (Index k = 0; k < bins; ++k)
      mPendingMagnitudes[k] = magnitudeAt(k);
  }

private:
  struct QueueEntry {
    unsigned __int128 key = 0;
    QueueEntry() = default;
    QueueEntry(double logMagnitude, Index bin) {
      const auto bits = std::bit_cast<std::uint64_t>(logMagnitude);
      const std::uint64_t ordered = (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
      key = (static_cast<unsigned __int128>(ordered) << 64) | static_cast<std::uint64_t>(bin);
    }
    Index bin() const { return static_cast<Index>(static_cast<std::uint64_t>(key)); }
    friend bool operator<(const QueueEntry& a, const QueueEntry& b) { return a.key < b.key; }
    friend bool operator>(const QueueEntry& a, const QueueEntry& b) { return a.key > b.key; }
  };

  enum BinState : unsigned char { kInsignificant, kUnassigned, kAssigned };

  static void getPhaseDeltaT(VeskTensorView<const double, 1> logMagnitudes, double gamma,
                             Index fftSize, Index hopSize, RealVectorView out) {
    const Index n = std::min(logMagnitudes.extent(0), out.extent(0));
    const Index bins = logMagnitudes.extent(0);
    const double N = static_cast<double>(fftSize);
    const double H = static_cast<double>(hopSize);
    const double slopeScale = N * H * 0.5 / gamma;
    const double advance = kTwoPi * H / N;
    for (Index k = 0; k < n; ++k) {
      const double d = (k > 0 && k < bins - 1) ? logMagnitudes(k + 1) - logMagnitudes(k - 1) : 0.0;
      out(k) = slopeScale * d + advance * static_cast<double>(k);
    }
  }

  static void getPhaseDeltaF(VeskTensorView<const double, 1> older,
                             VeskTensorView<const double, 1> newer, double gamma, Index fftSize,
                             Index hopSize, RealVectorView out) {
    const Index n = std::min({older.extent(0), newer.extent(0), out.extent(0)});
    const double scale =
        -gamma / (static_cast<double>(fftSize) * static_cast<double>(hopSize)) * 0.5;
    for (Index k = 0; k < n; ++k)
      out(k) = scale * (newer(k) - older(k));
  }

  double randomPhase() {
    constexpr double kScale = kTwoPi / 4294967295.0;
    return static_cast<double>(mGenerator()) * kScale;
  }

  void queuePush(QueueEntry e) {
    mQueue[static_cast<std::size_t>(mQueueSize++)] = e;
    std::push_heap(mQueue.begin(), mQueue.begin() + mQueueSize, std::less<QueueEntry>());
  }

  QueueEntry queuePop() {
    std::pop_heap(mQueue.begin(), mQueue.begin() + mQueueSize, std::less<QueueEntry>());
    return mQueue[static_cast<std::size_t>(--mQueueSize)];
  }

  Index mBins = 0;
  RealVector mPendingMagnitudes;
  RealVector mLogMagLast;
  RealVector mLogMagBefore;
  RealVector mPhasesLast;
  RealVector mTimeDerivLast;
  RealVector mLogMagCurrent;
  RealVector mPhases;
  RealVector mTimeDeriv;
  RealVector mFreqDeriv;
  std::vector<unsigned char> mState;
  std::vector<QueueEntry> mSeeds;
  std::vector<QueueEntry> mQueue;
  Index mQueueSize = 0;
  std::mt19937 mGenerator;
};

} // namespace

TEST(RTPGHI, OutputLagsInputByOneFrameAndStartsSilent) {
  const Sizes s{16, 16, 4};
  std::mt19937 gen(7);
  RTPGHI r;
  r.init(s.fft);
  ASSERT_EQ(r.bins(), 9);
  std::vector<RealVector> frames{noise(9, gen), noise(9, gen), noise(9, gen)};

  ComplexVector first = run(r, frames[0], s);
  for (Index k = 0; k < 9; ++k)
    EXPECT_EQ(first(k), std::complex<double>(0.0)) << "bin " << k;
  for (int call = 1; call < 3; ++call) {
    ComplexVector out = run(r, frames[call], s);
    for (Index k = 0; k < 9; ++k)
      EXPECT_NEAR(std::abs(out(k)), frames[call - 1](k), 1e-12)
          << "call " << call << " should output the magnitudes of the call before, bin " << k;
  }

  r.init(s.fft); // clears the pending frame
  ComplexVector afterInit = run(r, frames[2], s);
  for (Index k = 0; k < 9; ++k)
    EXPECT_EQ(afterInit(k), std::complex<double>(0.0));
}

TEST(RTPGHI, FlatFrameHandsTheTopBinsPhaseDownEveryBin) {
  // All queue values tie, so the top bin of frame n-2 is taken first and gives the top bin of
  // frame n-1 its phase by time integration (advance pi * H per hop at Nyquist); that entry
  // then has the largest index and frequency integration with zero derivative hands the same
  // phase down to every lower bin. An odd hop tells the top bin (advance pi per hop) from bin 0
  // (advance 0).
  const Sizes s{16, 16, 3};
  RTPGHI r(123);
  r.init(s.fft);
  // Magnitude 1 matches the cleared state (log-magnitude 0), so the frequency derivative is 0
  // from the first frame on.
  const RealVector flat = constant(s.bins(), 1.0);
  run(r, flat, s);
  for (int call = 2; call <= 6; ++call) {
    ComplexVector out = run(r, flat, s);
    // The cleared state is itself a flat frame: the first call integrates half a hop's
    // advance from phase 0 and derivative 0 into the silent frame it outputs; every later
    // frame adds a whole one.
    const double expected = (0.5 + (call - 1)) * kPi * static_cast<double>(s.hop);
    for (Index k = 0; k < s.bins(); ++k) {
      EXPECT_NEAR(std::abs(out(k)), 1.0, 1e-12);
      EXPECT_LT(angleDistance(integratedPhase(out, k, s), expected), 1e-9)
          << "call " << call << ", bin " << k << ": expected the top bin's phase " << expected;
    }
  }
}

TEST(RTPGHI, PhasesKeepTheirPrecisionHoweverLongASteadyFramePlays) {
  // A flat frame with a hop that advances the top bin (and so every bin) by about 1e8 rad a
  // frame: after a few hundred frames a phase kept as integrated would be so large that its
  // rounding alone moves it by more than the tolerance from one frame to the next.
  const Sizes s{16, 16, 31830989};
  RTPGHI r(5);
  r.init(s.fft);
  const RealVector flat = constant(s.bins(), 1.0);
  const double advance = 2.0 * kPi * static_cast<double>(s.hop) / static_cast<double>(s.fft) *
                         static_cast<double>(s.bins() - 1);
  run(r, flat, s);
  double previous = integratedPhase(run(r, flat, s), 0, s);
  double worst = 0.0;
  int worstCall = 0;
  for (int call = 3; call <= 2000; ++call) {
    const ComplexVector out = run(r, flat, s);
    const double phase = integratedPhase(out, 0, s);
    const double error = angleDistance(phase - previous, advance);
    if (error > worst) {
      worst = error;
      worstCall = call;
    }
    previous = phase;
  }
  EXPECT_LT(worst, 1e-6) << "each frame must advance by " << advance << " rad; call " << worstCall
                         << " is off by " << worst;
}

TEST(RTPGHI, SteadyPeakAdvancesByItsBinFrequencyPerHop) {
  const Sizes s{64, 64, 16};
  const Index peak = 5;
  RealVector lobe(s.bins()); // zeros elsewhere: too weak, random phases there
  lobe(peak - 1) = 5.0;
  lobe(peak) = 10.0;
  lobe(peak + 1) = 5.0;
  RTPGHI r(9);
  r.init(s.fft);
  run(r, lobe, s);
  run(r, lobe, s);
  double previous = std::arg(run(r, lobe, s)(peak));
  const double advance = 2.0 * kPi * static_cast<double>(s.hop * peak) / static_cast<double>(s.fft);
  for (int call = 0; call < 4; ++call) {
    ComplexVector out = run(r, lobe, s);
    const double phase = std::arg(out(peak));
    EXPECT_LT(angleDistance(phase - previous, advance), 1e-9)
        << "the peak's phase should advance by 2 pi k H / N = " << advance << " per hop";
    // The lobe shares one integrated phase: the frame is symmetric around the peak.
    for (Index k : {peak - 1, peak + 1})
      EXPECT_LT(angleDistance(integratedPhase(out, k, s), integratedPhase(out, peak, s)), 1e-9);
    previous = phase;
  }
}

TEST(RTPGHI, BinsOutsideTheIntegrationKeepTheirRandomDraws) {
  const Sizes s{16, 16, 4};
  const Index bins = s.bins();

  {
    // Frame n-2 silent, frame n-1 loud: nothing to integrate from, every bin is random.
    RTPGHI r(42);
    RTPGHI::Generator reference(42);
    r.init(s.fft);
    std::mt19937 gen(1);
    RealVector loud = noise(bins, gen);
    run(r, constant(bins, 0.0), s);
    run(r, loud, s);
    ComplexVector out = run(r, loud, s);
    for (int i = 0; i < 2 * bins; ++i)
      reference(); // each call draws one phase per bin
    for (Index k = 0; k < bins; ++k) {
      const double expected = randomDraw(reference);
      EXPECT_LT(angleDistance(integratedPhase(out, k, s), expected), 1e-9)
          << "bin " << k << " should keep its random phase";
    }
  }

  // A bin exactly at the threshold is insignificant and keeps its draw; just above, the
  // integration reaches it from its upper neighbour (zero frequency derivative: same phase).
  const double tolerance = 0.01; // threshold = ln 1 + ln tolerance = ln tolerance
  const Index weak = 3;
  for (double factor : {1.0, 1.5}) {
    RTPGHI r(5);
    RTPGHI::Generator reference(5);
    r.init(s.fft);
    RealVector frame = constant(bins, 1.0);
    frame(weak) = tolerance * factor;
    ComplexVector out;
    for (int call = 0; call < 3; ++call)
      out = run(r, frame, s, tolerance);
    for (int i = 0; i < 2 * bins + weak; ++i)
      reference();
    const double weakPhase = integratedPhase(out, weak, s);
    if (factor == 1.0) {
      EXPECT_LT(angleDistance(weakPhase, randomDraw(reference)), 1e-9)
          << "a bin at the threshold should keep its random phase";
    } else {
      EXPECT_LT(angleDistance(weakPhase, integratedPhase(out, weak + 1, s)), 1e-9)
          << "a bin above the threshold should take its neighbour's integrated phase";
    }
  }
}

TEST(RTPGHI, CopiesAndEqualSeedsContinueIdentically) {
  const Sizes s{32, 32, 8};
  std::mt19937 gen(3);
  std::vector<RealVector> frames;
  for (int i = 0; i < 12; ++i)
    frames.push_back(gappyNoise(s.bins(), gen));

  RTPGHI a(77), sameSeed(77), otherSeed(78);
  for (RTPGHI* r : {&a, &sameSeed, &otherSeed})
    r->init(s.fft);
  for (int i = 0; i < 6; ++i) {
    run(a, frames[i], s);
    run(sameSeed, frames[i], s);
    run(otherSeed, frames[i], s);
  }
  RTPGHI constructed(a);
  RTPGHI assigned;
  assigned.init(8); // different size: assignment replaces everything
  assigned = a;

  bool seedsDiffer = false;
  for (int i = 6; i < 12; ++i) {
    ComplexVector expected = run(a, frames[i], s);
    ComplexVector fromSeed = run(sameSeed, frames[i], s);
    ComplexVector fromOther = run(otherSeed, frames[i], s);
    ComplexVector fromConstructed = run(constructed, frames[i], s);
    ComplexVector fromAssigned = run(assigned, frames[i], s);
    for (Index k = 0; k < s.bins(); ++k) {
      EXPECT_EQ(fromSeed(k), expected(k)) << "frame " << i << " bin " << k;
      EXPECT_EQ(fromConstructed(k), expected(k)) << "frame " << i << " bin " << k;
      EXPECT_EQ(fromAssigned(k), expected(k)) << "frame " << i << " bin " << k;
      seedsDiffer = seedsDiffer || fromOther(k) != expected(k);
    }
  }
  EXPECT_TRUE(seedsDiffer) << "another seed should give other random phases";
}

TEST(RTPGHI, ProcessFrameAllocatesNothingIncludingOnCopies) {
  const Sizes s{2048, 2048, 512};
  std::mt19937 gen(11);
  std::vector<RealVector> frames;
  for (int i = 0; i < 8; ++i)
    frames.push_back(i % 2 ? noise(s.bins(), gen) : gappyNoise(s.bins(), gen));
  frames.push_back(constant(s.bins(), 0.0));
  frames.push_back(constant(s.bins(), 1.0));
  RTPGHI r;
  r.init(s.fft);
  RTPGHI copy(r);
  RTPGHI assigned;
  assigned = r;
  ComplexVector out(s.bins());

  test::AllocationCounter counter;
  for (RTPGHI* obj : {&r, &copy, &assigned})
    for (int pass = 0; pass < 2; ++pass)
      for (const RealVector& f : frames)
        obj->processFrame(f.view(), out.view(), s.window, s.fft, s.hop, kTolerance);
  EXPECT_EQ(counter.count(), 0u) << "processFrame must not allocate";
}

TEST(RTPGHI, ViewLengthsAndBadInputNeverReachTheOutputAsNaN) {
  const Sizes s{16, 16, 4};
  const Index bins = s.bins();
  const std::complex<double> untouched(-7.0, 3.0);

  struct Case {
    const char* name;
    Index outputLength;
    Index written;
  };
  for (const Case& c : {Case{"short output", 4, 4}, Case{"long output", 12, bins}}) {
    RTPGHI r;
    r.init(s.fft);
    ComplexVector out(c.outputLength);
    out.fill(untouched);
    RealVector frame = constant(bins, 1.0);
    for (int call = 0; call < 3; ++call)
      r.processFrame(frame.view(), out.view(), s.window, s.fft, s.hop, kTolerance);
    for (Index k = 0; k < c.outputLength; ++k) {
      if (k < c.written)
        EXPECT_NEAR(std::abs(out(k)), 1.0, 1e-12) << c.name << ": bin " << k << " written";
      else
        EXPECT_EQ(out(k), untouched) << c.name << ": element " << k << " beyond the bins";
    }
  }

  {
    // Non-finite magnitudes and bins missing from a short view count as silence; sizes of 0
    // and odd tolerances still give finite phases.
    RTPGHI r;
    r.init(s.fft);
    RealVector bad = constant(bins, 1.0);
    bad(1) = std::numeric_limits<double>::quiet_NaN();
    bad(2) = std::numeric_limits<double>::infinity();
    RealVector shortFrame = constant(4, 1.0);
    struct Call {
      const RealVector* frame;
      Index window, fft, hop;
      double tolerance;
    };
    const Call calls[] = {{&bad, 16, 16, 4, kTolerance},
                          {&shortFrame, 16, 16, 4, kTolerance},
                          {&bad, 0, 16, 0, kTolerance},
                          {&bad, 16, 0, 4, 0.0},
                          {&bad, 16, 16, 4, -1.0},
                          {&bad, 16, 16, 4, std::nan("")},
                          {&shortFrame, 16, 16, 4, kTolerance}};
    for (std::size_t i = 0; i < std::size(calls); ++i) {
      const Call& c = calls[i];
      ComplexVector out(bins);
      r.processFrame(c.frame->view(), out.view(), c.window, c.fft, c.hop, c.tolerance);
      for (Index k = 0; k < bins; ++k)
        EXPECT_TRUE(std::isfinite(out(k).real()) && std::isfinite(out(k).imag()))
            << "call " << i << ", bin " << k << " is not finite";
      if (i > 0 && calls[i - 1].frame == &bad) {
        EXPECT_EQ(std::abs(out(1)), 0.0) << "call " << i << ": NaN magnitude should be silent";
        EXPECT_EQ(std::abs(out(2)), 0.0) << "call " << i << ": infinite magnitude should be silent";
      }
      if (i > 0 && calls[i - 1].frame == &shortFrame) {
        EXPECT_EQ(std::abs(out(bins - 1)), 0.0) << "call " << i << ": missing bin should be silent";
      }
    }
  }

  RTPGHI uninitialised; // no bins yet: writes nothing
  ComplexVector out(4);
  out.fill(untouched);
  uninitialised.processFrame(constant(4, 1.0).view(), out.view(), 16, 16, 4, kTolerance);
  EXPECT_EQ(out(0), untouched);
}

TEST(RTPGHI, PhaseDerivativesFollowTheLogMagnitudeSlopes) {
  // gamma = 2, N = 8, H = 2. Along time: N H / (2 gamma) = 4 times the centred frequency
  // difference (0 at both ends), plus the bin's own advance 2 pi H k / N = pi k / 2.
  RealVector logMag(4);
  const double values[] = {0.0, 1.0, 3.0, 6.0};
  for (Index k = 0; k < 4; ++k)
    logMag(k) = values[k];
  RealVector t(4);
  RTPGHI::getPhaseDeltaT(logMag.view(), 2.0, 8, 2, t.view());
  const double expectedT[] = {0.0, 4.0 * 3.0 + kPi / 2, 4.0 * 5.0 + kPi, 1.5 * kPi};
  for (Index k = 0; k < 4; ++k)
    EXPECT_NEAR(t(k), expectedT[k], 1e-12) << "bin " << k;

  // Along frequency: -gamma / (N H) / 2 = -1/16 times the time difference newer - older.
  RealVector older(4), newer(4), f(4);
  for (Index k = 0; k < 4; ++k) {
    older(k) = 1.0;
    newer(k) = 1.0 + static_cast<double>(k + 1);
  }
  RTPGHI::getPhaseDeltaF(older.view(), newer.view(), 2.0, 8, 2, f.view());
  for (Index k = 0; k < 4; ++k)
    EXPECT_NEAR(f(k), -static_cast<double>(k + 1) / 16.0, 1e-12) << "bin " << k;
}

TEST(RTPGHI, OutputIsBitIdenticalToTheReferenceIntegration) {
  // Few levels: magnitudes from four values, so that most queue entries tie with others of
  // their frame and of the frame before. Repeated: each frame is given twice, so that every
  // frame n-1 entry ties with the seed of its bin. Mixed: silence, flat frames, non-finite
  // magnitudes and short views between noise frames.
  enum class Frames { kNoise, kGappy, kFewLevels, kRepeated, kMixed };
  struct Case {
    const char* name;
    Sizes sizes;
    Frames frames;
    std::vector<double> tolerances; // cycled through, one per call
  };
  const Case cases[] = {
      {"one bin", {1, 1, 1}, Frames::kMixed, {kTolerance}},
      {"two bins", {2, 2, 1}, Frames::kFewLevels, {0.0, kTolerance}},
      {"odd size", {15, 15, 5}, Frames::kNoise, {kTolerance}},
      {"small mixed", {16, 16, 3}, Frames::kMixed, {kTolerance, 0.01}},
      {"64 bins", {126, 126, 32}, Frames::kFewLevels, {0.0, 0.3}},
      {"65 bins", {128, 128, 32}, Frames::kFewLevels, {0.0, 0.3}},
      {"N 1024 noise", {1024, 1024, 256}, Frames::kNoise, {kTolerance}},
      {"N 1024 ties", {1024, 1024, 256}, Frames::kFewLevels, {kTolerance}},
      {"N 2048 noise", {2048, 2048, 512}, Frames::kNoise, {kTolerance}},
      {"N 2048 gappy, moving threshold",
       {2048, 2048, 512},
       Frames::kGappy,
       {kTolerance, 0.5, 1e-12}},
      {"N 2048 ties", {2048, 2048, 512}, Frames::kFewLevels, {kTolerance, 0.0}},
      {"N 2048 repeated", {2048, 2048, 512}, Frames::kRepeated, {kTolerance}},
      {"N 2048 mixed", {2048, 2048, 512}, Frames::kMixed, {kTolerance, 1.0, 0.0}},
      {"zero-padded", {2048, 4096, 512}, Frames::kGappy, {kTolerance}},
      {"N 4096 noise", {4096, 4096, 1024}, Frames::kNoise, {kTolerance}},
      {"N 4096 ties", {4096, 4096, 1024}, Frames::kFewLevels, {0.0, 0.7, kTolerance}},
      {"N 4096 repeated", {4096, 4096, 1024}, Frames::kRepeated, {kTolerance}},
      {"N 4096 mixed", {4096, 4096, 1024}, Frames::kMixed, {kTolerance}},
      {"N 8192 ties", {8192, 8192, 2048}, Frames::kFewLevels, {kTolerance, 0.0}},
  };
  const double levels[] = {0.0, 0.5, 1.0, 2.0};

  for (const Case& c : cases) {
    const Index bins = c.sizes.bins();
    std::mt19937 gen(17);
    std::uniform_int_distribution<int> level(0, 3);
    auto fewLevels = [&] {
      RealVector v(bins);
      for (Index k = 0; k < bins; ++k)
        v(k) = levels[level(gen)];
      return v;
    };
    RealVector repeated;
    auto frame = [&](int call) -> RealVector {
      switch (c.frames) {
      case Frames::kNoise:
        return noise(bins, gen);
      case Frames::kGappy:
        return gappyNoise(bins, gen);
      case Frames::kFewLevels:
        return fewLevels();
      case Frames::kRepeated:
        if (call % 2 == 0) repeated = noise(bins, gen);
        return repeated;
      case Frames::kMixed:
        break;
      }
      switch (call % 6) {
      case 0:
        return noise(bins, gen);
      case 1:
        return constant(bins, 0.0);
      case 2:
        return constant(bins, 1.0);
      case 3: {
        RealVector v = gappyNoise(bins, gen);
        v(0) = std::numeric_limits<double>::quiet_NaN();
        v(bins - 1) = std::numeric_limits<double>::infinity();
        v(bins / 2) = -1.0;
        return v;
      }
      case 4:
        return constant(std::max<Index>(bins / 3, 1), 2.0); // short view
      default:
        return fewLevels();
      }
    };

    RTPGHI r(99);
    ReferenceRTPGHI reference(99);
    r.init(c.sizes.fft);
    reference.init(c.sizes.fft);
    ComplexVector got(bins), expected(bins);
    for (int call = 0; call < 12; ++call) {
      const RealVector f = frame(call);
      const double tolerance = c.tolerances[static_cast<std::size_t>(call) % c.tolerances.size()];
      r.processFrame(f.view(), got.view(), c.sizes.window, c.sizes.fft, c.sizes.hop, tolerance);
      reference.processFrame(f.view(), expected.view(), c.sizes.window, c.sizes.fft, c.sizes.hop,
                             tolerance);
      Index differing = 0, first = -1;
      for (Index k = 0; k < bins; ++k) {
        const auto bits = [](std::complex<double> z) {
          return std::array{std::bit_cast<std::uint64_t>(z.real()),
                            std::bit_cast<std::uint64_t>(z.imag())};
        };
        if (bits(got(k)) == bits(expected(k))) continue;
        if (differing++ == 0) first = k;
      }
      EXPECT_EQ(differing, 0) << c.name << ", call " << call
                              << ": bins differ from the reference, the first is " << first;
    }
  }
}
