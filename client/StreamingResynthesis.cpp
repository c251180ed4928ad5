#include "client/StreamingResynthesis.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk::client {

ResynthesisTransforms::ResynthesisTransforms(FrameSizes sizes, Index channels)
    : mSizes(sizes), mChannels(std::max<Index>(channels, 0)) {
  if (!sizes.valid()) return;
  mISTFT.emplace(sizes);
  // Analysis and synthesis use the same window, so the overlap-add sums its squares.
  const auto window = mISTFT->window();
  mNormWindow.resize(sizes.windowSize);
  for (Index i = 0; i < sizes.windowSize; ++i)
    mNormWindow(i) = window(i) * window(i);
  // The steady-state sum of the squared windows at each phase of the hop.
  const Index hop = std::min(sizes.hopSize, sizes.windowSize);
  double peak = 0.0, least = std::numeric_limits<double>::infinity();
  for (Index j = 0; j < hop; ++j) {
    double sum = 0.0;
    for (Index i = j; i < sizes.windowSize; i += sizes.hopSize)
      sum += mNormWindow(i);
    peak = std::max(peak, sum);
    least = std::min(least, sum);
  }
  mGainPeak = peak;
  if (least < kGainFloor * peak) mGainFloor = kGainFloor * peak;
  mSpectrum.resize(mChannels + 1, sizes.bins());
}

void ResynthesisTransforms::synthesise(RealMatrixView frame) {
  for (Index c = 0; c < mChannels; ++c)
    mISTFT->processFrame(mSpectrum.row(c), frame.row(c));
  auto norm = frame.row(mChannels);
  for (Index i = 0; i < mSizes.windowSize; ++i)
    norm(i) = mNormWindow(i);
}

StreamingResynthesis::StreamingResynthesis(Index maxFFTSize, Index channelsIn, Index channelsOut)
    : mMaxFFTSize(std::max<Index>(maxFFTSize, 1)), mChannelsOut(std::max<Index>(channelsOut, 0)) {
  // The extra output row accumulates the squared windows that normalise the overlap-add.
  mBufferedProcess.maxSize(mMaxFFTSize, mMaxFFTSize, channelsIn, mChannelsOut + 1);
}

void StreamingResynthesis::setBlockSize(Index n) {
  if (n == mBlockSize) return;
  mBlockSize = n;
  mBufferedProcess.setHostBufferSize(n);
  mPlayingSizes = {}; // the ring starts empty
  const Index stagingCols = std::max(mMaxFFTSize, n);
  if (mStaging.cols() < stagingCols) mStaging.resize(mChannelsOut + 1, stagingCols);
}

void StreamingResynthesis::readBlock(std::span<const RealVectorView> outputs) {
  // The block size the frames were scheduled for; setBlockSize sized the staging rows for it.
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
      const double floor = j < mRestartSamples ? mRestartFloor : mGainFloor;
      const double g = gain(j) > 0.0 ? std::max(gain(j), floor) : 1.0;
      // A broken spectrum must not reach the host's output.
      row(j) = std::isfinite(v) ? v / g : 0.0;
    }
    const RealVectorView& out = outputs[static_cast<std::size_t>(c)];
    if (out.data() == nullptr) continue;
    const Index count = std::min(out.size(), n);
    for (Index j = 0; j < count; ++j)
      out(j) = row(j);
  }
  mRestartSamples = std::max<Index>(mRestartSamples - n, 0);
}

} // namespace vesk::client
