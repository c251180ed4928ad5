#include "algorithm/FrameAnalysis.hpp"

#include "algorithm/MeshRoamUtils.hpp"
#include "algorithm/STFT.hpp"

#include <complex>

namespace vesk::algorithm {

FrameAnalysis FrameAnalysis::of(VeskTensorView<const double, 1> source, std::int64_t sampleRate,
                                FrameSizes sizes, Index numBands,
                                DistanceFuncs::Distance distance) {
  FrameAnalysis analysis;
  const Index frames = sizes.numFrames(source.size());
  analysis.spectrogram.resize(frames, sizes.bins());
  STFT(sizes).process(source, analysis.spectrogram.view());

  analysis.magnitudes.resize(frames, sizes.bins());
  analysis.magnitudes.asEigenArray() = analysis.spectrogram.asEigenArray().abs();
  analysis.distances = MeshRoamUtils::computeDM(analysis.magnitudes.view(), numBands,
                                                static_cast<double>(sampleRate), sizes.windowSize,
                                                sizes.fftSize, static_cast<Index>(distance));
  analysis.distances.matrix().diagonal().setZero();
  return analysis;
}

double FrameAnalysis::bytes(Index numSamples, FrameSizes sizes) {
  const double frames = static_cast<double>(sizes.numFrames(numSamples));
  const double bins = static_cast<double>(sizes.bins());
  return frames * frames * sizeof(double) +
         frames * bins * (2 * sizeof(std::complex<double>) + sizeof(double));
}

double FrameAnalysis::bandBytes(Index numSamples, FrameSizes sizes, Index numBands) {
  const double frames = static_cast<double>(sizes.numFrames(numSamples));
  const double bins = static_cast<double>(sizes.bins());
  return 2.0 * static_cast<double>(numBands) * (bins + frames) * sizeof(double);
}

} // namespace vesk::algorithm
