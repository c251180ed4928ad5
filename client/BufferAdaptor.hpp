#pragma once

// The interface through which clients read and write named sample buffers that belong to
// the host. Samples are 32-bit floats interleaved by frame: (frame f, channel c) lies at
// f * numChans() + c. Access is exclusive and never waits: acquire() either takes the
// buffer at once or reports that another holder has it.

#include "client/Result.hpp"
#include "core/VeskTensor.hpp"

#include <ostream>
#include <string>

namespace vesk::client {

class BufferAdaptor {
public:
  using View = VeskTensorView<float, 1>;
  using ConstView = VeskTensorView<const float, 1>;
  using FramesView = VeskTensorView<float, 2>;
  using ConstFramesView = VeskTensorView<const float, 2>;

  // Scoped read access: releases on destruction only what it actually acquired.
  class ReadAccess {
  public:
    explicit ReadAccess(const BufferAdaptor* adaptor)
        : mAdaptor(adaptor && adaptor->acquire() ? adaptor : nullptr) {}
    ~ReadAccess() {
      if (mAdaptor) mAdaptor->release();
    }
    ReadAccess(const ReadAccess&) = delete;
    ReadAccess& operator=(const ReadAccess&) = delete;

    bool acquired() const { return mAdaptor != nullptr; }
    explicit operator bool() const { return acquired(); }

  private:
    const BufferAdaptor* mAdaptor;
  };

  // Scoped write access: on destruction tells the host the contents changed (whenever an
  // adaptor was given, acquired or not), then releases as ReadAccess does.
  class Access : public ReadAccess {
  public:
    explicit Access(BufferAdaptor* adaptor) : ReadAccess(adaptor), mTarget(adaptor) {}
    ~Access() {
      if (mTarget) mTarget->refresh();
    }

  private:
    BufferAdaptor* mTarget;
  };

  virtual ~BufferAdaptor() = default;

  virtual bool acquire() const = 0;
  virtual void release() const = 0;
  virtual bool valid() const = 0;
  virtual bool exists() const = 0;
  virtual Result resize(Index frames, Index channels, double sampleRate) = 0;
  virtual std::string asString() const = 0;
  // One channel over all frames; the channel must be below numChans().
  virtual View samps(Index channel) = 0;
  // Part of one channel; out-of-range offset, count and channel are corrected.
  virtual View samps(Index offset, Index count, Index channel) = 0;
  virtual ConstView samps(Index channel) const = 0;
  virtual ConstView samps(Index offset, Index count, Index channel) const = 0;
  // The whole buffer indexed (channel, frame).
  virtual FramesView allFrames() = 0;
  virtual ConstFramesView allFrames() const = 0;
  // All three are 0 while valid() is false.
  virtual Index numFrames() const = 0;
  virtual Index numChans() const = 0;
  virtual double sampleRate() const = 0;
  virtual void refresh() = 0;

protected:
  // The views every implementation hands out, over interleaved storage of the given
  // dimensions (data may be null when frames or channels are 0).
  template <typename T>
  static VeskTensorView<T, 1> channelView(T* data, Index frames, Index channels, Index channel) {
    return VeskTensorView<T, 1>::strided(data, channel, frames, channels);
  }

  template <typename T>
  static VeskTensorView<T, 1> channelView(T* data, Index frames, Index channels, Index offset,
                                          Index count, Index channel) {
    if (offset < 0 || offset >= frames) offset = 0;
    if (count < 0 || count > frames || offset + count > frames) count = frames - offset;
    if (channel < 0 || channel >= channels) channel = 0;
    return VeskTensorView<T, 1>::strided(data, offset * channels + channel, count, channels);
  }

  template <typename T>
  static VeskTensorView<T, 2> framesView(T* data, Index frames, Index channels) {
    return VeskTensorView<T, 2>(data, 0, frames * channels, {channels, frames}, {1, channels});
  }
};

// Writes the adaptor's asString(), the buffer's name in every message about it.
std::ostream& operator<<(std::ostream& os, const BufferAdaptor* adaptor);

// Validates a region of a read buffer. A negative count means "to the end" and is
// replaced by the resolved count. The buffer's access is held only during the check.
Result bufferRangeCheck(const BufferAdaptor* buffer, Index startFrame, Index& nFrames,
                        Index startChan, Index& nChans);

} // namespace vesk::client
