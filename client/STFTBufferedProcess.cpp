#include "client/STFTBufferedProcess.hpp"

namespace vesk::client::impl {

StreamingResynthesis::StreamingResynthesis(Index maxFFTSize, Index channelsIn, Index channelsOut)
    : mMaxFFTSize(std::max<Index>(maxFFTSize, 1)), mChannelsOut(std::max<Index>(channelsOut, 0)) {
  // The extra output row accumulates the squared windows that normalise the overlap-add.
  mBufferedProcess.maxSize(mMaxFFTSize, mMaxFFTSize, channelsIn, mChannelsOut + 1);
}

StreamingSizes StreamingResynthesis::setup(Index windowSize, Index hopSize, Index fftSize,
                                           Index n) {
  mWindowChanged = windowSize != mSizes.windowSize;
  mHopChanged = hopSize != mSizes.hopSize;
  mFFTChanged = fftSize != mSizes.fftSize;
  mSizes = {windowSize, hopSize, fftSize};

  mHostSizeChanged = n != mLastHostSize;
  if (mHostSizeChanged) {
    mLastHostSize = n;
    mBufferedProcess.setHostBufferSize(n);
  }

  mValid = windowSize >= 1 && windowSize <= mMaxFFTSize && hopSize >= 1 && fftSize >= windowSize;
  if (!mValid) return mSizes;

  // Both transforms hold one size triple; a change of any size means new ones. The ring and
  // the frame time stay, so frames already summed keep sounding.
  const bool changed = mWindowChanged || mHopChanged || mFFTChanged;
  if (changed || !mSTFT) mSTFT.emplace(windowSize, fftSize, hopSize);
  if (changed || !mISTFT) mISTFT.emplace(windowSize, fftSize, hopSize);
  if (changed || mNormWindow.size() != windowSize) {
    mNormWindow.resize(windowSize);
    for (Index i = 0; i < windowSize; ++i)
      mNormWindow(i) = mSTFT->window()(i) * mISTFT->window()(i);
  }

  const Index bins = fftSize / 2 + 1;
  if (mSpectrum.cols() != bins) mSpectrum.resize(mChannelsOut + 1, bins);

  const Index stagingCols = std::max(mMaxFFTSize, n);
  if (mStaging.cols() < stagingCols) mStaging.resize(mChannelsOut + 1, stagingCols);
  return mSizes;
}

void StreamingResynthesis::synthesiseFrame(RealMatrixView frame) {
  for (Index c = 0; c < mChannelsOut; ++c)
    mISTFT->processFrame(mSpectrum.row(c), frame.row(c));
  auto norm = frame.row(mChannelsOut);
  for (Index i = 0; i < mSizes.windowSize; ++i)
    norm(i) = mNormWindow(i);
}

void StreamingResynthesis::readBlock(std::span<const RealVectorView> outputs) {
  // The block size the frames were scheduled for; setup sized the staging rows for it.
  const Index n = mBufferedProcess.hostBufferSize();
  if (mStaging.cols() < n) return;
  auto& sink = mBufferedProcess.sink();
  const Index readCounter = sink.readCounter();
  const Index first = std::min(n, sink.ringLength() - readCounter);
  auto staging = mStaging.view();
  sink.outAndZero(staging, readCounter, first, Slice(0), true);
  sink.outAndZero(staging(Slice(0), Slice(first)), 0, n - first, Slice(0), true);

  const auto gain = mStaging.row(mChannelsOut);
  const Index channels = std::min<Index>(mChannelsOut, static_cast<Index>(outputs.size()));
  for (Index c = 0; c < channels; ++c) {
    auto row = mStaging.row(c);
    for (Index j = 0; j < n; ++j) {
      const double v = row(j);
      if (v == 0.0) continue;
      const double g = gain(j) > 0.0 ? gain(j) : 1.0;
      // A broken spectrum must not reach the host's output.
      row(j) = std::isfinite(v) ? v / g : 0.0;
    }
    const RealVectorView& out = outputs[static_cast<std::size_t>(c)];
    if (out.data() == nullptr) continue;
    const Index count = std::min(out.size(), n);
    for (Index j = 0; j < count; ++j)
      out(j) = row(j);
  }
}

} // namespace vesk::client::impl
