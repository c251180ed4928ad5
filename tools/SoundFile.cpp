#include "tools/SoundFile.hpp"

#include "client/Result.hpp"
#include "tools/ToolError.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vesk::tools {

// The tools drive the clients, in their terms.
using namespace client;

namespace {

struct OutputFormat {
  const char* extension;
  int format;
};

// 24-bit PCM keeps the resynthesis' detail and plays everywhere; Ogg is Vorbis.
constexpr OutputFormat kOutputFormats[] = {
    {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},   {"aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
    {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24}, {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
    {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
};

std::string systemError() {
  return std::strerror(errno);
}

std::uint32_t oggCrc(const unsigned char* data, std::size_t size) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t r = i << 24;
      for (int k = 0; k < 8; ++k)
        r = (r & 0x80000000u) ? (r << 1) ^ 0x04c11db7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < size; ++i)
    crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xff];
  return crc;
}

bool readFully(int fd, unsigned char* data, std::size_t size, off_t at) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t got = ::pread(fd, data + done, size - done, at + static_cast<off_t>(done));
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// The length of the Ogg page whose first 27 + 255 bytes (or as many as the file holds) are
// `head`, or 0 when they do not start a page.
std::size_t oggPageLength(const unsigned char* head, std::size_t available) {
  if (available < 27 || std::memcmp(head, "OggS", 4) != 0) return 0;
  const std::size_t segments = head[26];
  if (available < 27 + segments) return 0;
  std::size_t length = 27 + segments;
  for (std::size_t i = 0; i < segments; ++i)
    length += head[27 + i];
  return length;
}

// libsndfile gives every Ogg stream a random serial number, so that two otherwise identical
// renders would differ in it. Every page gets one fixed serial (and its checksum again), a page
// at a time, once the pages are known to cover the whole file.
void fixOggSerial(int fd) {
  constexpr std::uint32_t kSerial = 0x7665736b;
  constexpr std::size_t kLongestPage = 27 + 255 + 255 * 255;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  if (size <= 0) return;
  std::vector<unsigned char> page(kLongestPage);
  auto pageAt = [&](off_t at) -> std::size_t {
    const auto available = static_cast<std::size_t>(std::min<off_t>(size - at, 27 + 255));
    if (!readFully(fd, page.data(), available, at)) return 0;
    const std::size_t length = oggPageLength(page.data(), available);
    return static_cast<off_t>(length) <= size - at ? length : 0;
  };
  off_t at = 0;
  while (at < size) {
    const std::size_t length = pageAt(at);
    if (length == 0) return; // not the pages we expected: leave the file alone
    at += static_cast<off_t>(length);
  }
  for (at = 0; at < size;) {
    const std::size_t length = pageAt(at);
    if (!readFully(fd, page.data(), length, at)) return;
    for (int i = 0; i < 4; ++i) {
      page[14 + i] = static_cast<unsigned char>(kSerial >> (8 * i));
      page[22 + i] = 0;
    }
    const std::uint32_t crc = oggCrc(page.data(), length);
    for (int i = 0; i < 4; ++i)
      page[22 + i] = static_cast<unsigned char>(crc >> (8 * i));
    if (::pwrite(fd, page.data(), length, at) != static_cast<ssize_t>(length))
      throw failure(std::string("cannot write the Ogg pages: ") + systemError());
    at += static_cast<off_t>(length);
  }
}

} // namespace

namespace {

// Standard input, whole, in a temporary file that goes when it is closed: libsndfile reads
// most formats only where it can seek.
std::FILE* standardInputCopy() {
  std::FILE* copy = std::tmpfile();
  if (!copy) throw failure(std::string("cannot read standard input: ") + systemError());
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), stdin);
    if (got > 0 && std::fwrite(buffer.data(), 1, got, copy) != got) {
      std::fclose(copy);
      throw failure(std::string("cannot read standard input: ") + systemError());
    }
    if (got < buffer.size()) break;
  }
  if (std::ferror(stdin) || std::fflush(copy) != 0) {
    std::fclose(copy);
    throw failure("cannot read standard input");
  }
  std::rewind(copy);
  return copy;
}

