/*
 * Prepares the storage that processOutput works in; until a host block size is set, no frame falls
 * due.
 */
#include "client/BufferedProcess.hpp"

namespace vesk::client {

void BufferedProcess::maxSize(Index /*maxSamplesIn*/, Index maxSamplesOut, Index /*channelsIn*/,
                              Index channelsOut) {
  mSink.maxSize(maxSamplesOut, channelsOut);
  // A matrix already large enough is kept, since processOutput slices out just the part it needs.
  if (mFrameOut.rows() < mSink.channels() || mFrameOut.cols() < maxSamplesOut)
    mFrameOut.resize(mSink.channels(), maxSamplesOut);
  mFrameTime = 0;
}

void BufferedProcess::setHostBufferSize(Index n) {
  mHostSize = n;
  mSink.setHostBufferSize(n);
}

} // namespace vesk::client
