#pragma once

// Sound files for the renderer: reading a whole file, choosing the output format from the
// output's extension, and writing that never leaves a partial file behind (the data goes to
// a pending file, put in place of the target only when everything was written).

#include "core/VeskTensor.hpp"
#include "tools/PendingFile.hpp"
#include "tools/ToolError.hpp"

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::tools {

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

} // namespace vesk::tools
