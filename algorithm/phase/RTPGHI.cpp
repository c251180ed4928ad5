#include "algorithm/phase/RTPGHI.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <utility>

namespace vesk::algorithm {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

VeskTensorView<const double, 1> constView(const RealVector& v) {
  return v.view();
}

// An unsigned integer of the same order as the double: the sign bit set for positive values,
// every bit flipped for negative ones.
std::uint64_t orderedKey(double x) {
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const auto negative = static_cast<std::uint64_t>(static_cast<std::int64_t>(bits) >> 63);
  return bits ^ (negative | (std::uint64_t{1} << 63));
}

} // namespace

void RTPGHI::init(Index fftSize) {
  mBins = std::max<Index>(fftSize, 0) / 2 + 1;
  assert(mBins <= Index{UINT32_MAX}); // bins and ranks are kept as 32-bit integers
  for (RealVector* v :
       {&mPendingMagnitudes, &mLogMagLast, &mLogMagBefore, &mPhasesLast, &mTimeDerivLast,
        &mLogMagCurrent, &mPhases, &mTimeDeriv, &mFreqDeriv, &mOutputPhases})
    v->resize(mBins);
  const auto bins = static_cast<std::size_t>(mBins);
  mState.assign(bins, kInsignificant);
  mSortScratch.assign(bins, RankedBin{});
  for (FrameOrder* order : {&mOrderCurrent, &mOrderLast, &mOrderBefore}) {
    order->byRank.assign(bins, RankedBin{});
    order->rankOf.assign(bins, 0);
  }
  mQueue.resize(mBins);
  // The cleared frames n - 1 and n - 2 are ranked as any other.
  rankCurrentFrame();
  mOrderLast = mOrderCurrent;
  mOrderBefore = mOrderCurrent;
}

void RTPGHI::RankSet::resize(Index ranks) {
  std::uint32_t words = 0;
  auto count = static_cast<std::size_t>(std::max<Index>(ranks, 1));
  mLevels = 0;
  do {
    assert(mLevels < kMaxLevels);
    count = (count + 63) / 64;
    mLevelStart[static_cast<std::size_t>(mLevels++)] = words;
    words += static_cast<std::uint32_t>(count);
  } while (count > 1);
  mWords.assign(words, 0);
}