// Every frame and channel of the sound file open on `fd`, which stays open; `path` names it.
SoundData readSound(const std::string& path, int fd) {
  SF_INFO info{};
  SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
  if (!file)
    throw failure("cannot read " + inQuotes(path) + " as a sound file: " + sf_strerror(nullptr));
  struct Closer {
    SNDFILE* file;
    ~Closer() { sf_close(file); }
  } closer{file};

  SoundData sound;
  sound.channels = info.channels;
  sound.sampleRate = info.samplerate;
  if (sound.channels < 1) throw failure("cannot read " + inQuotes(path) + ": it has no channels");
  // Read in pieces of about 2^16 samples, growing by what was read: the header's frame count
  // is only a claim (a cut file or a forged last page can name far more frames than there are).
  const sf_count_t chunkFrames = std::max<sf_count_t>(1, (sf_count_t{1} << 16) / info.channels);
  std::vector<float> chunk(static_cast<std::size_t>(chunkFrames * info.channels));
  // Room for the samples claimed, up to one per byte of the file: the whole of an
  // uncompressed file without growing, and never more than the file could hold so.
  struct stat fileStatus {};
  const bool sized = ::fstat(fd, &fileStatus) == 0;
  const auto fileBytes = static_cast<std::uintmax_t>(fileStatus.st_size);
  if (sized && info.frames > 0)
    sound.samples.reserve(static_cast<std::size_t>(std::min<std::uintmax_t>(
        static_cast<std::uintmax_t>(info.frames) * static_cast<std::uintmax_t>(info.channels),
        fileBytes)));
  while (true) {
    const sf_count_t got = sf_readf_float(file, chunk.data(), chunkFrames);
    if (got <= 0) break;
    sound.samples.insert(sound.samples.end(), chunk.begin(),
                         chunk.begin() + static_cast<std::ptrdiff_t>(got * info.channels));
  }
  if (sf_error(file) != SF_ERR_NO_ERROR)
    throw failure("cannot read " + inQuotes(path) + ": " + sf_strerror(file));
  sound.frames = static_cast<Index>(sound.samples.size()) / sound.channels;
  return sound;
}

} // namespace

SoundData readSoundFile(const std::string& path) {
  if (isStandardStream(path)) {
    std::FILE* copy = standardInputCopy();
    struct Closer {
      std::FILE* file;
      ~Closer() { std::fclose(file); }
    } closer{copy};
    return readSound("standard input", ::fileno(copy));
  }
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error == std::errc::filename_too_long)
    throw failure("cannot read " + inQuotes(path) + ": the name is too long for a file name");
  if (!std::filesystem::exists(status))
    throw failure("cannot read " + inQuotes(path) + ": no such file");
  if (std::filesystem::is_directory(status))
    throw failure("cannot read " + inQuotes(path) + ": it is a directory");

  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw failure("cannot read " + inQuotes(path) + ": " + systemError());
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  return readSound(path, fd);
}

int outputFormatFor(const std::string& path, bool floatSamples) {
  // Standard output takes WAV, which every player reads from a pipe.
  std::string extension =
      isStandardStream(path) ? ".wav" : std::filesystem::path(path).extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const OutputFormat& f : kOutputFormats) {
    if (extension != f.extension) continue;
    if (!floatSamples) return f.format;
    const int major = f.format & SF_FORMAT_TYPEMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_AIFF)
      throw usageError("--float needs a .wav or .aif/.aiff output: ." + extension +
                       " holds no float samples");
    return major | SF_FORMAT_FLOAT;
  }
  throw usageError("cannot tell the format of " + inQuotes(path) + " from its extension; use " +
                   supportedOutputFormatsText());
}

std::string supportedOutputFormatsText() {
  return ".wav, .aif/.aiff, .flac (24-bit PCM) or .ogg (Vorbis)";
}

