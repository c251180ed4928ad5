#include "algorithm/RTPGHI.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <functional>
#include <limits>

namespace vesk::algorithm {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

VeskTensorView<const double, 1> constView(const RealVector& v) {
  return v.view();
}

} // namespace

void RTPGHI::init(Index fftSize) {
  mBins = std::max<Index>(fftSize, 0) / 2 + 1;
  for (RealVector* v : {&mPendingMagnitudes, &mLogMagLast, &mLogMagBefore, &mPhasesLast,
                        &mTimeDerivLast, &mLogMagCurrent, &mPhases, &mTimeDeriv, &mFreqDeriv})
    v->resize(mBins);
  mState.assign(static_cast<std::size_t>(mBins), kInsignificant);
  mSeeds.assign(static_cast<std::size_t>(mBins), QueueEntry{0.0, 0});
  mQueue.assign(static_cast<std::size_t>(mBins), QueueEntry{0.0, 0});
  mQueueSize = 0;
}

void RTPGHI::getPhaseDeltaT(VeskTensorView<const double, 1> logMagnitudes, double gamma,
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

void RTPGHI::getPhaseDeltaF(VeskTensorView<const double, 1> older,
                            VeskTensorView<const double, 1> newer, double gamma, Index fftSize,
                            Index hopSize, RealVectorView out) {
  const Index n = std::min({older.extent(0), newer.extent(0), out.extent(0)});
  const double scale = -gamma / (static_cast<double>(fftSize) * static_cast<double>(hopSize)) * 0.5;
  for (Index k = 0; k < n; ++k)
    out(k) = scale * (newer(k) - older(k));
}

double RTPGHI::randomPhase() {
  // Uniform over [0, 2pi], both ends included, from one 32-bit draw. Mapped by hand rather than
  // through a standard distribution, whose algorithm differs between standard libraries.
  constexpr double kScale = kTwoPi / 4294967295.0;
  return static_cast<double>(mGenerator()) * kScale;
}

void RTPGHI::queuePush(QueueEntry e) {
  assert(mQueueSize < static_cast<Index>(mQueue.size()));
  mQueue[static_cast<std::size_t>(mQueueSize++)] = e;
  std::push_heap(mQueue.begin(), mQueue.begin() + mQueueSize, std::less<QueueEntry>());
}

RTPGHI::QueueEntry RTPGHI::queuePop() {
  std::pop_heap(mQueue.begin(), mQueue.begin() + mQueueSize, std::less<QueueEntry>());
  return mQueue[static_cast<std::size_t>(--mQueueSize)];
}

void RTPGHI::processFrame(VeskTensorView<const double, 1> magnitudes, ComplexVectorView output,
                          Index windowSize, Index fftSize, Index hopSize, double tolerance) {
  const Index bins = mBins;
  if (bins == 0) return;
  // Sizes below 1 would divide by zero in the derivatives and put NaN phases into the output.
  const Index W = std::max<Index>(windowSize, 1);
  const Index N = std::max<Index>(fftSize, 1);
  const Index H = std::max<Index>(hopSize, 1);
  const Index given = std::min(magnitudes.extent(0), bins);
  auto magnitudeAt = [&](Index k) {
    const double m = k < given ? magnitudes(k) : 0.0;
    return std::isfinite(m) ? m : 0.0;
  };

  // 1. Log-magnitudes of frame n.
  for (Index k = 0; k < bins; ++k)
    mLogMagCurrent[k] = std::log(std::max(magnitudeAt(k), kEpsilon));

  // 2, 3. Derivatives of frame n - 1: along time from its own log-magnitudes, along frequency
  // from the centred time difference between frames n - 2 and n.
  const double gamma = kGammaFactor * static_cast<double>(W) * static_cast<double>(W);
  getPhaseDeltaT(constView(mLogMagLast), gamma, N, H, mTimeDeriv.view());
  getPhaseDeltaF(constView(mLogMagBefore), constView(mLogMagCurrent), gamma, N, H,
                 mFreqDeriv.view());

  // 4. Significant bins of frame n - 1 (strictly above the threshold) wait for a phase.
  const double maxLast = mLogMagLast.asEigenArray().maxCoeff();
  const double maxBefore = mLogMagBefore.asEigenArray().maxCoeff();
  const double threshold = std::max(maxLast, maxBefore) + std::log(tolerance);
  Index remaining = 0;
  for (Index k = 0; k < bins; ++k) {
    const bool significant = mLogMagLast[k] > threshold;
    mState[static_cast<std::size_t>(k)] = significant ? kUnassigned : kInsignificant;
    remaining += significant ? 1 : 0;
  }

  // 5. Every bin starts with a random phase, drawn in bin order.
  for (Index k = 0; k < bins; ++k)
    mPhases[k] = randomPhase();

  // 6. Seed the queue with the significant bins of frame n - 2, whose phases are known. They
  // are all known now, so they are sorted once, largest first; only the frame n - 1 entries
  // that the integration adds go through the heap. Taking the larger of the two heads at
  // every step gives exactly the order of one priority queue holding both.
  Index seedCount = 0;
  for (Index k = 0; k < bins; ++k)
    if (mLogMagBefore[k] > threshold)
      mSeeds[static_cast<std::size_t>(seedCount++)] = {mLogMagBefore[k], k};
  std::sort(mSeeds.begin(), mSeeds.begin() + seedCount, std::greater<QueueEntry>());
  Index nextSeed = 0;
  mQueueSize = 0;

  // 7. Integrate outward from the strongest known bins: along time from frame n - 2 to n - 1,
  // then along frequency within frame n - 1.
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

  // 8, 9. The integration takes the window centre as phase reference; the frames of the
  // transform begin at the first sample of the window, so rotate by (W - 1) / 2 samples.
  const Index written = std::min(output.extent(0), bins);
  const double centre = static_cast<double>(W - 1) * 0.5 * kPi;
  const double lastBin = static_cast<double>(std::max<Index>(bins - 1, 1));
  for (Index k = 0; k < written; ++k) {
    const double fraction = k == bins - 1 ? 1.0 : static_cast<double>(k) / lastBin;
    const double psi = mPhases[k] - centre * fraction;
    output(k) = mPendingMagnitudes[k] * std::complex<double>(std::cos(psi), std::sin(psi));
  }

  // 10. Shift the state by one frame; swapping keeps every array's storage.
  std::swap(mLogMagBefore, mLogMagLast);
  std::swap(mLogMagLast, mLogMagCurrent);
  std::swap(mPhasesLast, mPhases);
  std::swap(mTimeDerivLast, mTimeDeriv);
  for (Index k = 0; k < bins; ++k)
    mPendingMagnitudes[k] = magnitudeAt(k);
}

} // namespace vesk::algorithm
