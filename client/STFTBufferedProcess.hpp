#pragma once

// Streaming resynthesis whose frame sizes follow a parameter set's FFT settings: the
// transforms are re-made on the block where the settings change. For playback whose sizes
// are known ahead (an analysed engine's), make the ResynthesisTransforms off the audio thread
// and drive StreamingResynthesis directly instead.
//
// Usage, once per audio block:
//
//   STFTBufferedProcess<ParamSet> process(maxFFTSize, 0, 1);          // at construction
//   process.processOutput(params, outputs, context, [&](ComplexMatrixView spectra) {
//     engine.processFrame(spectra.row(0), ...);                       // fills row 0
//   });
//
// The sizes come from the FFT settings (winSize(), hopSize(), fftSize()) held at position
// FFTIndex of the parameter set.

#include "client/StreamingResynthesis.hpp"

namespace vesk::client {

template <typename ParamSet, std::size_t FFTIndex = 0>
class STFTBufferedProcess {
public:
  STFTBufferedProcess(Index maxFFTSize, Index channelsIn, Index channelsOut)
      : mCore(maxFFTSize, channelsIn, channelsOut) {}

  // Resolves the FFT settings and prepares for a block of n samples. New sizes re-make the
  // transforms; the ring and the frame time stay, so frames already summed keep sounding.
  FrameSizes setup(const ParamSet& params, Index n) {
    const auto& fft = params.template get<FFTIndex>();
    const FrameSizes sizes{fft.winSize(), fft.hopSize(), fft.fftSize()};
    if (sizes != mTransforms.sizes())
      mTransforms = ResynthesisTransforms(sizes, mCore.channelsOut());
    mCore.setBlockSize(n);
    return sizes;
  }

  // Fills the outputs (one view per channel, the first view's length is the block size).
  // callback(ComplexMatrixView spectra) is called once per frame due in the block and writes
  // row c with the next frame's spectrum of channel c (N/2 + 1 bins of the unnormalised DFT);
  // rows it leaves alone keep the previous frame's spectrum.
  template <typename Callback>
  void processOutput(const ParamSet& params, std::span<const RealVectorView> outputs,
                     VeskContext& context, Callback&& callback) {
    if (outputs.empty()) return;
    setup(params, outputs[0].size());
    mCore.processOutput(mTransforms, outputs, context, callback);
  }

  const FrameSizes& sizes() const { return mTransforms.sizes(); }
  const BufferedProcess& bufferedProcess() const { return mCore.bufferedProcess(); }

private:
  StreamingResynthesis mCore;
  ResynthesisTransforms mTransforms;
};

} // namespace vesk::client
