#include "algorithm/FrameAnalysis.hpp"

#include "algorithm/MelBands.hpp"
#include "algorithm/MeshRoamUtils.hpp"
#include "algorithm/STFT.hpp"

#include <complex>
#include <utility>

namespace vesk::algorithm {

namespace {
thread_local const AnalysisObserver* tObserver = nullptr;
} // namespace

FrameAnalysis::ObserverScope::ObserverScope(AnalysisObserver observer)
    : mObserver(std::move(observer)), mPrevious(tObserver) {
  tObserver = &mObserver;
}

FrameAnalysis::ObserverScope::~ObserverScope() {
  tObserver = mPrevious;
}

FrameAnalysis FrameAnalysis::of(VeskTensorView<const double, 1> source, std::int64_t sampleRate,
                                FrameSizes sizes, Index numBands,
                                DistanceFuncs::Distance distance) {
  FrameAnalysis analysis;
  const Index frames = sizes.numFrames(source.size());
  analysis.spectrogram.resize(frames, sizes.bins());
  STFT(sizes).process(source, analysis.spectrogram.view());

  analysis.magnitudes.resize(frames, sizes.bins());
  // sqrt(re^2 + im^2) rather than abs's hypot: audio spectra neither overflow nor underflow
  // it, and it vectorises.
  analysis.magnitudes.asEigenArray() = analysis.spectrogram.asEigenArray().abs2().sqrt();
  analysis.distances = MeshRoamUtils::computeFrameDistances(
      analysis.magnitudes.view(), numBands, static_cast<double>(sampleRate), sizes.windowSize,
      sizes.fftSize, static_cast<Index>(distance), 0, tObserver ? *tObserver : AnalysisObserver());
  return analysis;
}

double FrameAnalysis::bytes(Index numSamples, FrameSizes sizes) {
  const double frames = static_cast<double>(sizes.numFrames(numSamples));
  const double bins = static_cast<double>(sizes.bins());
  return FrameDistances::bytes(sizes.numFrames(numSamples)) +
         frames * bins * (sizeof(std::complex<double>) + sizeof(double));
}

double FrameAnalysis::bandBytes(Index numSamples, FrameSizes sizes, Index numBands) {
  const double frames = static_cast<double>(sizes.numFrames(numSamples));
  const double bins = static_cast<double>(sizes.bins());
  const double bands = static_cast<double>(numBands);
  return (bands * bins + MelBands::kBlockFrames * (bins + bands) + frames * 3.0 * (bands + 8.0)) *
         sizeof(double);
}

} // namespace vesk::algorithm
