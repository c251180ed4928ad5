#pragma once

// Sound files for the renderer: reading a whole file, choosing the output format from the
// output's extension, and writing that never leaves a partial file behind (the data goes to
// a temporary file beside the target, renamed onto it only when everything was written).

#include "core/VeskTensor.hpp"
#include "tools/ToolError.hpp"

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::client {

struct SoundData {
  Index frames = 0;
  Index channels = 0;
  int sampleRate = 0;
  std::vector<float> samples; // interleaved by frame
};

// Every frame and channel of a file libsndfile reads; failure() when it cannot.
SoundData readSoundFile(const std::string& path);

// The libsndfile format for an output file name, by its extension; usageError() for an
// extension the renderer does not write.
// With floatSamples, the 32-bit float form; usageError() for a format that has none.
int outputFormatFor(const std::string& path, bool floatSamples = false);
std::string supportedOutputFormatsText();

// Refuses an output path that names a directory, or an existing file that could not be
// written (a symbolic link is followed to the file it names); failure() says why.
void checkReplaceable(const std::string& target);

// A file written in place of `target` that becomes `target` on commit() and leaves nothing if
// the object goes away first. A symbolic link is written through to the file it names; a file
// replaced keeps its permissions, and one with other hard links keeps its inode (its contents
// are replaced at commit).
class PendingFile {
public:
  explicit PendingFile(std::string target);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  int fd() const { return mFd; }
  const std::string& target() const { return mTarget; }
  // Flushes the file to its disk: everything that can fail short of putting it in place.
  void finish();
  // Puts the finished file in place of the target and closes it.
  void commit();

private:
  void copyInto(const std::string& destination);

  std::string mTarget;
  std::string mDestination; // the target with a symbolic link followed
  std::string mPattern;     // for mkstemp: a hidden name beside the destination
  std::string mTemporary;   // the temporary's name, once it has one
  int mFd = -1;
  bool mInPlace = false;
  bool mFinished = false;
  bool mCommitted = false;
};

// Refuses a WAV or AIFF output of `frames` frames that its format cannot hold (a usage
// error: AIFF ends at 4 GB) or that is larger than `freeBytes`, the room on its disk. The
// compressed formats pass: their size is not known beforehand.
void checkRoomFor(const std::string& path, int format, Index channels, Index frames,
                  std::uintmax_t freeBytes);

class SoundFileWriter {
public:
  // Refuses, before anything is written, `frames` frames that the format cannot hold or the
  // disk has no room for (checkRoomFor, with the disk's free space).
  SoundFileWriter(const std::string& path, Index channels, int sampleRate, Index frames,
                  bool floatSamples);
  ~SoundFileWriter();
  SoundFileWriter(const SoundFileWriter&) = delete;
  SoundFileWriter& operator=(const SoundFileWriter&) = delete;

  // `frames` frames of interleaved samples in -1 ... 1 (integer formats clip beyond).
  void write(const double* interleaved, Index frames);
  // Completes the file short of putting it in place (see PendingFile), then puts it there.
  void finish();
  void commit();

private:
  // A failed write or close, with the clearest reason at hand.
  ToolError writeFailure(int soundError) const;

  PendingFile mFile;
  int mFormat = 0;
  int mSampleRate = 0;
  Index mChannels = 0;
  SNDFILE* mSound = nullptr;
};

} // namespace vesk::client
