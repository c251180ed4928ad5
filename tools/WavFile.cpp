/*
 * Reads a WAV file into interleaved float samples, and writes 24-bit PCM WAV from doubles through
 * a pending file. Reading loads the whole file, walks its chunks until the data chunk, checks the
 * format fields against each other, and only then decodes sample by sample. Writing puts the
 * complete header out first, from the frame count given to the constructor, so the calls to write
 * must add up to exactly that count. The completeness check belongs after the last write and
 * compares the two. Multi-byte values are assembled and split byte by byte, low byte first,
 * whatever the machine's own order.
 */
#include "tools/WavFile.hpp"

#include "tools/ToolError.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>

namespace vesk::tools {

namespace {

std::uint32_t le16(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}
std::uint32_t le32(const unsigned char* p) {
  return le16(p) | le16(p + 2) << 16;
}

void put16(std::vector<unsigned char>& out, std::uint32_t v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
}
void put32(std::vector<unsigned char>& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

std::runtime_error unreadable(const std::string& path, const std::string& why) {
  return std::runtime_error("cannot read '" + path + "' as a WAV file: " + why);
}

constexpr int kPcm = 1;
constexpr int kFloat = 3;
constexpr int kExtensible = 0xFFFE;

// One sample of the file's encoding as a float, scaled as the renderer's library scales it.
float sampleAt(const unsigned char* p, int format, int bits) {
  if (format == kFloat) {
    if (bits == 32) {
      const std::uint32_t u = le32(p);
      // The bits are copied with memcpy because reading an integer through a float pointer would
      // break the aliasing rules.
      float f;
      std::memcpy(&f, &u, sizeof f);
      return f;
    }
    const std::uint64_t u =
        static_cast<std::uint64_t>(le32(p)) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
    double d;
    std::memcpy(&d, &u, sizeof d);
    return static_cast<float>(d);
  }
  switch (bits) {
  case 8:
    // 8-bit WAV samples are unsigned with silence at 128: 0 gives -1.0, 128 gives 0.0 and 255
    // gives about 0.992.
    return static_cast<float>(static_cast<int>(p[0]) - 128) / 128.0f;
  case 16:
    return static_cast<float>(static_cast<std::int16_t>(le16(p))) / 32768.0f;
  case 24: {
    // The three bytes go into the top of a 32-bit word so that the signed shift down extends the
    // sign: FF FF FF becomes 0xFFFFFF00, which is -256, and then -1.
    const std::uint32_t high = le16(p) << 8 | static_cast<std::uint32_t>(p[2]) << 24;
    return static_cast<float>(static_cast<std::int32_t>(high) >> 8) / 8388608.0f;
  }
  default:
    return static_cast<float>(static_cast<std::int32_t>(le32(p))) / 2147483648.0f;
  }
}

} // namespace

WavSound readWavFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open '" + path + "'");
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    throw unreadable(path, "no RIFF/WAVE header");

