/*
 * Gives clients access to a Pd array's samples by looking the array up by name instead of keeping
 * a pointer to it. A successful acquire() caches the sample pointer and size, which the views and
 * size queries read until release() clears them. Resizing refreshes that cache while it is held,
 * and redraws go through a clock that looks the name up again when it fires.
 */
#include "host/pd/PdBufferAdaptor.hpp"

#include "m_pd.h"

#include <type_traits>

namespace vesk::client {

namespace {

// An array's samples are the float member of each of its words.
static_assert(std::is_same_v<t_float, float>, "Pd's floats are expected to be 32-bit");
static_assert(sizeof(t_word) % sizeof(float) == 0);
// With 8-byte words and 4-byte floats the stride is 2, so frame 3 is float 6.
constexpr Index kWordStride = sizeof(t_word) / sizeof(float);

t_garray* findArray(t_symbol* name) {
  return name ? reinterpret_cast<t_garray*>(pd_findbyclass(name, garray_class)) : nullptr;
}

} // namespace

PdBufferAdaptor::PdBufferAdaptor(t_symbol* name)
    : mName(name), mRedrawClock(clock_new(this, reinterpret_cast<t_method>(&redraw))) {}

PdBufferAdaptor::~PdBufferAdaptor() {
  // Also cancels a pending redraw, which would otherwise run on a destroyed object.
  clock_free(mRedrawClock);
}

bool PdBufferAdaptor::acquire() const {
  bool expected = false;
  // A second acquire() fails at once instead of waiting. Success means only that the lock is held:
  // with a missing or empty array, valid() is still false.
  if (!mHeld.compare_exchange_strong(expected, true, std::memory_order_acquire)) return false;
  lookUp();
  return true;
}

void PdBufferAdaptor::lookUp() const {
  mSamples = nullptr;
  mFrames = 0;
  int size = 0;
  t_word* words = nullptr;
  t_garray* array = findArray(mName);
  if (array && garray_getfloatwords(array, &size, &words) && words && size > 0) {
    mSamples = &words->w_float;
    mFrames = size;
  }
}

void PdBufferAdaptor::release() const {
  mSamples = nullptr;
  mFrames = 0;
  mHeld.store(false, std::memory_order_release);
}

bool PdBufferAdaptor::exists() const {
  return findArray(mName) != nullptr;
}

Result PdBufferAdaptor::resize(Index frames, Index channels, double) {
  // Without a lookup both sizes read 0, so an unheld adaptor goes on to resize.
  if (numFrames() == frames && numChans() == channels) return Result();
  t_garray* array = findArray(mName);
  if (!array) return Result(Result::kError, "Resize on null buffer");
  if (frames < 1 || channels != 1) return Result(Result::kError, "Could not resize ", this);
  garray_resize_long(array, static_cast<long>(frames));
  // Resizing can move the words, so a held pointer must be fetched again.
  if (mHeld.load(std::memory_order_acquire)) lookUp();
  return Result();
}

std::string PdBufferAdaptor::asString() const {
  return mName ? mName->s_name : "";
}

BufferAdaptor::View PdBufferAdaptor::samps(Index) {
  return channelView(mSamples, mFrames, kWordStride, 0);
}

BufferAdaptor::View PdBufferAdaptor::samps(Index offset, Index count, Index) {
  return channelView(mSamples, mFrames, kWordStride, offset, count, 0);
}

BufferAdaptor::ConstView PdBufferAdaptor::samps(Index) const {
  return channelView<const float>(mSamples, mFrames, kWordStride, 0);
}

BufferAdaptor::ConstView PdBufferAdaptor::samps(Index offset, Index count, Index) const {
  return channelView<const float>(mSamples, mFrames, kWordStride, offset, count, 0);
}

BufferAdaptor::FramesView PdBufferAdaptor::allFrames() {
  return FramesView(mSamples, 0, mFrames * kWordStride, {numChans(), mFrames}, {1, kWordStride});
}

BufferAdaptor::ConstFramesView PdBufferAdaptor::allFrames() const {
  return ConstFramesView(mSamples, 0, mFrames * kWordStride, {numChans(), mFrames},
                         {1, kWordStride});
}

double PdBufferAdaptor::sampleRate() const {
  return valid() ? static_cast<double>(sys_getsr()) : 0.0;
}

void PdBufferAdaptor::refresh() {
  // Later calls don't push the clock back, so constant writing still gets redrawn.
  if (mRedrawPending) return;
  mRedrawPending = true;
  clock_delay(mRedrawClock, 50);
}

void PdBufferAdaptor::redraw(PdBufferAdaptor* self) {
  self->mRedrawPending = false;
  if (t_garray* array = findArray(self->mName)) garray_redraw(array);
}

} // namespace vesk::client
