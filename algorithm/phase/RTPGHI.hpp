#pragma once

// Real-time phase-gradient heuristic integration: gives a stream of magnitude-only spectra a
// phase, frame by frame. The phase derivatives along time and frequency are estimated from the
// log-magnitudes (treating the Hann window as a Gaussian), then integrated outward from the
// strongest bins with the trapezoidal rule. Bins too weak to matter, and strong bins the
// integration does not reach, get a random phase.
//
// The output lags the input by one frame: each call returns the frame whose magnitudes were
// given in the previous call, because the time derivative of the log-magnitude at a frame is a
// centred difference between its neighbours.

#include "core/VeskTensor.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace vesk::algorithm {

class RTPGHI {
public:
  // The object's own random source, so that the audio thread takes no lock and a render can be
  // reproduced from a seed. It is copied with the object.
  using Generator = std::mt19937;

  // Magnitude floor before taking logarithms.
  static constexpr double kEpsilon = 2.220446049250313e-16;
  // gamma = kGammaFactor * W^2 fits a Gaussian to the Hann window of W samples.
  static constexpr double kGammaFactor = 0.25645;
  // Integrated phases grow without end as a steady partial plays (the highest bins by about
  // pi a sample), and the cost of cos and sin grows with their argument: a phase beyond this
  // size is taken back to within pi of 0, exactly as remainder does. Smaller phases are left
  // as integrated.
  static constexpr double kPhaseWrap = 16777216.0; // 2^24

  RTPGHI() = default;
  explicit RTPGHI(std::uint32_t seed) : mGenerator(seed) {}

  // Sizes every array for N/2 + 1 bins and clears the frame-to-frame state: stored
  // log-magnitudes and pending magnitudes become 0, so the first output frame is silent. The
  // random generator is left as it is.
  void init(Index fftSize);

  // Restarts the random phase sequence.
  void seed(std::uint32_t s) { mGenerator.seed(s); }

  Index bins() const { return mBins; }

  // Takes the magnitudes of frame n (bins values, DC first) and writes frame n - 1 with its
  // phases into the first min(output length, bins) elements of `output`. Magnitudes missing
  // from a short view, and non-finite ones, count as silence. Allocates nothing.
  void processFrame(VeskTensorView<const double, 1> magnitudes, ComplexVectorView output,
                    Index windowSize, Index fftSize, Index hopSize, double tolerance);

  // Time-direction phase derivative (phase advance per hop) of a frame of log-magnitudes.
  // Writes min(out length, logMagnitudes length) values.
  static void getPhaseDeltaT(VeskTensorView<const double, 1> logMagnitudes, double gamma,
                             Index fftSize, Index hopSize, RealVectorView out);

  // Frequency-direction phase derivative (phase step per bin) of the frame between an older
  // and a newer frame of log-magnitudes.
  static void getPhaseDeltaF(VeskTensorView<const double, 1> older,
                             VeskTensorView<const double, 1> newer, double gamma, Index fftSize,
                             Index hopSize, RealVectorView out);

private:
  // A frame's bins in ascending order of the integration queue, which ranks its entries by
  // log-magnitude and equal log-magnitudes by bin. The key is the log-magnitude (always finite)
  // mapped to an unsigned integer of the same order.
  struct RankedBin {
    std::uint64_t key;
    std::uint32_t bin;
  };
  struct FrameOrder {
    std::vector<RankedBin> byRank;
    std::vector<std::uint32_t> rankOf; // by bin
  };

  // The frame n - 1 entries waiting in the queue, as the set of their ranks: a bit per rank,
  // and above every 64 words of bits a word telling which of them are not empty, up to a single
  // word. Adding a rank and finding or removing the largest take a word operation per level.
  // Whether a bin is still unassigned is hard to predict, so the integration adds to the set
  // without a branch and removes the largest rank without one.
  class RankSet {
  public:
    void resize(Index ranks);
    void clear() { std::fill(mWords.begin(), mWords.end(), 0); }
    bool empty() const { return mWords.back() == 0; }
    void insertIf(bool add, std::uint32_t rank) {
      for (int level = 0; level < mLevels; ++level, rank /= 64)
        mWords[mLevelStart[level] + rank / 64] |= std::uint64_t{add} << (rank % 64);
    }
    std::uint32_t largest() const {
      std::uint32_t rank = 0;
      for (int level = mLevels; level-- > 0;)
        rank = rank * 64 + 63 - std::countl_zero(mWords[mLevelStart[level] + rank]);
      return rank;
    }
    void erase(std::uint32_t rank) {
      std::uint64_t emptied = 1; // the word below lost its last rank
      for (int level = 0; level < mLevels; ++level, rank /= 64) {
        std::uint64_t& word = mWords[mLevelStart[level] + rank / 64];
        word &= ~(emptied << (rank % 64));
        emptied = word == 0;
      }
    }

  private:
    static constexpr int kMaxLevels = 6; // 64^6 ranks
    std::vector<std::uint64_t> mWords;   // level 0, one bit per rank, first; the top word last
    std::array<std::uint32_t, kMaxLevels> mLevelStart{}; // not of the words' type, so that
                                                         // their stores cannot alias it
    int mLevels = 0;
  };

  enum BinState : unsigned char { kInsignificant, kUnassigned, kAssigned };

  double randomPhase();
  // Sorts the bins of mLogMagCurrent into mOrderCurrent.
  void rankCurrentFrame();

  Index mBins = 0;
  RealVector mPendingMagnitudes;
  RealVector mLogMagLast;    // frame n - 1
  RealVector mLogMagBefore;  // frame n - 2
  RealVector mPhasesLast;    // integrated phases of the last output, before rotation
  RealVector mTimeDerivLast; // time derivative used for the last output

  // Per-call work arrays, sized by init so that processFrame never allocates.
  RealVector mLogMagCurrent;
  RealVector mPhases;
  RealVector mTimeDeriv;
  RealVector mFreqDeriv;
  RealVector mOutputPhases;
  std::vector<BinState> mState;
  std::vector<RankedBin> mSortScratch;

  // The priority queue of the integration holds the significant bins of frame n - 2, all known
  // at the start and so taken in their order, and the bins of frame n - 1 queued as they get
  // their phases (each at most once). Each frame is ranked once, as it arrives, for the two
  // calls that queue its bins.
  FrameOrder mOrderCurrent;
  FrameOrder mOrderLast;
  FrameOrder mOrderBefore;
  RankSet mQueue;

  Generator mGenerator;
};

} // namespace vesk::algorithm