  int format = 0, channels = 0, rate = 0, bits = 0, blockAlign = 0;
  const unsigned char* data = nullptr;
  std::size_t dataSize = 0;
  // Starts after the 12-byte RIFF header. The condition guarantees a whole 8-byte chunk header, so
  // the subtraction for `room` cannot wrap below zero.
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const unsigned char* chunk = bytes.data() + at;
    const std::size_t size = le32(chunk + 4);
    const std::size_t room = bytes.size() - at - 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16 || size > room) throw unreadable(path, "a short format chunk");
      format = static_cast<int>(le16(chunk + 8));
      channels = static_cast<int>(le16(chunk + 10));
      rate = static_cast<int>(le32(chunk + 12));
      blockAlign = static_cast<int>(le16(chunk + 20));
      bits = static_cast<int>(le16(chunk + 22));
      // The extensible form keeps the real encoding in the first two bytes of its subformat field,
      // 24 bytes into the chunk body, hence the need for at least 26.
      if (format == kExtensible && size >= 26) format = static_cast<int>(le16(chunk + 32));
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      data = chunk + 8;
      dataSize = std::min(size, room); // a file cut short keeps its whole frames
      // Nothing after the samples is looked at, so a format chunk must come before the data chunk;
      // otherwise `format` is still 0 and the file is refused below.
      break;
    }
    // Chunks are padded to an even length that their size leaves out: a size of 5 advances by 8 +
    // 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  if (!data || format == 0) throw unreadable(path, "no format or data chunk");
  const bool pcm = format == kPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  const bool real = format == kFloat && (bits == 32 || bits == 64);
  if (!pcm && !real)
    throw unreadable(path, "encoding " + std::to_string(format) + " with " + std::to_string(bits) +
                               " bits is not PCM or float");
  // This also protects the code below: the frame size is then nonzero for the division, and the
  // sample loop stays inside the data. A rate too large for an int turns negative and is refused
  // here.
  if (channels < 1 || rate < 1 || blockAlign != channels * (bits / 8))
    throw unreadable(path, "inconsistent channel count, rate or frame size");

  WavSound sound;
  sound.channels = channels;
  sound.sampleRate = rate;
  // Integer division drops an incomplete last frame: 10 bytes at 4 a frame give 2 frames.
  sound.frames = static_cast<std::int64_t>(dataSize / static_cast<std::size_t>(blockAlign));
  const std::size_t count = static_cast<std::size_t>(sound.frames) * channels;
  sound.samples.resize(count);
  const int step = bits / 8;
  for (std::size_t i = 0; i < count; ++i)
    sound.samples[i] = sampleAt(data + i * static_cast<std::size_t>(step), format, bits);
  return sound;
}

// Scales to 32 bits, clamps, rounds, then drops the low 8 bits: 0.5 becomes 1073741824 and then
// 4194304. Clamping comes first because lrint's result must fit the 32-bit cast.
std::int32_t pcm24(double x) {
  const double scaled = x * 2147483648.0;
  if (scaled >= 2147483647.0) return 0x7FFFFF;
  if (scaled <= -2147483648.0) return -0x800000;
  return static_cast<std::int32_t>(std::lrint(scaled)) >> 8;
}

WavWriter::WavWriter(PendingFile& file, int channels, int sampleRate, std::int64_t frames)
    : mFile(file), mChannels(channels), mRemaining(frames) {
  const std::int64_t frameBytes = std::int64_t{channels} * 3;
  const std::int64_t dataBytes = frames * frameBytes;
  // The RIFF size field counts the 36 header bytes that follow it as well as the data, so both
  // together must fit in 32 bits.
  if (dataBytes > std::numeric_limits<std::uint32_t>::max() - 36)
    throw failure("cannot write " + inQuotes(file.target()) +
                  ": it would exceed the 4 GB a WAV file holds");
  std::vector<unsigned char> header;
  header.insert(header.end(), {'R', 'I', 'F', 'F'});
  put32(header, static_cast<std::uint32_t>(36 + dataBytes));
  header.insert(header.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(header, 16);
  put16(header, kPcm);
  put16(header, static_cast<std::uint32_t>(channels));
  put32(header, static_cast<std::uint32_t>(sampleRate));
  // The bytes a second, in the 32 bits the field has (as the renderer's library writes it).
  put32(header, static_cast<std::uint32_t>(std::int64_t{sampleRate} * frameBytes));
  put16(header, static_cast<std::uint32_t>(frameBytes));
  put16(header, 24);
  header.insert(header.end(), {'d', 'a', 't', 'a'});
  put32(header, static_cast<std::uint32_t>(dataBytes));
  mFile.write(header.data(), header.size());
}

void WavWriter::write(const double* interleaved, std::int64_t frames) {
  // Clearing keeps the capacity, so later blocks of the same size or smaller allocate nothing.
  mBytes.clear();
  for (std::int64_t i = 0; i < frames * mChannels; ++i) {
    const auto v = static_cast<std::uint32_t>(pcm24(interleaved[i]));
    mBytes.push_back(static_cast<unsigned char>(v));
    mBytes.push_back(static_cast<unsigned char>(v >> 8));
    mBytes.push_back(static_cast<unsigned char>(v >> 16));
  }
  mFile.write(mBytes.data(), mBytes.size());
  mRemaining -= frames;
}

void WavWriter::checkComplete() const {
  if (mRemaining != 0)
    throw failure("cannot write " + inQuotes(mFile.target()) + ": " + std::to_string(mRemaining) +
                  " frames were never written");
}

} // namespace vesk::tools
