#pragma once

// WAV files without a sound library, for the plug-in host program, which is also built for
// Windows: reading 8-, 16-, 24- and 32-bit PCM and 32- and 64-bit float files into floats, as
// the renderer reads them, and writing 24-bit PCM byte for byte as the renderer writes it,
// into a PendingFile.

#include "tools/PendingFile.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::tools {

struct WavSound {
  std::int64_t frames = 0;
  int channels = 0;
  int sampleRate = 0;
  std::vector<float> samples; // interleaved by frame
};

// The whole file; std::runtime_error saying why when it is not a WAV file this reads.
WavSound readWavFile(const std::string& path);

class WavWriter {
public:
  // 24-bit PCM, `frames` frames of `channels` channels, into `file` (the header, with the
  // size, is written at once). The file is the caller's to finish and commit.
  WavWriter(PendingFile& file, int channels, int sampleRate, std::int64_t frames);

  // Interleaved samples, full scale at +-1; beyond it they clip.
  void write(const double* interleaved, std::int64_t frames);
  // failure() unless every frame announced was written.
  void checkComplete() const;

private:
  PendingFile& mFile;
  std::vector<unsigned char> mBytes;
  int mChannels = 0;
  std::int64_t mRemaining;
};

// The 24-bit value of a sample, as the renderer's sound library rounds and clips it.
std::int32_t pcm24(double x);

} // namespace vesk::tools