namespace {

constexpr double kGB = 1024.0 * 1024.0 * 1024.0;

// The bytes of a PCM or float WAV or AIFF file of that many frames; 0 for the compressed
// formats, whose size cannot be known beforehand.
double uncompressedBytes(int format, Index channels, Index frames) {
  const int major = format & SF_FORMAT_TYPEMASK;
  if (major != SF_FORMAT_WAV && major != SF_FORMAT_AIFF) return 0.0;
  const int bytesPerSample = (format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT ? 4 : 3;
  return static_cast<double>(frames) * static_cast<double>(channels) * bytesPerSample;
}

// WAV and AIFF count their bytes in 32 bits; the header needs less than 1024.
bool beyondPlainSize(int format, Index channels, Index frames) {
  return uncompressedBytes(format, channels, frames) + 1024 > 4294967295.0;
}

// The room beside `path`; as good as endless when the file system does not tell.
std::uintmax_t freeBytesBeside(const std::string& path) {
  std::error_code error;
  const std::filesystem::path folder =
      isStandardStream(path) ? std::filesystem::temp_directory_path(error) : directoryOf(path);
  return std::filesystem::space(folder, error).available;
}

} // namespace

void checkRoomFor(const std::string& path, int format, Index channels, Index frames,
                  std::uintmax_t freeBytes) {
  const double bytes = uncompressedBytes(format, channels, frames);
  if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF && beyondPlainSize(format, channels, frames))
    throw usageError(makeMessage("cannot write ", inQuotes(path), ": ", frames, " samples make ",
                                 std::ceil(bytes / kGB * 10) / 10,
                                 " GB, more than an AIFF file holds (4 GB); use .wav, which "
                                 "becomes RF64 beyond 4 GB, or .flac"));
  const double room = static_cast<double>(freeBytes);
  if (bytes > room)
    throw failure(makeMessage("cannot write ", inQuotes(path), ": it needs ",
                              static_cast<long long>(bytes / (1024 * 1024) + 1), " MB, ",
                              static_cast<long long>(room / (1024 * 1024)),
                              " MB are free on its disk"));
}

SoundFileWriter::SoundFileWriter(const std::string& path, Index channels, int sampleRate,
                                 Index frames, bool floatSamples)
    : mFile(path) {
  // Once the place is known to take a file: a place that takes none has no room either.
  checkRoomFor(path, outputFormatFor(path, floatSamples), channels, frames, freeBytesBeside(path));
  SF_INFO info{};
  info.channels = static_cast<int>(channels);
  info.samplerate = sampleRate;
  info.format = mFormat = outputFormatFor(path, floatSamples);
  mSampleRate = sampleRate;
  mChannels = channels;
  // WAV's sizes are 32-bit: a larger file is written in its 64-bit form, RF64.
  if ((mFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV && beyondPlainSize(mFormat, channels, frames))
    info.format = (info.format & ~SF_FORMAT_TYPEMASK) | SF_FORMAT_RF64;
  if (!sf_format_check(&info))
    throw failure("cannot write " + inQuotes(path) + " at " + std::to_string(sampleRate) + " Hz, " +
                  std::to_string(channels) + " channel(s) in that format");
  // The descriptor stays the pending file's: it closes it.
  mSound = sf_open_fd(mFile.fd(), SFM_WRITE, &info, SF_FALSE);
  if (!mSound) throw writeFailure(sf_error(nullptr));
  sf_command(mSound, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

SoundFileWriter::~SoundFileWriter() {
  if (mSound) sf_close(mSound);
}

void SoundFileWriter::write(const double* interleaved, Index frames) {
  errno = 0;
  if (sf_writef_double(mSound, interleaved, frames) != frames) throw writeFailure(sf_error(mSound));
}

ToolError SoundFileWriter::writeFailure(int soundError) const {
  // Some encoders (Ogg's) report a failed write only as an unspecified error: the system's
  // reason (a full disk, a size limit) says more.
  const int systemReason = errno;
  std::string reason = sf_error_number(soundError);
  if (systemReason != 0) {
    reason = std::strerror(systemReason);
  } else if ((mFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG &&
             soundError == SF_ERR_UNRECOGNISED_FORMAT) {
    // The encoder, set up at the first write, refuses what sf_format_check let through.
    reason = makeMessage("the Ogg Vorbis encoder takes no sound at ", mSampleRate, " Hz with ",
                         mChannels, " channel(s); use .wav, .aif or .flac");
  }
  return failure("cannot write " + inQuotes(mFile.target()) + ": " + reason);
}

void SoundFileWriter::finish() {
  errno = 0;
  const int closed = sf_close(mSound);
  mSound = nullptr;
  if (closed != 0) throw writeFailure(closed);
  if ((mFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG) fixOggSerial(mFile.fd());
  mFile.finish();
}

void SoundFileWriter::commit() {
  if (mSound) finish();
  mFile.commit();
}

} // namespace vesk::tools
