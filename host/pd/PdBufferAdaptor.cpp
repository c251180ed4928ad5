/*
 * Gives clients access to Pd arrays through names that are looked up again whenever access is
 * taken. A successful acquire() fills the sample pointers and the common frame count, the views
 * and size queries read that shared state, and release() clears it. Views are therefore of use
 * only between the two calls. Redrawing runs apart from this, on a clock that looks the names up
 * itself.
 */
#include "host/pd/PdBufferAdaptor.hpp"

#include "m_pd.h"

#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>

namespace vesk::pd {

using namespace client;

namespace {

// An array's samples are the float member of each of its words.
static_assert(std::is_same_v<t_float, float>, "Pd's floats are expected to be 32-bit");
static_assert(sizeof(t_word) % sizeof(float) == 0);
// Distance in floats between neighbouring samples: with 8-byte words it is 2, so sample 3 lies at
// float 6.
constexpr Index kWordStride = sizeof(t_word) / sizeof(float);

t_garray* findArray(t_symbol* name) {
  return name ? reinterpret_cast<t_garray*>(pd_findbyclass(name, garray_class)) : nullptr;
}

} // namespace

PdBufferAdaptor::PdBufferAdaptor(t_symbol* name) : PdBufferAdaptor(std::vector<t_symbol*>{name}) {}

// An empty list becomes one null name, so index 0 exists in both vectors. mNames is declared
// before mSamples and so is ready when its size is read.
PdBufferAdaptor::PdBufferAdaptor(std::vector<t_symbol*> names)
    : mNames(names.empty() ? std::vector<t_symbol*>{nullptr} : std::move(names)),
      mRedrawClock(clock_new(this, reinterpret_cast<t_method>(&redraw))),
      mSamples(mNames.size(), nullptr) {}

PdBufferAdaptor::~PdBufferAdaptor() {
  // Drops a redraw still waiting, which would otherwise run on a destroyed object.
  clock_free(mRedrawClock);
}

bool PdBufferAdaptor::acquire() const {
  bool expected = false;
  // A second acquire() fails here and leaves the holder's pointers alone. Success says only that
  // the lock was taken; valid() tells whether the arrays were found.
  if (!mHeld.compare_exchange_strong(expected, true, std::memory_order_acquire)) return false;
  lookUp();
  return true;
}

void PdBufferAdaptor::lookUp() const {
  mFrames = 0;
  Index frames = 0;
  for (std::size_t c = 0; c < mNames.size(); ++c) {
    mSamples[c] = nullptr;
    int size = 0;
    t_word* words = nullptr;
    t_garray* array = findArray(mNames[c]);
    // Leaving early keeps mFrames at 0, so one missing or empty array makes the whole source
    // invalid.
    if (!array || !garray_getfloatwords(array, &size, &words) || !words || size < 1) return;
    mSamples[c] = &words->w_float;
    // Arrays of 100 and 80 points give 80 frames.
    frames = c == 0 ? size : std::min<Index>(frames, size);
  }
  mFrames = frames;
}

void PdBufferAdaptor::release() const {
  std::fill(mSamples.begin(), mSamples.end(), nullptr);
  mFrames = 0;
  // Comes last, so that the next holder cannot have its fresh lookup cleared.
  mHeld.store(false, std::memory_order_release);
}

bool PdBufferAdaptor::exists() const {
  return std::all_of(mNames.begin(), mNames.end(),
                     [](t_symbol* name) { return findArray(name) != nullptr; });
}

Result PdBufferAdaptor::resize(Index frames, Index channels, double) {
  if (numFrames() == frames && numChans() == channels) return Result();
  t_garray* array = findArray(mNames[0]);
  if (!array) return Result(Result::kError, "Resize on null buffer");
  if (frames < 1 || channels != 1 || mNames.size() != 1)
    return Result(Result::kError, "Could not resize ", this);
  garray_resize_long(array, static_cast<long>(frames));
  // Resizing can move the array's words, so a holder's pointers and frame count are fetched again.
  if (mHeld.load(std::memory_order_acquire)) lookUp();
  return Result();
}

std::string PdBufferAdaptor::asString() const {
  std::string text;
  for (t_symbol* name : mNames)
    text += (text.empty() ? "" : " ") + std::string(name ? name->s_name : "");
  return text;
}

// A channel out of range is corrected to 0, as for every adaptor.
float* PdBufferAdaptor::channelSamples(Index channel) const {
  return mSamples[channel > 0 && channel < static_cast<Index>(mSamples.size())
                      ? static_cast<std::size_t>(channel)
                      : 0];
}

BufferAdaptor::View PdBufferAdaptor::samps(Index channel) {
  return channelView(channelSamples(channel), mFrames, kWordStride, 0);
}

BufferAdaptor::View PdBufferAdaptor::samps(Index offset, Index count, Index channel) {
  return channelView(channelSamples(channel), mFrames, kWordStride, offset, count, 0);
}

BufferAdaptor::ConstView PdBufferAdaptor::samps(Index channel) const {
  return channelView<const float>(channelSamples(channel), mFrames, kWordStride, 0);
}

BufferAdaptor::ConstView PdBufferAdaptor::samps(Index offset, Index count, Index channel) const {
  return channelView<const float>(channelSamples(channel), mFrames, kWordStride, offset, count, 0);
}

// The arrays lie apart, so the frames of the first alone make one view.
BufferAdaptor::FramesView PdBufferAdaptor::allFrames() {
  return FramesView(mSamples[0], 0, mFrames * kWordStride, {valid() ? 1 : 0, mFrames},
                    {1, kWordStride});
}

BufferAdaptor::ConstFramesView PdBufferAdaptor::allFrames() const {
  return ConstFramesView(mSamples[0], 0, mFrames * kWordStride, {valid() ? 1 : 0, mFrames},
                         {1, kWordStride});
}

double PdBufferAdaptor::sampleRate() const {
  return valid() ? static_cast<double>(sys_getsr()) : 0.0;
}

void PdBufferAdaptor::refresh() {
  // Later calls do not postpone a waiting redraw, so steady writing still shows about every 50 ms.
  if (mRedrawPending) return;
  mRedrawPending = true;
  clock_delay(mRedrawClock, 50);
}

void PdBufferAdaptor::redraw(PdBufferAdaptor* self) {
  self->mRedrawPending = false;
  for (t_symbol* name : self->mNames)
    if (t_garray* array = findArray(name)) garray_redraw(array);
}

} // namespace vesk::pd
