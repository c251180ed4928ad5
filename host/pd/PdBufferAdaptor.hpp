#pragma once

// A BufferAdaptor over a Pd array, found by its name at every acquire(): the array may be
// created, resized or deleted at any time between two accesses. An array is one channel at
// Pd's sample rate. All calls belong on Pd's thread, where messages and DSP both run; access is
// still an atomic try-lock, as the clients expect.

#include "client/BufferAdaptor.hpp"

#include <atomic>
#include <string>

struct _clock;
struct _symbol;

namespace vesk::client {

class PdBufferAdaptor : public BufferAdaptor {
public:
  explicit PdBufferAdaptor(_symbol* name);
  ~PdBufferAdaptor() override;
  PdBufferAdaptor(const PdBufferAdaptor&) = delete;
  PdBufferAdaptor& operator=(const PdBufferAdaptor&) = delete;

  bool acquire() const override;
  void release() const override;
  bool valid() const override { return mSamples != nullptr; }
  bool exists() const override;
  // One channel only; the sample rate stays Pd's.
  Result resize(Index frames, Index channels, double sampleRate) override;
  std::string asString() const override;

  View samps(Index channel) override;
  View samps(Index offset, Index count, Index channel) override;
  ConstView samps(Index channel) const override;
  ConstView samps(Index offset, Index count, Index channel) const override;
  FramesView allFrames() override;
  ConstFramesView allFrames() const override;

  Index numFrames() const override { return mFrames; }
  Index numChans() const override { return valid() ? 1 : 0; }
  double sampleRate() const override;
  // Redraws the array a little later: blocks write it far more often than a screen shows.
  void refresh() override;

  _symbol* name() const { return mName; }

private:
  static void redraw(PdBufferAdaptor* self);
  // Finds the array and keeps its samples and size (none when it is missing or empty).
  void lookUp() const;

  _symbol* mName;
  _clock* mRedrawClock;
  bool mRedrawPending = false;
  // While held: the array's samples (one float in every word of the array) and its size.
  mutable float* mSamples = nullptr;
  mutable Index mFrames = 0;
  mutable std::atomic<bool> mHeld{false};
};

} // namespace vesk::client