void RTPGHI::rankCurrentFrame() {
  // Least significant digit first, each pass stable, from the bins in ascending order: equal
  // keys stay in bin order. A pass whose digit is the same for every key is skipped.
  constexpr int kDigits = 8;
  const auto n = static_cast<std::size_t>(mBins);
  std::array<std::array<std::uint32_t, 256>, kDigits> counts{};
  RankedBin* from = mSortScratch.data();
  RankedBin* to = mOrderCurrent.byRank.data();
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint64_t key = orderedKey(mLogMagCurrent[static_cast<Index>(k)]);
    from[k] = {key, static_cast<std::uint32_t>(k)};
    for (int d = 0; d < kDigits; ++d)
      ++counts[d][(key >> (8 * d)) & 255];
  }
  for (int d = 0; d < kDigits; ++d) {
    std::array<std::uint32_t, 256>& offsets = counts[d];
    if (offsets[(from[0].key >> (8 * d)) & 255] == n) continue;
    std::uint32_t sum = 0;
    for (std::uint32_t& c : offsets)
      sum += std::exchange(c, sum);
    for (std::size_t i = 0; i < n; ++i)
      to[offsets[(from[i].key >> (8 * d)) & 255]++] = from[i];
    std::swap(from, to);
  }
  if (from != mOrderCurrent.byRank.data()) std::copy(from, from + n, mOrderCurrent.byRank.data());
  for (std::size_t r = 0; r < n; ++r)
    mOrderCurrent.rankOf[mOrderCurrent.byRank[r].bin] = static_cast<std::uint32_t>(r);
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

  // 1. Log-magnitudes of frame n, ranked for the queues of this call's two successors.
  for (Index k = 0; k < bins; ++k)
    mLogMagCurrent[k] = std::log(std::max(magnitudeAt(k), kEpsilon));
  rankCurrentFrame();

  // 2, 3. Derivatives of frame n - 1: along time from its own log-magnitudes, along frequency
  // from the centred time difference between frames n - 2 and n.
  const double gamma = kGammaFactor * static_cast<double>(W) * static_cast<double>(W);
  getPhaseDeltaT(constView(mLogMagLast), gamma, N, H, mTimeDeriv.view());
  getPhaseDeltaF(constView(mLogMagBefore), constView(mLogMagCurrent), gamma, N, H,
                 mFreqDeriv.view());

  // 4. Significant bins of frame n - 1 (strictly above the threshold) wait for a phase; those of
  // frame n - 2 seed the queue. Their largest log-magnitudes rank last.
  const RankedBin* seeds = mOrderBefore.byRank.data();
  const RankedBin* entries = mOrderLast.byRank.data();
  const std::uint32_t* rankOfLast = mOrderLast.rankOf.data();
  const double maxLast = mLogMagLast[entries[bins - 1].bin];
  const double maxBefore = mLogMagBefore[seeds[bins - 1].bin];
  const double threshold = std::max(maxLast, maxBefore) + std::log(tolerance);
  Index remaining = 0;
  Index seedCount = 0;
  for (Index k = 0; k < bins; ++k) {
    const bool significant = mLogMagLast[k] > threshold;
    mState[static_cast<std::size_t>(k)] = significant ? kUnassigned : kInsignificant;
    remaining += significant ? 1 : 0;
    seedCount += mLogMagBefore[k] > threshold ? 1 : 0;
  }

  // 5. Every bin starts with a random phase, drawn in bin order.
  for (Index k = 0; k < bins; ++k)
    mPhases[k] = randomPhase();

  // 6, 7. Integrate outward from the strongest known bins: along time from frame n - 2 to n - 1,
  // then along frequency within frame n - 1. The seeds are the top seedCount ranks of frame
  // n - 2, taken from the top; a frame n - 1 entry ranks above a seed of the same
  // log-magnitude. Taking the larger of the two heads at every step gives exactly the order of
  // one priority queue holding both.
  BinState* state = mState.data();
  double* phases = mPhases.data();
  const double* phasesLast = mPhasesLast.data();
  const double* timeDeriv = mTimeDeriv.data();
  const double* timeDerivLast = mTimeDerivLast.data();
  const double* freqDeriv = mFreqDeriv.data();
  RankSet& queue = mQueue;
  queue.clear();
  // Assigns bin k the phase if it is still unassigned. Without a branch: a bin queued is
  // assigned, so a neighbour index clamped to the bin itself assigns nothing. A bin whose
  // neighbours both have phases already would spread nothing and is not queued.
  auto assignIfUnassigned = [&](Index k, double phase) {
    const bool assign = state[k] == kUnassigned;
    phases[k] = assign ? phase : phases[k];
    state[k] = assign ? kAssigned : state[k];
    const bool spreads = state[std::min(k + 1, bins - 1)] == kUnassigned ||
                         state[std::max<Index>(k - 1, 0)] == kUnassigned;
    queue.insertIf(assign && spreads, rankOfLast[k]);
    remaining -= assign;
  };
  // Seeds whose bin in frame n - 1 is insignificant or has a phase already would do nothing:
  // they are passed over.
  Index nextSeed = bins - 1;
  const Index lastSeed = bins - seedCount;
  auto skipSpentSeeds = [&] {
    while (nextSeed >= lastSeed && state[seeds[nextSeed].bin] != kUnassigned)
      --nextSeed;
  };
  skipSpentSeeds();
  while (remaining > 0) {
    const bool seedsLeft = nextSeed >= lastSeed;
    if (queue.empty()) {
      if (!seedsLeft) break;
    } else if (const std::uint32_t top = queue.largest();
               !seedsLeft || entries[top].key >= seeds[nextSeed].key) {
      queue.erase(top);
      const Index k = entries[top].bin;
      const Index above = std::min(k + 1, bins - 1);
      const Index below = std::max<Index>(k - 1, 0);
      assignIfUnassigned(above, phases[k] + 0.5 * (freqDeriv[k] + freqDeriv[above]));
      assignIfUnassigned(below, phases[k] - 0.5 * (freqDeriv[below] + freqDeriv[k]));
      skipSpentSeeds();
      continue;
    }
    const Index k = seeds[nextSeed--].bin;
    assignIfUnassigned(k, phasesLast[k] + 0.5 * (timeDeriv[k] + timeDerivLast[k]));
    skipSpentSeeds();
  }

  // Phases grown too large are wrapped before they are stored or used (kPhaseWrap).
  for (Index k = 0; k < bins; ++k)
    if (std::abs(mPhases[k]) > kPhaseWrap) mPhases[k] = std::remainder(mPhases[k], kTwoPi);

  // 8, 9. The integration takes the window centre as phase reference; the frames of the
  // transform begin at the first sample of the window, so rotate by (W - 1) / 2 samples.
  const Index written = std::min(output.extent(0), bins);
  const double centre = static_cast<double>(W - 1) * 0.5 * kPi;
  const double lastBin = static_cast<double>(std::max<Index>(bins - 1, 1));
  // Two loops: the divisions of the first run side by side, not each before its cos and sin.
  for (Index k = 0; k < written; ++k) {
    const double fraction = k == bins - 1 ? 1.0 : static_cast<double>(k) / lastBin;
    mOutputPhases[k] = mPhases[k] - centre * fraction;
  }
  for (Index k = 0; k < written; ++k) {
    const double psi = mOutputPhases[k];
    output(k) = mPendingMagnitudes[k] * std::complex<double>(std::cos(psi), std::sin(psi));
  }

  // 10. Shift the state by one frame; swapping keeps every array's storage.
  std::swap(mLogMagBefore, mLogMagLast);
  std::swap(mLogMagLast, mLogMagCurrent);
  std::swap(mPhasesLast, mPhases);
  std::swap(mTimeDerivLast, mTimeDeriv);
  std::swap(mOrderBefore, mOrderLast);
  std::swap(mOrderLast, mOrderCurrent);
  for (Index k = 0; k < bins; ++k)
    mPendingMagnitudes[k] = magnitudeAt(k);
}

} // namespace vesk::algorithm
