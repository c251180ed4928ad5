// vesk-maxhost's WAV files: the header libsndfile writes for the renderer, byte for byte, at
// any rate a source may have.

#include "tools/WavFile.hpp"
#include "tools/PendingFile.hpp"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

using namespace vesk::tools;
namespace fs = std::filesystem;

namespace {

// Reads the whole file in binary mode, so that a comparison sees each byte as it is on disk.
std::string bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TEST(WavWriter, WritesTheRenderersHeaderAtEveryRate) {
  // The process id in the name keeps test runs at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("vesk-wav-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // 1.5 and -2.0 lie beyond full scale, so the comparison covers clipping as well as the header.
  const std::vector<double> samples = {0.5, -0.25, 0.125, 1.5, -2.0, 0.0};
  // The last rates make more bytes a second than 32 bits hold: the field keeps their low bits.
  for (int rate : {8000, 44100, 1000000000, 2147483647}) {
    // A 24-bit sample takes 3 bytes, so 1000000000 Hz makes 3000000000 bytes a second in mono,
    // which 32 bits still hold, but 6000000000 in stereo, of which 1705032704 is left.
    for (int channels : {1, 2}) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) + " channel(s)");
      const fs::path ours = dir / "ours.wav";
      const fs::path theirs = dir / "theirs.wav";
      // The same six samples make 6 frames in mono and 3 in stereo.
      const std::int64_t frames = static_cast<std::int64_t>(samples.size()) / channels;
      {
        PendingFile file(ours.string());
        WavWriter writer(file, channels, rate, frames);
        writer.write(samples.data(), frames);
        writer.checkComplete();
        file.commit();
      }
      SF_INFO info{};
      info.samplerate = rate;
      info.channels = channels;
      info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
      SNDFILE* sound = sf_open(theirs.c_str(), SFM_WRITE, &info);
      ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
      // libsndfile does not clip by default when it converts doubles to integers, and 1.5 and -2.0
      // would then come out differently.
      sf_command(sound, SFC_SET_CLIPPING, nullptr, SF_TRUE);
      sf_writef_double(sound, samples.data(), frames);
      sf_close(sound);
      EXPECT_EQ(bytesOf(ours), bytesOf(theirs));
      const WavSound read = readWavFile(ours.string());
      EXPECT_EQ(read.sampleRate, rate);
      EXPECT_EQ(read.channels, channels);
      EXPECT_EQ(read.frames, frames);
    }
  }
  fs::remove_all(dir);
}
