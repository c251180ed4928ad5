// The renderer's sound file writer: the form a WAV takes by its size, read back by
// libsndfile, and the refusal of outputs that their format or their disk cannot hold.

#include "tools/SoundFile.hpp"
#include "tools/ToolError.hpp"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace vesk;
using vesk::tools::SoundFileWriter;
namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kGiB = std::uintmax_t{1} << 30;

class SoundFileWriting : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vesk-sound-file-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    mDir = pattern;
  }
  void TearDown() override { fs::remove_all(mDir); }

  fs::path mDir;
};

// The first four bytes: the container's own name for itself.
std::string containerTag(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string tag(4, '\0');
  in.read(tag.data(), 4);
  return tag;
}

struct SoundCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using OpenSound = std::unique_ptr<SNDFILE, SoundCloser>;

// Every sample exact in 32-bit float, and no two neighbours alike.
double patternAt(Index i) {
  return static_cast<double>(i % 8191 - 4095) / 4096.0;
}

} // namespace

TEST_F(SoundFileWriting, ASmallWavStaysPlainRiff) {
  constexpr Index kFrames = 1000;
  std::vector<double> stereo(2 * kFrames);
  for (std::size_t i = 0; i < stereo.size(); ++i)
    stereo[i] = patternAt(static_cast<Index>(i)) / 2;
  const fs::path path = mDir / "small.wav";
  SoundFileWriter writer(path.string(), 2, 48000, kFrames, false);
  writer.write(stereo.data(), kFrames);
  writer.commit();

  EXPECT_EQ(containerTag(path), "RIFF");
  SF_INFO info{};
  OpenSound sound(sf_open(path.c_str(), SFM_READ, &info));
  ASSERT_TRUE(sound) << sf_strerror(nullptr);
  EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
  EXPECT_EQ(info.frames, kFrames);
}

// Writes a little more than 4 GiB to the temporary directory's disk (for a moment only).
TEST_F(SoundFileWriting, AWavBeyond4GiBIsRF64AndReadsBackWhole) {
  // Float samples, one channel: 4 bytes a frame, so the data passes 2^32 bytes at frame 2^30.
  constexpr Index kMark = Index{1} << 30;
  constexpr Index kFrames = kMark + 12345;
  constexpr std::uintmax_t kBytes = 4 * static_cast<std::uintmax_t>(kFrames);
  const std::uintmax_t room = fs::space(mDir).available;
  if (room < kBytes + kGiB)
    GTEST_SKIP() << "a WAV beyond 4 GiB needs 5 GiB free in " << mDir << ", which has "
                 << room / kGiB << " GiB";

  // Blocks as large as a render's largest, all alike: only the writer does any work.
  constexpr Index kBlock = Index{1} << 20;
  std::vector<double> block(kBlock);
  for (Index i = 0; i < kBlock; ++i)
    block[static_cast<std::size_t>(i)] = patternAt(i);
  const fs::path path = mDir / "large.wav";
  {
    SoundFileWriter writer(path.string(), 1, 48000, kFrames, true);
    for (Index done = 0; done < kFrames; done += kBlock)
      writer.write(block.data(), std::min(kBlock, kFrames - done));
    writer.commit();
  }

  EXPECT_GT(fs::file_size(path), kBytes);
  EXPECT_EQ(containerTag(path), "RF64");
  SF_INFO info{};
  OpenSound sound(sf_open(path.c_str(), SFM_READ, &info));
  ASSERT_TRUE(sound) << sf_strerror(nullptr);
  EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
  EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
  EXPECT_EQ(info.frames, kFrames);
  // Where the data passes 4 GiB, and the last frames.
  for (const Index start : {kMark - 2048, kFrames - 4096}) {
    std::vector<double> read(4096);
    ASSERT_EQ(sf_seek(sound.get(), start, SEEK_SET), start);
    ASSERT_EQ(sf_readf_double(sound.get(), read.data(), 4096), 4096) << "at frame " << start;
    for (Index i = 0; i < 4096; ++i)
      ASSERT_EQ(read[static_cast<std::size_t>(i)], patternAt((start + i) % kBlock))
          << "frame " << start + i;
  }
  sound.reset();
  fs::remove(path);
}

TEST(CheckRoomFor, RefusesWhatTheFormatOrTheFreeSpaceCannotHold) {
  constexpr std::uintmax_t kMiB = std::uintmax_t{1} << 20;
  constexpr std::uintmax_t kEndless = std::numeric_limits<std::uintmax_t>::max();
  constexpr int kWav = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
  constexpr int kAiff = SF_FORMAT_AIFF | SF_FORMAT_PCM_24;
  const struct {
    const char* path;
    int format;
    Index channels;
    Index frames;
    std::uintmax_t freeBytes;
    int status; // 0 when accepted
    const char* message;
  } cases[] = {
      // 3 bytes a sample, 4 for float.
      {"o.wav", kWav, 2, 1000000, 6 * kMiB, 0, ""},
      {"o.wav", kWav, 2, 1000000, 5 * kMiB, 1,
       "cannot write 'o.wav': it needs 6 MB, 5 MB are free on its disk"},
      {"o.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 1000000, 6 * kMiB, 1,
       "cannot write 'o.wav': it needs 8 MB, 6 MB are free on its disk"},
      {"o.aif", kAiff, 1, 1000000, 2 * kMiB, 1,
       "cannot write 'o.aif': it needs 3 MB, 2 MB are free on its disk"},
      {"o.wav", kWav, 1, 1000000, 0, 1, "it needs 3 MB, 0 MB are free"},
      // The compressed formats' size is not known beforehand.
      {"o.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, 1000000000, 0, 0, ""},
      {"o.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 1000000000, 0, 0, ""},
      // AIFF ends at 4 GB however much room there is; WAV goes on as RF64.
      {"o.aif", kAiff, 2, 1000000000, kEndless, 2,
       "cannot write 'o.aif': 1000000000 samples make 5.6 GB, more than an AIFF file holds (4 "
       "GB); use .wav"},
      {"o.aif", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 1, 1100000000, kEndless, 2,
       "1100000000 samples make 4.1 GB, more than an AIFF file holds"},
      {"o.aif", kAiff, 1, 1100000000, kEndless, 0, ""},
      {"o.wav", kWav, 2, 1000000000, kEndless, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path << ", " << c.channels << " x " << c.frames
                                    << " samples, " << c.freeBytes << " bytes free");
    try {
      tools::checkRoomFor(c.path, c.format, c.channels, c.frames, c.freeBytes);
      EXPECT_EQ(c.status, 0) << "accepted, but expected: " << c.message;
    } catch (const tools::ToolError& e) {
      EXPECT_EQ(e.exitStatus(), c.status) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << "expected \"" << c.message << "\", got: " << e.what();
    }
  }
}
