#pragma once

// A BufferAdaptor over Pd arrays, found by their names at every acquire(): an array may be
// created, resized or deleted at any time between two accesses. An array is one channel at
// Pd's sample rate; a source of several channels is several arrays, as soundfiler reads a
// file into, and as long as the shortest of them. All calls belong on Pd's thread, where messages
// and DSP both run; access is still an atomic try-lock, as the clients expect.

#include "client/BufferAdaptor.hpp"

#include <atomic>
#include <string>
#include <vector>

struct _clock;
struct _symbol;

namespace vesk::pd {

using namespace client;

class PdBufferAdaptor : public BufferAdaptor {
public:
  explicit PdBufferAdaptor(_symbol* name);
  // Channel c is the array names[c].
  explicit PdBufferAdaptor(std::vector<_symbol*> names);
  ~PdBufferAdaptor() override;
  PdBufferAdaptor(const PdBufferAdaptor&) = delete;
  PdBufferAdaptor& operator=(const PdBufferAdaptor&) = delete;

  bool acquire() const override;
  void release() const override;
  bool valid() const override { return mFrames > 0; }
  bool exists() const override;
  // One array only; the sample rate stays Pd's.
  Result resize(Index frames, Index channels, double sampleRate) override;
  std::string asString() const override;

  View samps(Index channel) override;
  View samps(Index offset, Index count, Index channel) override;
  ConstView samps(Index channel) const override;
  ConstView samps(Index offset, Index count, Index channel) const override;
  FramesView allFrames() override;
  ConstFramesView allFrames() const override;

  Index numFrames() const override { return mFrames; }
  Index numChans() const override { return valid() ? static_cast<Index>(mNames.size()) : 0; }
  double sampleRate() const override;
  // Redraws the array a little later: blocks write it far more often than a screen shows.
  void refresh() override;

  _symbol* name() const { return mNames[0]; }
  const std::vector<_symbol*>& names() const { return mNames; }

private:
  static void redraw(PdBufferAdaptor* self);
  float* channelSamples(Index channel) const;
  // Finds the arrays and keeps their samples and the shortest one's size (none when one is
  // missing or empty).
  void lookUp() const;

  std::vector<_symbol*> mNames; // at least one
  _clock* mRedrawClock;
  bool mRedrawPending = false;
  // While held: each array's samples (one float in every word of the array) and their size.
  mutable std::vector<float*> mSamples; // one per name, sized when made
  mutable Index mFrames = 0;
  mutable std::atomic<bool> mHeld{false};
};

} // namespace vesk::pd
