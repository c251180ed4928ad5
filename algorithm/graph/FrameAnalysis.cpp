#include "algorithm/graph/FrameAnalysis.hpp"

#include "algorithm/parallel/ParallelFor.hpp"
#include "algorithm/spectral/MelBands.hpp"
#include "algorithm/spectral/STFT.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>

namespace vesk::algorithm {

namespace {

// The blocks of frames the spectra are made in: no block longer than the sound, and no more
// threads than blocks.
struct FrameBlocks {
  Index frames;  // in a block
  Index count;   // of blocks
  Index threads; // that take them
};

FrameBlocks frameBlocks(Index frames) {
  constexpr Index kBlock = MelBands::kBlockFrames;
  const Index count = (frames + kBlock - 1) / kBlock;
  return {std::min(kBlock, frames), count, std::min(availableCores(), count)};
}

} // namespace

FrameAnalysis FrameAnalysis::of(const Input& input, const AnalysisProgress& progress) {
  return of(RealVector(input.source), input, progress);
}

FrameAnalysis FrameAnalysis::of(RealVector samples, Input input, const AnalysisProgress& progress) {
  input.source = samples.view();
  const VeskTensorView<const double, 1>& source = input.source;
  const FrameSizes sizes = input.sizes;
  const Index numBands = input.numBands;
  FrameAnalysis analysis;
  analysis.sizes = sizes;
  const Index frames = sizes.numFrames(source.size());
  const Index bins = sizes.bins();
  const MelBands mel = melBandsFor(numBands, bins, static_cast<double>(input.sampleRate),
                                   sizes.windowSize, sizes.fftSize);
  analysis.levels.assign(static_cast<std::size_t>(frames), kLevelFloor);
  RealMatrix bands(frames, numBands);

  // The spectra, their levels and their bands, a block of frames at a time on every core: a
  // block's spectra and magnitudes are only needed for its bands and levels, and an engine
  // makes again the spectrum of each frame it plays. Each thread keeps its working blocks for
  // all the blocks it takes, so that their memory is made once rather than for every block.
  // Asked to stop, the threads take no further block.
  progress.stage("spectra");
  const FrameBlocks blocks = frameBlocks(frames);
  std::atomic<Index> nextBlock{0};
  std::atomic<bool> stopped{false};
  parallelFor(blocks.threads, blocks.threads, [&](Index) {
    STFT stft(sizes);
    ComplexMatrix spectra(blocks.frames, bins);
    RealMatrix magnitudes(blocks.frames, bins);
    MelBands::Workspace workspace;
    for (Index block = nextBlock.fetch_add(1, std::memory_order_relaxed); block < blocks.count;
         block = nextBlock.fetch_add(1, std::memory_order_relaxed)) {
      if (!progress.report(0.0)) {
        stopped.store(true, std::memory_order_relaxed);
        break;
      }
      const Index first = block * blocks.frames;
      const Index count = std::min(blocks.frames, frames - first);
      const ComplexMatrixView blockSpectra = spectra.view()(Slice(0, count), Slice());
      stft.process(source, first, blockSpectra);
      for (Index f = 0; f < count; ++f)
        analysis.levels[static_cast<std::size_t>(first + f)] = levelOf(blockSpectra.row(f));
      const RealMatrixView blockMagnitudes = magnitudes.view()(Slice(0, count), Slice());
      magnitudesOf(blockSpectra, blockMagnitudes);
      mel.processFrames(blockMagnitudes, bands.view()(Slice(first, count), Slice()), true, false,
                        false, workspace);
    }
  });
  if (stopped.load(std::memory_order_relaxed)) throw AnalysisStopped();
  progress.stage("distances");
  analysis.distances =
      DistanceFuncs::distances(bands.view(), input.distance, progress, 0, input.layout);
  analysis.source = std::move(samples);
  return analysis;
}

MelBands FrameAnalysis::melBandsFor(Index nBands, Index nBins, double sampleRate, Index windowSize,
                                    Index fftSize) {
  if (nBands < 0)
    throw std::invalid_argument("FrameAnalysis: negative band count " + std::to_string(nBands));
  MelBands mel(nBands, fftSize);
  mel.init(kLowFrequency, kHighFrequency, nBands, nBins, sampleRate, windowSize);
  return mel;
}

double FrameAnalysis::levelOf(VeskTensorView<const std::complex<double>, 1> spectrum) {
  const Index bins = spectrum.size();
  if (bins < 1) return kLevelFloor;
  double power = 0.0;
  for (Index k = 0; k < bins; ++k)
    power += std::norm(spectrum(k));
  const double level = 10.0 * std::log10(power / static_cast<double>(bins));
  return std::isnan(level) ? kLevelFloor : std::max(level, kLevelFloor);
}

RealMatrix FrameAnalysis::magnitudesOf(VeskTensorView<const std::complex<double>, 2> spectra) {
  RealMatrix magnitudes(spectra.rows(), spectra.cols());
  magnitudesOf(spectra, magnitudes.view());
  return magnitudes;
}

void FrameAnalysis::magnitudesOf(VeskTensorView<const std::complex<double>, 2> spectra,
                                 RealMatrixView magnitudes) {
  // sqrt(re^2 + im^2) rather than abs's hypot: audio spectra neither overflow nor underflow
  // it, and it vectorises.
  magnitudes.asEigenArray() = spectra.asEigenArray().abs2().sqrt();
}

double FrameAnalysis::bytes(Index numSamples, FrameSizes sizes, FrameDistances::Layout layout) {
  const double frames = static_cast<double>(sizes.numFrames(numSamples));
  return FrameDistances::bytes(sizes.numFrames(numSamples), layout) +
         static_cast<double>(numSamples) * sizeof(double) + frames * sizeof(double);
}

double FrameAnalysis::bandBytes(Index numSamples, FrameSizes sizes, Index numBands) {
  const double frames = static_cast<double>(sizes.numFrames(numSamples));
  const double bins = static_cast<double>(sizes.bins());
  const double bands = static_cast<double>(numBands);
  // Every thread holds a block of spectra (two values a bin), their magnitudes, the band
  // product's copy of them as columns and the copy the BLAS packs them into, and their bands;
  // the rows of a last, shorter block that are never written are never made.
  const Index numFrames = sizes.numFrames(numSamples);
  const FrameBlocks blocks = frameBlocks(numFrames);
  const double block = static_cast<double>(std::min(blocks.frames * blocks.threads, numFrames));
  return (bands * bins + block * (5.0 * bins + bands) + frames * 3.0 * (bands + 8.0)) *
         sizeof(double);
}

} // namespace vesk::algorithm
