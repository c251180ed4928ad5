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

#include "client/VeskTensor.hpp"

#include <bit>
#include <complex>
#include <cstdint>
#include <random>
#include <utility>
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
  // (log-magnitude, bin of frame n-2 or n-1), ordered as the pair is, as one 128-bit
  // integer: the finite log-magnitude mapped to an unsigned integer of the same order above
  // the bin, so that comparing two entries takes no branch.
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

  double randomPhase();
  void queuePush(QueueEntry e);
  QueueEntry queuePop();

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
  std::vector<unsigned char> mState;
  // The priority queue of the integration, in two parts over fixed storage of bins entries
  // each: the queued bins of frame n - 2, sorted, and a binary max-heap of the frame n - 1 bins
  // queued as they get their phases (each bin at most once). std::pair compares by value, then
  // by index, so of equal values the larger index (frame n - 1 before frame n - 2, higher bins
  // before lower) comes out first.
  std::vector<QueueEntry> mSeeds;
  std::vector<QueueEntry> mQueue;
  Index mQueueSize = 0;

  Generator mGenerator;
};

} // namespace vesk::algorithm
