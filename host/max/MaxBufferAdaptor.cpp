#include "host/max/MaxBufferAdaptor.hpp"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace vesk::max {

using namespace client;

namespace {

// Every adaptor alive, so that an owner's notifications reach all of its references: those of
// the parameters in use, of the snapshot "reset" restores, and of any an analysis still holds.
// Its lock is held only to add, remove or notify, never while waiting for anything else.
struct LiveAdaptors {
  std::mutex lock;
  std::vector<const MaxBufferAdaptor*> adaptors;
};

// Never destroyed: adaptors that outlive the plug-in's static objects at exit still find it.
LiveAdaptors& liveAdaptors() {
  static LiveAdaptors* live = new LiveAdaptors;
  return *live;
}

} // namespace

MaxBufferAdaptor::MaxBufferAdaptor(t_object* owner, t_symbol* name)
    : mOwner(owner), mName(name ? name : gensym("")), mReference(buffer_ref_new(owner, mName)) {
  std::lock_guard<std::mutex> guard(liveAdaptors().lock);
  try {
    liveAdaptors().adaptors.push_back(this);
  } catch (...) {
    object_free(mReference);
    throw;
  }
}

MaxBufferAdaptor::~MaxBufferAdaptor() {
  {
    std::lock_guard<std::mutex> guard(liveAdaptors().lock);
    auto& adaptors = liveAdaptors().adaptors;
    adaptors.erase(std::find(adaptors.begin(), adaptors.end(), this));
  }
  std::uint8_t expected = 0;
  while (!mAccess.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
    expected = 0;
    std::this_thread::yield();
  }
  release();
  object_free(mReference);
}

bool MaxBufferAdaptor::acquire() const {
  std::uint8_t expected = 0;
  if (!mAccess.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return false;
  lock();
  return true;
}

void MaxBufferAdaptor::release() const {
  unlock();
  mAccess.store(0, std::memory_order_release);
}

void MaxBufferAdaptor::lock() const {
  if (t_buffer_obj* buffer = buffer_ref_getobject(mReference)) {
    mSamples = buffer_locksamples(buffer);
    mLocked = mSamples ? buffer : nullptr;
    // Locked storage is never re-allocated, but a buffer freed meanwhile reports no frames
    // while its storage stays until released: views keep to the size that was locked.
    mFrames = mSamples ? static_cast<Index>(buffer_getframecount(buffer)) : 0;
    mChannels = mSamples ? static_cast<Index>(buffer_getchannelcount(buffer)) : 0;
  }
}

void MaxBufferAdaptor::unlock() const {
  if (mSamples) buffer_unlocksamples(mLocked);
  mSamples = nullptr;
  mLocked = nullptr;
  mFrames = 0;
  mChannels = 0;
}

Index MaxBufferAdaptor::numFrames() const {
  return valid() ? mFrames : 0;
}

Index MaxBufferAdaptor::numChans() const {
  return valid() ? mChannels : 0;
}

double MaxBufferAdaptor::sampleRate() const {
  return valid() ? buffer_getsamplerate(mLocked) : 0.0;
}

BufferAdaptor::View MaxBufferAdaptor::samps(Index channel) {
  return channelView(mSamples, numFrames(), numChans(), channel);
}

BufferAdaptor::View MaxBufferAdaptor::samps(Index offset, Index count, Index channel) {
  return channelView(mSamples, numFrames(), numChans(), offset, count, channel);
}

BufferAdaptor::ConstView MaxBufferAdaptor::samps(Index channel) const {
  return channelView<const float>(mSamples, numFrames(), numChans(), channel);
}

BufferAdaptor::ConstView MaxBufferAdaptor::samps(Index offset, Index count, Index channel) const {
  return channelView<const float>(mSamples, numFrames(), numChans(), offset, count, channel);
}

BufferAdaptor::FramesView MaxBufferAdaptor::allFrames() {
  return framesView(mSamples, numFrames(), numChans());
}

BufferAdaptor::ConstFramesView MaxBufferAdaptor::allFrames() const {
  return framesView<const float>(mSamples, numFrames(), numChans());
}

void MaxBufferAdaptor::refresh() {
  if (t_buffer_obj* buffer = buffer_ref_getobject(mReference)) buffer_setdirty(buffer);
}

void MaxBufferAdaptor::notifyAll(t_object* owner, t_symbol* s, t_symbol* msg, void* sender,
                                 void* data) {
  std::lock_guard<std::mutex> guard(liveAdaptors().lock);
  for (const MaxBufferAdaptor* adaptor : liveAdaptors().adaptors)
    if (adaptor->mOwner == owner) buffer_ref_notify(adaptor->mReference, s, msg, sender, data);
}

Result MaxBufferAdaptor::resize(Index frames, Index channels, double sampleRate) {
  if (numFrames() == frames && numChans() == channels) return OK();
  t_buffer_obj* buffer = buffer_ref_getobject(mReference);
  if (!buffer) return Error("Resize on null buffer");

  if (!systhread_ismainthread()) {
    // Storage is re-allocated on the main thread only: here a large enough buffer is accepted.
    if (numChans() < channels)
      return Result(Result::kError,
                    "Can't resize buffers outside main thread. Not enough channels in ", this,
                    ": has ", numChans(), " need ", channels);
    if (numFrames() < frames)
      return Result(Result::kError,
                    "Can't resize buffers outside main thread. Not enough frames in ", this,
                    ": has ", numFrames(), " need ", frames);
    if (!(this->sampleRate() == sampleRate)) {
      t_atom rate;
      atom_setfloat(&rate, sampleRate);
      object_method_typed(buffer, gensym("sr"), 1, &rate, nullptr);
      object_method_typed(buffer, gensym("dirty"), 0, nullptr, nullptr);
    }
    return OK();
  }

  // The host refuses to re-allocate locked storage.
  const bool holding = mAccess.load(std::memory_order_relaxed) != 0;
  unlock();
  t_atom size[2];
  atom_setlong(&size[0], static_cast<t_atom_long>(frames));
  atom_setlong(&size[1], static_cast<t_atom_long>(channels));
  object_method_typed(buffer, gensym("sizeinsamps"), 2, size, nullptr);
  t_atom rate;
  atom_setfloat(&rate, sampleRate);
  object_method_typed(buffer, gensym("sr"), 1, &rate, nullptr);
  buffer_setdirty(buffer);

  // Lock again so that the holder keeps working with whatever size the buffer has now.
  if (holding) lock();
  // The buffer's own counts: a buffer resized to 0 frames has no storage to lock, yet it has
  // the size asked for.
  buffer = buffer_ref_getobject(mReference);
  const Index nowFrames = buffer ? static_cast<Index>(buffer_getframecount(buffer)) : 0;
  const Index nowChannels = buffer ? static_cast<Index>(buffer_getchannelcount(buffer)) : 0;
  if (nowFrames != frames || nowChannels != channels)
    return Result(Result::kError, "Could not resize ", this);
  return OK();
}

} // namespace vesk::max
