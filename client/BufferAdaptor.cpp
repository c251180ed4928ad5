#include "client/BufferAdaptor.hpp"

namespace vesk::client {

std::ostream& operator<<(std::ostream& os, const BufferAdaptor* adaptor) {
  // Only reached with a buffer in hand; an absent one still must not bring the host down.
  return os << (adaptor ? adaptor->asString() : std::string("(no buffer)"));
}

Result bufferRangeCheck(const BufferAdaptor* buffer, Index startFrame, Index& nFrames,
                        Index startChan, Index& nChans) {
  if (!buffer) return Result(Result::kError, "Input buffer not set");

  BufferAdaptor::ReadAccess access(buffer);
  if (!access.acquired() || !buffer->exists())
    return Result(Result::kError, "Input buffer ", buffer, " not found.");
  if (!buffer->valid())
    return Result(Result::kError, "Input buffer ", buffer, " invalid (possibly zero-size?)");

  const Index frames = buffer->numFrames();
  const Index chans = buffer->numChans();
  if (startFrame < 0 || startFrame >= frames)
    return Result(Result::kError, "Input buffer ", buffer, " invalid start frame ", startFrame);
  if (startChan < 0 || startChan >= chans)
    return Result(Result::kError, "Input buffer ", buffer, " invalid start channel ", startChan);

  // A region must end inside the buffer: the counts are compared with what is left after
  // the start, so a caller that trusts the check never reads past the last frame or channel.
  if (nFrames < 0) nFrames = frames - startFrame;
  if (nFrames < 1 || nFrames > frames - startFrame)
    return Result(Result::kError, "Input buffer ", buffer, ": not enough frames");
  if (nChans < 0) nChans = chans - startChan;
  if (nChans < 1 || nChans > chans - startChan)
    return Result(Result::kError, "Input buffer ", buffer, ": not enough channels");

  return Result();
}

} // namespace vesk::client
