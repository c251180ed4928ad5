#pragma once

// What every graph engine first makes of a sound: its spectrogram and the distances between
// the mel-band spectra of its frames. An engine's init takes what it keeps and adds what is
// its own.

#include "algorithm/DistanceFuncs.hpp"
#include "algorithm/FrameDistances.hpp"
#include "algorithm/FrameSizes.hpp"
#include "algorithm/JensenShannonMatrix.hpp"
#include "client/VeskTensor.hpp"

#include <Eigen/Core>

#include <complex>
#include <cstdint>
#include <vector>

namespace vesk::algorithm {

struct FrameAnalysis {
  ComplexMatrix spectrogram;  // F frames x N/2 + 1 bins
  FrameDistances distances;   // F x F, diagonal 0
  std::vector<double> levels; // F frame levels in dB (levelOf)

  // Frames quieter than this count as this level, so silence has a level to compare.
  static constexpr double kLevelFloor = -120.0;

  // Analyses a whole sound with frames of `sizes`, describing each frame by `numBands` mel
  // bands between 20 Hz and 5000 Hz and comparing them by `distance`.
  static FrameAnalysis
  of(VeskTensorView<const double, 1> source, std::int64_t sampleRate, FrameSizes sizes,
     Index numBands, DistanceFuncs::Distance distance = DistanceFuncs::Distance::JensenShannon);

  // A frame's level: 10 log10 of the mean of its squared magnitudes, floored at kLevelFloor.
  static double levelOf(VeskTensorView<const std::complex<double>, 1> spectrum);

  // The magnitudes of spectra, as the analysis takes them to describe frames.
  static RealMatrix magnitudesOf(VeskTensorView<const std::complex<double>, 2> spectra);

  // While one is alive, analyses on the calling thread report their distances' progress to
  // `observer` and stop (throwing AnalysisStopped) when it answers false. Engines build
  // their analyses inside their init, which a host runs in such a scope.
  class ObserverScope {
  public:
    explicit ObserverScope(AnalysisObserver observer);
    ~ObserverScope();
    ObserverScope(const ObserverScope&) = delete;
    ObserverScope& operator=(const ObserverScope&) = delete;

  private:
    AnalysisObserver mObserver;
    const AnalysisObserver* mPrevious;
  };

  // Inside an observer's scope, once the distances are done: throws AnalysisStopped when the
  // observer, told they are complete, answers false. The long steps after them call it now
  // and then, so that a stopped analysis ends soon.
  static void stopIfAsked();

  // Bytes the analysis of `numSamples` samples holds at its peak apart from its bands: the
  // distances and the spectrogram.
  static double bytes(Index numSamples, FrameSizes sizes);

  // Bytes the frame description adds for `numBands` bands: the mel filters (a row of bins per
  // band), the block of magnitudes being filtered, and the bands of every frame with their
  // padded, normalised copies.
  static double bandBytes(Index numSamples, FrameSizes sizes, Index numBands);
};

} // namespace vesk::algorithm
