/*
 * Turns a signal into windowed spectra and single spectra back into windowed frames. Both classes
 * look up their window in the shared table and check their sizes while constructing. Every
 * analysis path ends in processAt, which fills one frame buffer, transforms it and copies the bins
 * out. These buffers are members overwritten by each call, so one object must not be used by two
 * threads at once.
 */
#include "algorithm/spectral/STFT.hpp"

#include <algorithm>
#include <stdexcept>

namespace vesk::algorithm {

namespace {

// Checked before anything is sized by them; returns the window size.
Index checkedWindowSize(FrameSizes sizes) {
  if (!sizes.valid())
    throw std::invalid_argument("STFT sizes need window >= 1, hop >= 1 and FFT size >= window");
  return sizes.windowSize;
}

RealVector makeWindow(WindowFuncs::WindowTypes type, Index length) {
  const auto& table = WindowFuncs::map();
  auto entry = table.find(type);
  if (entry == table.end()) throw std::invalid_argument("unknown window type");
  RealVector w(length); // cleared: windows that write fewer than N samples leave zeros
  entry->second(length, w.view());
  return w;
}

} // namespace

// Members are initialised in declaration order, so the size check inside the mWindow initialiser
// runs before the FFT and the frame buffer are made.
STFT::STFT(FrameSizes sizes, WindowFuncs::WindowTypes windowType)
    : mWindowSize(sizes.windowSize), mHopSize(sizes.hopSize), mBins(sizes.bins()),
      mWindow(makeWindow(windowType, checkedWindowSize(sizes))), mFFT(sizes.fftSize),
      mFrame(sizes.windowSize) {}

void STFT::process(VeskTensorView<const double, 1> input, ComplexMatrixView output) {
  if (output.rows() != numFrames(input.size()) || output.cols() != mBins)
    throw std::invalid_argument("STFT output must have one row per frame and one column per bin");
  process(input, 0, output);
}

void STFT::process(VeskTensorView<const double, 1> input, Index firstFrame,
                   ComplexMatrixView output) {
  const Index n = input.size();
  // Fewer rows than the signal has frames are accepted here, unlike in the overload above, which
  // demands the whole spectrogram.
  if (firstFrame < 0 || firstFrame + output.rows() > numFrames(n) || output.cols() != mBins)
    throw std::invalid_argument("STFT output must hold frames of the input, one column per bin");
  for (Index r = 0; r < output.rows(); ++r)
    processAt(input, (firstFrame + r) * mHopSize, output.row(r));
}

void STFT::processAt(VeskTensorView<const double, 1> input, Index centre,
                     VeskTensorView<Complex, 1> output) {
  // The frame covers input samples centre - W/2 .. centre - W/2 + W - 1.
  const Index n = input.size();
  // With W = 4 and centre 0 the frame covers samples -2 to 1, so its first two values become zero.
  const Index first = centre - mWindowSize / 2;
  for (Index i = 0; i < mWindowSize; ++i) {
    const Index s = first + i;
    mFrame(i) = (s >= 0 && s < n) ? input(s) * mWindow(i) : 0.0;
  }
  auto spectrum = mFFT.process(mFrame.view());
  for (Index k = 0; k < mBins; ++k)
    output(k) = spectrum(k);
}

ISTFT::ISTFT(FrameSizes sizes, WindowFuncs::WindowTypes windowType)
    : mWindowSize(sizes.windowSize), mHopSize(sizes.hopSize),
      mWindow(makeWindow(windowType, checkedWindowSize(sizes))),
      mScale(1.0 / static_cast<double>(sizes.fftSize)), mFFT(sizes.fftSize),
      mFrameBuffer(sizes.fftSize), mOutputBuffer(sizes.windowSize) {}

// Frames are not summed across calls, so any overlap-add is left to the caller. If the output is
// longer than W, its tail keeps its old values.
void ISTFT::processFrame(VeskTensorView<const Complex, 1> spectrum, RealVectorView output) {
  mFFT.inverse(spectrum, mFrameBuffer.view());
  for (Index i = 0; i < mWindowSize; ++i)
    mOutputBuffer(i) = mFrameBuffer(i) * mWindow(i) * mScale;
  const Index count = std::min(output.size(), mWindowSize);
  for (Index i = 0; i < count; ++i)
    output(i) = mOutputBuffer(i);
}

} // namespace vesk::algorithm
