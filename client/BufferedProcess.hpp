#pragma once

// Frame scheduler for output-only streaming: per host block it asks for every frame that
// falls due in the block, overlap-adds it into a ring at its frame time, and carries the
// frame time over into the next block so that frames stay exactly one hop apart.

#include "client/VeskContext.hpp"
#include "core/VeskSink.hpp"
#include "core/VeskTensor.hpp"

#include <algorithm>

namespace vesk::client {

class BufferedProcess {
public:
  // Sizes the sink and the frame matrix for frames of up to maxSamplesOut samples and clears
  // the ring; the frame time restarts at 0. A channel count of 0 keeps the previous one.
  // Nothing streams in from the input side, so its sizes are accepted and unused.
  void maxSize(Index maxSamplesIn, Index maxSamplesOut, Index channelsIn, Index channelsOut);

  // A new host block size re-makes (and clears) the ring; the frame time is kept.
  void setHostBufferSize(Index n);

  // Produces every frame whose time falls in the current block: frameFunction receives a
  // writable view of channels x frameSize and fills it; the frame is then added to the ring.
  // Frame sizes above the maximum give no frames; hop must be at least 1.
  template <typename FrameFunction>
  void processOutput(Index frameSize, Index hopSize, VeskContext& context,
                     FrameFunction&& frameFunction) {
    if (frameSize < 1 || frameSize > mSink.maxSize() || hopSize < 1) return;
    auto frame = mFrameOut.view()(Slice(0, mSink.channels()), Slice(0, frameSize));
    VeskTask* task = context.task();
    while (mFrameTime < mHostSize) {
      frameFunction(frame);
      mSink.push(frame, mFrameTime);
      if (task != nullptr) {
        if (task->total() > 0 && mHostSize > 0) {
          const double total = static_cast<double>(task->total());
          task->setProgress(static_cast<double>(task->done()) / total +
                            static_cast<double>(std::min(mFrameTime + hopSize, mHostSize)) /
                                (total * static_cast<double>(mHostSize)));
        }
        if (task->cancelled()) break;
      }
      mFrameTime += hopSize;
    }
    if (mFrameTime >= mHostSize) mFrameTime -= mHostSize;
  }

  VeskSink<double>& sink() { return mSink; }
  const VeskSink<double>& sink() const { return mSink; }
  // Start of the next frame, in samples from the start of the current block; while a frame
  // function runs, the time of the frame being made.
  Index frameTime() const { return mFrameTime; }
  Index hostBufferSize() const { return mHostSize; }

private:
  Index mFrameTime = 0;
  Index mHostSize = 0;
  RealMatrix mFrameOut;
  VeskSink<double> mSink;
};

} // namespace vesk::client
