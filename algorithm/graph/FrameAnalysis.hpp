#pragma once

// What every graph engine first makes of a sound: the distances between the mel-band spectra
// of its frames and their levels, with the sound itself, from which the engine makes again
// the spectrum of each frame it plays. The caller makes it and hands it to an engine's init,
// which keeps it and adds what is its own:
//
//   FrameAnalysis analysis = FrameAnalysis::of({samples, sampleRate, sizes, numBands}, progress);
//   engine.init(std::move(analysis), threshold);

#include "algorithm/distance/DistanceFuncs.hpp"
#include "algorithm/distance/FrameDistances.hpp"
#include "algorithm/parallel/AnalysisProgress.hpp"
#include "algorithm/spectral/MelBands.hpp"
#include "core/FrameSizes.hpp"
#include "core/VeskTensor.hpp"

#include <Eigen/Core>

#include <complex>
#include <cstdint>
#include <vector>

namespace vesk::algorithm {

struct FrameAnalysis {
  // A whole sound and how to analyse it: frames of `sizes`, each described by `numBands` mel
  // bands between 20 Hz and 5000 Hz, compared by `distance`, the distances kept in `layout`.
  struct Input {
    VeskTensorView<const double, 1> source;
    std::int64_t sampleRate = 0;
    FrameSizes sizes;
    Index numBands = 0;
    DistanceFuncs::Distance distance = DistanceFuncs::Distance::JensenShannon;
    FrameDistances::Layout layout = FrameDistances::Layout::kWhole;
  };

  FrameSizes sizes;
  RealVector source; // the samples analysed
  // The channels played, a row each, when there are several (source is then their mix);
  // empty when the source itself is played. The caller fills it; the analysis reads only source.
  RealMatrix channels;
  FrameDistances distances;   // F x F in the layout asked for, diagonal 0
  std::vector<double> levels; // F frame levels in dB (levelOf)

  Index numFrames() const { return sizes.numFrames(source.size()); }

  // Frames quieter than this count as this level, so silence has a level to compare.
  static constexpr double kLevelFloor = -120.0;

  // Analyses input.source, reporting the distances' progress to `progress` and stopping
  // (throwing AnalysisStopped) when it asks. The analysis keeps a copy of the source.
  static FrameAnalysis of(const Input& input, const AnalysisProgress& progress = {});
  // The same for samples the analysis keeps themselves; input.source is not read.
  static FrameAnalysis of(RealVector samples, Input input, const AnalysisProgress& progress = {});

  // The mel bands frames are described by: nBands from kLowFrequency to kHighFrequency over
  // spectra of nBins bins. Throws std::invalid_argument for a negative band count or settings
  // MelBands rejects.
  static constexpr double kLowFrequency = 20.0;
  static constexpr double kHighFrequency = 5000.0;
  static MelBands melBandsFor(Index nBands, Index nBins, double sampleRate, Index windowSize,
                              Index fftSize);

  // A frame's level: 10 log10 of the mean of its squared magnitudes, floored at kLevelFloor.
  static double levelOf(VeskTensorView<const std::complex<double>, 1> spectrum);

  // The magnitudes of spectra, as the analysis takes them to describe frames.
  static RealMatrix magnitudesOf(VeskTensorView<const std::complex<double>, 2> spectra);
  // The same into `magnitudes`, of the same extents.
  static void magnitudesOf(VeskTensorView<const std::complex<double>, 2> spectra,
                           RealMatrixView magnitudes);

  // Bytes the analysis of `numSamples` samples holds at its peak apart from its bands: the
  // distances, the source and the levels.
  static double bytes(Index numSamples, FrameSizes sizes,
                      FrameDistances::Layout layout = FrameDistances::Layout::kWhole);

  // Bytes the frame description adds for `numBands` bands: the mel filters (a row of bins per
  // band), each thread's block of spectra and magnitudes being filtered, and the bands of
  // every frame with their padded, normalised copies.
  static double bandBytes(Index numSamples, FrameSizes sizes, Index numBands);
};

} // namespace vesk::algorithm
