#pragma once

// Short-time Fourier transform of a whole signal (STFT) and the inverse of one frame (ISTFT).
// Both are sized by their FrameSizes (window W, hop H, FFT size N >= W). A spectrum has
// N/2 + 1 bins of the unnormalised DFT of the windowed frame.

#include "algorithm/spectral/FFT.hpp"
#include "algorithm/spectral/WindowFuncs.hpp"
#include "core/FrameSizes.hpp"
#include "core/VeskTensor.hpp"

#include <complex>

namespace vesk::algorithm {

class STFT {
public:
  using Complex = std::complex<double>;

  // Throws std::invalid_argument unless W >= 1, H >= 1 and N >= W, or for an unknown window.
  explicit STFT(FrameSizes sizes,
                WindowFuncs::WindowTypes windowType = WindowFuncs::WindowTypes::Hann);

  // Frames of a signal of n samples: floor((n + H) / H), frame l centred on sample l * H.
  Index numFrames(Index numSamples) const { return sizes().numFrames(numSamples); }

  // Spectrogram of the whole input: output(l, k) = bin k of frame l. The output must have
  // exactly numFrames(n) rows and bins() columns (std::invalid_argument otherwise).
  void process(VeskTensorView<const double, 1> input, ComplexMatrixView output);

  // Frames firstFrame ... firstFrame + output.rows() - 1 of the same spectrogram, so that
  // parts of it can be made apart (std::invalid_argument unless they are frames of the input
  // and the output has bins() columns).
  void process(VeskTensorView<const double, 1> input, Index firstFrame, ComplexMatrixView output);

  // One frame centred on any sample of the input (frame l is centred on l * H), zero outside
  // it, into `output` of bins() values. Allocates nothing.
  void processAt(VeskTensorView<const double, 1> input, Index centre,
                 VeskTensorView<Complex, 1> output);

  Index windowSize() const { return mWindowSize; }
  Index hopSize() const { return mHopSize; }
  Index fftSize() const { return mFFT.size(); }
  FrameSizes sizes() const { return {mWindowSize, mHopSize, mFFT.size()}; }
  Index bins() const { return mBins; }
  VeskTensorView<const double, 1> window() const { return mWindow.view(); }

private:
  Index mWindowSize;
  Index mHopSize;
  Index mBins;
  RealVector mWindow;
  FFT mFFT;
  RealVector mFrame; // the windowed frame being transformed
};

class ISTFT {
public:
  using Complex = std::complex<double>;

  // Throws std::invalid_argument unless W >= 1, H >= 1 and N >= W, or for an unknown window.
  explicit ISTFT(FrameSizes sizes,
                 WindowFuncs::WindowTypes windowType = WindowFuncs::WindowTypes::Hann);

  // One windowed frame from one spectrum of bins() values: the inverse DFT's first W samples,
  // times the synthesis window and 1/N. Writes min(output length, W) samples; allocates nothing.
  // A frame analysed by STFT with the same window comes back as w[i]^2 x[i].
  void processFrame(VeskTensorView<const Complex, 1> spectrum, RealVectorView output);

  Index windowSize() const { return mWindowSize; }
  Index hopSize() const { return mHopSize; }
  Index fftSize() const { return mFFT.size(); }
  FrameSizes sizes() const { return {mWindowSize, mHopSize, mFFT.size()}; }
  Index bins() const { return mFFT.bins(); }
  VeskTensorView<const double, 1> window() const { return mWindow.view(); }

private:
  Index mWindowSize;
  Index mHopSize;
  RealVector mWindow;
  double mScale;
  FFT mFFT;
  RealVector mFrameBuffer;  // N samples of the inverse transform
  RealVector mOutputBuffer; // W samples, windowed and scaled
};

} // namespace vesk::algorithm
