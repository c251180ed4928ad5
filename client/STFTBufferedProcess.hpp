#pragma once

// Streaming resynthesis for a client: per host block, a callback supplies the spectrum of
// every frame that falls due, each is inverted (ISTFT), overlap-added into a ring together
// with its squared window, and the block is read out divided by the summed squared windows.
//
// Usage, once per audio block on the audio thread:
//
//   STFTBufferedProcess<ParamSet> process(maxFFTSize, 0, 1);          // at construction
//   process.processOutput(params, outputs, context, [&](ComplexMatrixView spectra) {
//     engine.processFrame(spectra.row(0), ...);                       // fills row 0
//   });
//
// The frame sizes come from the FFT settings (winSize(), hopSize(), fftSize()) held at
// position FFTIndex of the parameter set. Transforms are rebuilt when they change; the ring
// is re-made when the block size changes. Otherwise nothing allocates.

#include "algorithm/STFT.hpp"
#include "client/BufferedProcess.hpp"
#include "client/VeskContext.hpp"
#include "client/VeskTensor.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>

namespace vesk::client {

// The frame sizes in force for a block.
struct StreamingSizes {
  Index windowSize = 0;
  Index hopSize = 0;
  Index fftSize = 0;
};

namespace impl {

// The non-template part of the streaming process: sizes, transforms and block read-out.
class StreamingResynthesis {
public:
  StreamingResynthesis(Index maxFFTSize, Index channelsIn, Index channelsOut);

  // Prepares for a block of n samples with the given frame sizes. Sizes that no frame can be
  // made with (window < 1 or above the maximum FFT size, hop < 1, FFT size < window) produce
  // no frames until valid sizes come back; the ring is still read out.
  StreamingSizes setup(Index windowSize, Index hopSize, Index fftSize, Index n);

  // Runs the frames due in the block that setup prepared, then reads the block out.
  template <typename Callback>
  void processOutput(std::span<const RealVectorView> outputs, VeskContext& context,
                     Callback&& callback) {
    if (outputs.empty()) return;
    if (mValid) {
      auto spectra = mSpectrum.view()(Slice(0, mChannelsOut), Slice(0));
      mBufferedProcess.processOutput(mSizes.windowSize, mSizes.hopSize, context,
                                     [&](RealMatrixView frame) {
                                       callback(spectra);
                                       synthesiseFrame(frame);
                                     });
    }
    readBlock(outputs);
  }

  Index maxFFTSize() const { return mMaxFFTSize; }
  Index channelsOut() const { return mChannelsOut; }
  const StreamingSizes& sizes() const { return mSizes; }
  const BufferedProcess& bufferedProcess() const { return mBufferedProcess; }

private:
  void synthesiseFrame(RealMatrixView frame);
  void readBlock(std::span<const RealVectorView> outputs);

  Index mMaxFFTSize;
  Index mChannelsOut;
  StreamingSizes mSizes;
  bool mWindowChanged = false;
  bool mHopChanged = false;
  bool mFFTChanged = false;
  Index mLastHostSize = -1;
  bool mHostSizeChanged = false;
  bool mValid = false;
  std::optional<algorithm::STFT> mSTFT;
  std::optional<algorithm::ISTFT> mISTFT;
  RealVector mNormWindow;  // STFT window times ISTFT window
  ComplexMatrix mSpectrum; // channelsOut + 1 rows of bins
  RealMatrix mStaging;     // channelsOut + 1 rows of at least max(maxFFTSize, n)
  BufferedProcess mBufferedProcess;
};

} // namespace impl

template <typename ParamSet, std::size_t FFTIndex = 0>
class STFTBufferedProcess {
public:
  STFTBufferedProcess(Index maxFFTSize, Index channelsIn, Index channelsOut)
      : mCore(maxFFTSize, channelsIn, channelsOut) {}

  // Resolves the FFT settings and prepares for a block of n samples.
  StreamingSizes setup(const ParamSet& params, Index n) {
    const auto& fft = params.template get<FFTIndex>();
    return mCore.setup(fft.winSize(), fft.hopSize(), fft.fftSize(), n);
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
    mCore.processOutput(outputs, context, callback);
  }

  const StreamingSizes& sizes() const { return mCore.sizes(); }
  const BufferedProcess& bufferedProcess() const { return mCore.bufferedProcess(); }

private:
  impl::StreamingResynthesis mCore;
};

} // namespace vesk::client
