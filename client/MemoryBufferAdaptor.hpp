#pragma once

// A named, resizable, interleaved float buffer in memory that behaves as a host buffer
// does through the BufferAdaptor interface: exclusive non-blocking access, sizes of 0
// while not acquired, a buffer that may stop existing, and a record of every refresh.
// Used by the tests, the command-line renderer and bindings without host buffers.

#include "client/BufferAdaptor.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace vesk::client {

class MemoryBufferAdaptor : public BufferAdaptor {
public:
  // An existing buffer; `samples` is interleaved and is padded with zeros or cut to
  // frames * channels.
  explicit MemoryBufferAdaptor(std::string name, Index frames = 0, Index channels = 1,
                               double sampleRate = 44100.0, std::vector<float> samples = {});

  static std::shared_ptr<MemoryBufferAdaptor> create(std::string name, Index frames = 0,
                                                     Index channels = 1,
                                                     double sampleRate = 44100.0,
                                                     std::vector<float> samples = {});

  // Waits for a holder to finish, as a host buffer's adaptor does, so storage never
  // disappears under a holder.
  ~MemoryBufferAdaptor() override;
  MemoryBufferAdaptor(const MemoryBufferAdaptor&) = delete;
  MemoryBufferAdaptor& operator=(const MemoryBufferAdaptor&) = delete;

  bool acquire() const override;
  void release() const override;
  bool valid() const override;
  bool exists() const override;
  // Meant to be called while holding access. Keeps the samples that still fit.
  Result resize(Index frames, Index channels, double sampleRate) override;
  std::string asString() const override { return mName; }
  View samps(Index channel) override;
  View samps(Index offset, Index count, Index channel) override;
  ConstView samps(Index channel) const override;
  ConstView samps(Index offset, Index count, Index channel) const override;
  FramesView allFrames() override;
  ConstFramesView allFrames() const override;
  Index numFrames() const override;
  Index numChans() const override;
  double sampleRate() const override;
  void refresh() override { mRefreshCount.fetch_add(1, std::memory_order_relaxed); }

  // Owner-side access, outside the acquire/release protocol: for setting a buffer up
  // before it is shared and for inspecting it when no holder is active.
  void setExists(bool exists) { mExists.store(exists, std::memory_order_release); }
  bool isHeld() const { return mHeld.load(std::memory_order_acquire); }
  Index storedFrames() const { return mFrames; }
  Index storedChans() const { return mChannels; }
  double storedSampleRate() const { return mSampleRate; }
  const std::vector<float>& storage() const { return mSamples; }
  std::vector<float>& storage() { return mSamples; }
  float sample(Index frame, Index channel) const {
    return mSamples[static_cast<std::size_t>(frame * mChannels + channel)];
  }
  // One channel as a plain vector.
  std::vector<float> channel(Index channel) const;
  long refreshCount() const { return mRefreshCount.load(std::memory_order_relaxed); }

private:
  std::string mName;
  Index mFrames;
  Index mChannels;
  double mSampleRate;
  std::vector<float> mSamples;
  std::atomic<bool> mExists{true};
  mutable std::atomic<bool> mHeld{false};
  std::atomic<long> mRefreshCount{0};
};

} // namespace vesk::client
