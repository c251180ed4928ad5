#pragma once

// Streaming resynthesis: per host block, a callback supplies the spectrum of every frame that
// falls due, each is inverted (ISTFT), overlap-added into a ring together with its squared
// window, and the block is read out divided by the summed squared windows. Where the frames
// overlap too little for that sum to stay near its peak, the divisor is held to a floor below
// it, so that frames that do not vanish towards their edges (generated phases) cannot be
// amplified without bound.
//
// The state splits by what sizes it:
// - ResynthesisTransforms holds what the frame sizes need (the inverse transform with its FFT
//   plan, the normalising window, the spectra). Made on any thread, ahead of time; the audio
//   thread only moves or swaps it.
// - StreamingResynthesis holds what the host block size needs (the ring and the read-out
//   staging), sized by setBlockSize when signal processing starts.
// Once both are made, processOutput allocates nothing and takes no lock.

#include "algorithm/spectral/STFT.hpp"
#include "client/BufferedProcess.hpp"
#include "client/VeskContext.hpp"
#include "core/FrameSizes.hpp"
#include "core/VeskTensor.hpp"

#include <algorithm>
#include <optional>
#include <span>

namespace vesk::client {

class ResynthesisTransforms {
public:
  // Plays nothing.
  ResynthesisTransforms() = default;
  // For frames of `sizes` on `channels` audio channels. Sizes that no frame can be made with
  // are kept but play nothing. May allocate and plan FFTs: not for the audio thread.
  ResynthesisTransforms(FrameSizes sizes, Index channels);

  bool playable() const { return mISTFT.has_value(); }
  const FrameSizes& sizes() const { return mSizes; }
  Index channels() const { return mChannels; }
  // The peak of the summed squared windows in steady state.
  double gainPeak() const { return mGainPeak; }
  // The least divisor of the normalisation: kGainFloor times gainPeak(), or 0 when the overlap
  // keeps the steady-state sum above that everywhere.
  double gainFloor() const { return mGainFloor; }

  // The floor's fraction of the peak. Any hop up to half the window keeps the steady-state sum
  // at half its peak or more, so the floor leaves those overlaps alone in steady state.
  static constexpr double kGainFloor = 0.25;
  // The same where the stream restarts with generated phases. Lower, because a stream that
  // starts at the usual overlaps (a hop up to a quarter of the window) is sound as it is: the
  // generated phases' first frame is silent, and its squared window alone keeps the sum at a
  // sixth of its peak or more where the first frame that sounds begins.
  static constexpr double kRestartFloor = 0.125;

  // Rows 0 .. channels - 1 take the next frame's spectrum of each channel; rows a callback
  // leaves alone keep the previous frame's.
  ComplexMatrixView spectra() { return mSpectrum.view()(Slice(0, mChannels), Slice(0)); }

  // Inverts each channel's spectrum into its row of `frame` and writes the normalising window
  // (analysis window times synthesis window) into the row after the last channel.
  void synthesise(RealMatrixView frame);

private:
  FrameSizes mSizes;
  Index mChannels = 0;
  std::optional<algorithm::ISTFT> mISTFT;
  RealVector mNormWindow;
  double mGainPeak = 0.0;
  double mGainFloor = 0.0;
  ComplexMatrix mSpectrum; // channels + 1 rows of bins
};

class StreamingResynthesis {
public:
  StreamingResynthesis(Index maxFFTSize, Index channelsIn, Index channelsOut);

  // The bytes the constructor and setBlockSize allocate for a maximum FFT size: the ring, the
  // frame and the staging, each channelsOut + 1 rows of maxFFTSize samples (blocks larger
  // than the maximum add theirs).
  static double bytes(Index maxFFTSize, Index channelsOut) {
    return 3.0 * static_cast<double>(std::max<Index>(channelsOut, 0) + 1) *
           static_cast<double>(std::max<Index>(maxFFTSize, 1)) * sizeof(double);
  }

  // Sizes the ring and the staging for host blocks of n samples. A new size re-makes (and
  // clears) the ring and may allocate; the same size again does nothing.
  void setBlockSize(Index n);

  // What the callback's spectra are made of. Frames of analysed spectra vanish towards their
  // edges as the analysis window does; frames of generated phases do not, and wherever the
  // stream restarts (its first frames, the first after a block-size change cleared the ring,
  // the first of new frame sizes) few frames overlap them, so the summed squared windows there
  // are close to 0. For generated phases the normalisation is then held to the floor of too
  // little overlap until the new frames overlap fully.
  enum class Phases { kAnalysed, kGenerated };

  // Fills the outputs (one view per channel; the first view's length is the block size, which
  // setBlockSize should have prepared). callback(ComplexMatrixView spectra) is called once per
  // frame due in the block and writes row c with the next frame's spectrum of channel c
  // (N/2 + 1 bins of the unnormalised DFT). Transforms that cannot play here (unplayable
  // sizes, a window above the maximum FFT size, another channel count) make no frames; the
  // ring is still read out.
  template <typename Callback>
  void processOutput(ResynthesisTransforms& transforms, std::span<const RealVectorView> outputs,
                     VeskContext& context, Callback&& callback, Phases phases = Phases::kAnalysed) {
    if (outputs.empty()) return;
    setBlockSize(outputs[0].size());
    if (!canPlay(transforms)) {
      mPlayingSizes = {};
    } else {
      if (transforms.sizes() != mPlayingSizes) restart();
      mPlayingSizes = transforms.sizes();
      mGainFloor = transforms.gainFloor();
      mRestartFloor =
          phases == Phases::kGenerated
              ? std::max(mGainFloor, ResynthesisTransforms::kRestartFloor * transforms.gainPeak())
              : mGainFloor;
      auto spectra = transforms.spectra();
      const FrameSizes& sizes = transforms.sizes();
      mBufferedProcess.processOutput(sizes.windowSize, sizes.hopSize, context,
                                     [&](RealMatrixView frame) {
                                       callback(spectra);
                                       transforms.synthesise(frame);
                                     });
    }
    readBlock(outputs);
  }

  bool canPlay(const ResynthesisTransforms& transforms) const {
    return transforms.playable() && transforms.sizes().windowSize <= mMaxFFTSize &&
           transforms.channels() == mChannelsOut;
  }

  Index maxFFTSize() const { return mMaxFFTSize; }
  Index channelsOut() const { return mChannelsOut; }
  const BufferedProcess& bufferedProcess() const { return mBufferedProcess; }

private:
  // The frames from now on overlap no earlier ones until a window has passed.
  void restart() { mRestartSamples = mMaxFFTSize + std::max<Index>(mBlockSize, 0); }
  void readBlock(std::span<const RealVectorView> outputs);

  Index mMaxFFTSize;
  Index mChannelsOut;
  Index mBlockSize = -1;
  double mGainFloor = 0.0;    // of the transforms that made the latest frames
  double mRestartFloor = 0.0; // the same, for a restart
  Index mRestartSamples = 0;  // samples still to be read under the restart floor
  FrameSizes mPlayingSizes;   // of the frames in the ring; none before the first
  RealMatrix mStaging;        // channelsOut + 1 rows of at least max(maxFFTSize, n)
  BufferedProcess mBufferedProcess;
};

} // namespace vesk::client
