#include "algorithm/FrameAnalysis.hpp"

#include "algorithm/MelBands.hpp"
#include "algorithm/MeshRoamUtils.hpp"
#include "algorithm/ParallelFor.hpp"
#include "algorithm/STFT.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>

namespace vesk::algorithm {

FrameAnalysis FrameAnalysis::of(const Input& input, const AnalysisProgress& progress) {
  const VeskTensorView<const double, 1>& source = input.source;
  const FrameSizes sizes = input.sizes;
  const Index numBands = input.numBands;
  FrameAnalysis analysis;
  analysis.sizes = sizes;
  analysis.numSamples = source.size();
  const Index frames = sizes.numFrames(source.size());
  const Index bins = sizes.bins();
  const MelBands mel = MeshRoamUtils::melBandsFor(
      numBands, bins, static_cast<double>(input.sampleRate), sizes.windowSize, sizes.fftSize);
  analysis.spectrogram.resizeForOverwrite(frames, bins); // first touched below
  analysis.levels.assign(static_cast<std::size_t>(frames), kLevelFloor);
  RealMatrix bands(frames, numBands);

  // The spectra and their bands, a block of frames at a time on every core: a block's
  // magnitudes are only needed for its bands. Each thread keeps its working blocks for all
  // the blocks it takes, so that their memory is made once rather than for every block.
  // The spectrogram's memory is first touched by one thread, block by block in order, while
  // the others transform the blocks touched already; then that thread transforms too. The
  // system makes pages no faster for several threads at once than for one, so the touching
  // goes beside the transforms rather than before them or among them.
  constexpr Index kBlock = MelBands::kBlockFrames;
  const Index blocks = (frames + kBlock - 1) / kBlock;
  const Index threads = std::min(availableCores(), blocks);
  std::atomic<Index> nextBlock{0};
  std::atomic<Index> blocksTouched{0};
  parallelFor(threads, threads, [&](Index worker) {
    if (worker == 0) {
      for (Index block = 0; block < blocks; ++block) {
        const Index first = block * kBlock;
        std::fill_n(analysis.spectrogram.data() + first * bins,
                    std::min(kBlock, frames - first) * bins, std::complex<double>());
        blocksTouched.store(block + 1, std::memory_order_release);
        blocksTouched.notify_all();
      }
    }
    STFT stft(sizes);
    RealMatrix magnitudes(std::min(kBlock, frames), bins);
    MelBands::Workspace workspace;
    for (Index block = nextBlock.fetch_add(1, std::memory_order_relaxed); block < blocks;
         block = nextBlock.fetch_add(1, std::memory_order_relaxed)) {
      for (Index touched = blocksTouched.load(std::memory_order_acquire); touched <= block;
           touched = blocksTouched.load(std::memory_order_acquire))
        blocksTouched.wait(touched, std::memory_order_acquire);
      const Index first = block * kBlock;
      const Index count = std::min(kBlock, frames - first);
      const ComplexMatrixView spectra = analysis.spectrogram.view()(Slice(first, count), Slice());
      stft.process(source, first, spectra);
      for (Index f = 0; f < count; ++f)
        analysis.levels[static_cast<std::size_t>(first + f)] = levelOf(spectra.row(f));
      const RealMatrixView blockMagnitudes = magnitudes.view()(Slice(0, count), Slice());
      magnitudesOf(spectra, blockMagnitudes);
      mel.processFrames(blockMagnitudes, bands.view()(Slice(first, count), Slice()), true, false,
                        false, workspace);
    }
  });
  analysis.distances = FrameDistances::of(bands.view(), input.distance, progress);
  return analysis;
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

double FrameAnalysis::bytes(Index numSamples, FrameSizes sizes) {
  const double frames = static_cast<double>(sizes.numFrames(numSamples));
  const double bins = static_cast<double>(sizes.bins());
  return FrameDistances::bytes(sizes.numFrames(numSamples)) +
         frames * (bins * sizeof(std::complex<double>) + sizeof(double));
}

double FrameAnalysis::bandBytes(Index numSamples, FrameSizes sizes, Index numBands) {
  const double frames = static_cast<double>(sizes.numFrames(numSamples));
  const double bins = static_cast<double>(sizes.bins());
  const double bands = static_cast<double>(numBands);
  // Every core may hold a block of magnitudes and its bands at once.
  const double block = static_cast<double>(MelBands::kBlockFrames * availableCores());
  return (bands * bins + block * (bins + bands) + frames * 3.0 * (bands + 8.0)) * sizeof(double);
}

} // namespace vesk::algorithm
