#pragma once

// A BufferAdaptor over a named buffer~ of the host. It follows the name through a host buffer
// reference, so the buffer may be created, replaced or freed at any time. Access is an atomic
// try-lock: acquire() never waits; only the destructor waits for a holder to finish.

#include "client/BufferAdaptor.hpp"

#include "host/max/MaxApi.hpp"

#include <atomic>
#include <cstdint>
#include <string>

namespace vesk::max {

using namespace client;

class MaxBufferAdaptor : public BufferAdaptor {
public:
  // `owner` receives the buffer's notifications (and passes them on through notify()).
  MaxBufferAdaptor(t_object* owner, t_symbol* name);
  ~MaxBufferAdaptor() override;
  MaxBufferAdaptor(const MaxBufferAdaptor&) = delete;
  MaxBufferAdaptor& operator=(const MaxBufferAdaptor&) = delete;

  bool acquire() const override;
  void release() const override;
  bool valid() const override { return mSamples != nullptr; }
  bool exists() const override { return buffer_ref_exists(mReference) != 0; }
  Result resize(Index frames, Index channels, double sampleRate) override;
  std::string asString() const override { return mName->s_name; }

  View samps(Index channel) override;
  View samps(Index offset, Index count, Index channel) override;
  ConstView samps(Index channel) const override;
  ConstView samps(Index offset, Index count, Index channel) const override;
  FramesView allFrames() override;
  ConstFramesView allFrames() const override;

  Index numFrames() const override;
  Index numChans() const override;
  double sampleRate() const override;
  void refresh() override;

  t_symbol* name() const { return mName; }
  // Hands a notification `owner` received on to the reference of every adaptor it owns, as the
  // host asks: each reference tells for itself whether it concerns its buffer (one that
  // appears, goes or is replaced, or has changed). Callable from any thread; waits for nothing
  // but other calls of this and the adaptors' construction and destruction.
  static void notifyAll(t_object* owner, t_symbol* s, t_symbol* msg, void* sender, void* data);

private:
  void lock() const;
  void unlock() const;

  t_object* mOwner;
  t_symbol* mName;
  t_buffer_ref* mReference;
  // Held only while access is: the locked storage, the buffer object it belongs to (so that a
  // buffer replaced under the same name meanwhile is unlocked, not its successor) and the
  // storage's size when it was locked.
  mutable float* mSamples = nullptr;
  mutable t_buffer_obj* mLocked = nullptr;
  mutable Index mFrames = 0;
  mutable Index mChannels = 0;
  mutable std::atomic<std::uint8_t> mAccess{0};
};

} // namespace vesk::max
