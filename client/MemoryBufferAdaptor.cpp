/*
 * Keeps interleaved float samples behind one atomic flag that works as a non-blocking lock. The
 * size and rate queries go through valid(), so they give 0 unless the flag is held, the buffer
 * exists and it has samples. The sample views take their dimensions from those queries, so access
 * must be acquired before asking for a view and released after its last use.
 */
#include "client/MemoryBufferAdaptor.hpp"

#include <algorithm>
#include <new>
#include <thread>

namespace vesk::client {

MemoryBufferAdaptor::MemoryBufferAdaptor(std::string name, Index frames, Index channels,
                                         double sampleRate, std::vector<float> samples)
    : mName(std::move(name)), mFrames(std::max<Index>(frames, 0)),
      mChannels(std::max<Index>(channels, 0)), mSampleRate(sampleRate),
      mSamples(std::move(samples)) {
  // Negative sizes were raised to 0 above, so the product cannot go negative. With 2 frames of 2
  // channels and 3 samples given, a fourth sample of 0 is added.
  mSamples.resize(static_cast<std::size_t>(mFrames * mChannels), 0.0f);
}

std::shared_ptr<MemoryBufferAdaptor> MemoryBufferAdaptor::create(std::string name, Index frames,
                                                                 Index channels, double sampleRate,
                                                                 std::vector<float> samples) {
  return std::make_shared<MemoryBufferAdaptor>(std::move(name), frames, channels, sampleRate,
                                               std::move(samples));
}

MemoryBufferAdaptor::~MemoryBufferAdaptor() {
  // Taking the flag here keeps the storage alive until the current holder releases it. A thread
  // that still holds access must not destroy the buffer: it would wait for itself.
  while (!acquire())
    std::this_thread::yield();
  release();
}

bool MemoryBufferAdaptor::acquire() const {
  bool expected = false;
  // Not recursive: a second acquire fails even on the holding thread. Acquire order pairs with the
  // store in release(), so a new holder sees the previous holder's writes.
  return mHeld.compare_exchange_strong(expected, true, std::memory_order_acquire,
                                       std::memory_order_relaxed);
}

void MemoryBufferAdaptor::release() const {
  mHeld.store(false, std::memory_order_release);
}

bool MemoryBufferAdaptor::valid() const {
  return isHeld() && exists() && !mSamples.empty();
}

bool MemoryBufferAdaptor::exists() const {
  return mExists.load(std::memory_order_acquire);
}

Result MemoryBufferAdaptor::resize(Index frames, Index channels, double sampleRate) {
  // Compares the visible sizes, which are 0 when valid() is false, so resizing to 0 by 0 then
  // succeeds before existence is checked.
  if (numFrames() == frames && numChans() == channels) return Result();
  if (!exists()) return Result(Result::kError, "Resize on null buffer");
  if (frames < 0 || channels < 0) return Result(Result::kError, "Could not resize ", mName);
  try {
    // Built aside, so a failed allocation leaves the old samples and sizes untouched.
    std::vector<float> resized(static_cast<std::size_t>(frames * channels), 0.0f);
    const Index keepFrames = std::min(frames, mFrames);
    const Index keepChans = std::min(channels, mChannels);
    // Copied sample by sample because the stride changes with the channel count: from 2 to 3
    // channels, frame 1 of channel 0 moves from index 2 to 3.
    for (Index f = 0; f < keepFrames; ++f)
      for (Index c = 0; c < keepChans; ++c)
        resized[static_cast<std::size_t>(f * channels + c)] =
            mSamples[static_cast<std::size_t>(f * mChannels + c)];
    // Views obtained before this point refer to the old storage and must be fetched again.
    mSamples = std::move(resized);
  } catch (const std::bad_alloc&) {
    return Result(Result::kError, "Could not resize ", mName);
  }
  mFrames = frames;
  mChannels = channels;
  mSampleRate = sampleRate;
  return Result();
}

BufferAdaptor::View MemoryBufferAdaptor::samps(Index channel) {
  return channelView(mSamples.data(), numFrames(), numChans(), channel);
}

BufferAdaptor::View MemoryBufferAdaptor::samps(Index offset, Index count, Index channel) {
  return channelView(mSamples.data(), numFrames(), numChans(), offset, count, channel);
}

BufferAdaptor::ConstView MemoryBufferAdaptor::samps(Index channel) const {
  return channelView(mSamples.data(), numFrames(), numChans(), channel);
}

BufferAdaptor::ConstView MemoryBufferAdaptor::samps(Index offset, Index count,
                                                    Index channel) const {
  return channelView(mSamples.data(), numFrames(), numChans(), offset, count, channel);
}

BufferAdaptor::FramesView MemoryBufferAdaptor::allFrames() {
  return framesView(mSamples.data(), numFrames(), numChans());
}

BufferAdaptor::ConstFramesView MemoryBufferAdaptor::allFrames() const {
  return framesView(mSamples.data(), numFrames(), numChans());
}

Index MemoryBufferAdaptor::numFrames() const {
  return valid() ? mFrames : 0;
}

Index MemoryBufferAdaptor::numChans() const {
  return valid() ? mChannels : 0;
}

double MemoryBufferAdaptor::sampleRate() const {
  return valid() ? mSampleRate : 0.0;
}

std::vector<float> MemoryBufferAdaptor::channel(Index channel) const {
  std::vector<float> out;
  // Checks the stored channel count, not numChans(), so this also works without access held.
  if (channel < 0 || channel >= mChannels) return out;
  out.reserve(static_cast<std::size_t>(mFrames));
  for (Index f = 0; f < mFrames; ++f)
    out.push_back(sample(f, channel));
  return out;
}

} // namespace vesk::client
