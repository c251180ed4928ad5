#include "tools/PendingFile.hpp"

#include "tools/Interruption.hpp"
#include "tools/ToolError.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_BINARY
#define O_BINARY 0
#endif

namespace vesk::tools {

namespace fs = std::filesystem;

std::string inQuotes(const std::string& path) {
  return "'" + path + "'";
}

fs::path directoryOf(const fs::path& path) {
  return path.has_parent_path() ? path.parent_path() : ".";
}

namespace {

// A failed file operation on `target`, with the system's reason.
ToolError cannotWrite(const std::string& target, int error = errno) {
  return failure("cannot write " + inQuotes(target) + ": " + std::strerror(error));
}

int flushToDisk(int fd) {
#ifdef _WIN32
  return ::_commit(fd);
#else
  return ::fsync(fd);
#endif
}

// The file an output path names: a symbolic link is followed to the file it names (which
// need not exist yet, but its folder must).
fs::path resolvedOutput(const std::string& target) {
  std::error_code error;
  fs::path path(target);
  for (int links = 0; fs::is_symlink(fs::symlink_status(path, error)); ++links) {
    const fs::path next = fs::read_symlink(path, error);
    if (error || links == 40)
      throw failure("cannot write " + inQuotes(target) + ": " +
                    (error ? error.message() : "too many levels of symbolic links"));
    path = next.is_absolute() ? next : directoryOf(path) / next;
  }
  if (path == fs::path(target)) return path;
  if (!fs::is_directory(directoryOf(path), error))
    throw failure("cannot write " + inQuotes(target) +
                  ": it is a symbolic link to a folder that does not exist");
  return path.lexically_normal();
}

// Whether two paths name one file, however spelt: by the file system's identity of the file
// when both exist (links and other names included; Windows gives stat no inode numbers), else
// by their absolute paths with links resolved. A bare name is made absolute first: only the
// part of a path that exists is resolved, so that "o.wav" and "./o.wav" would stay apart.
bool sameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  const bool both = fs::exists(a, error) && fs::exists(b, error);
  if (both && !error) {
    const bool same = fs::equivalent(a, b, error);
    if (!error) return same;
  }
  auto resolved = [](const std::string& path, std::error_code& error) {
    const fs::path absolute = fs::absolute(path, error);
    return error ? fs::path() : fs::weakly_canonical(absolute, error).lexically_normal();
  };
  std::error_code errorA, errorB;
  const fs::path resolvedA = resolved(a, errorA);
  const fs::path resolvedB = resolved(b, errorB);
  if (errorA || errorB) return a == b;
  return resolvedA == resolvedB;
}

} // namespace

void checkReplaceable(const std::string& target) {
  const fs::path path = resolvedOutput(target);
  std::error_code error;
  const auto status = fs::status(path, error);
  if (fs::is_directory(status))
    throw failure("cannot write " + inQuotes(target) + ": it is a directory");
  if (fs::exists(status) && ::access(path.string().c_str(), W_OK) != 0)
    throw failure("cannot write " + inQuotes(target) + ": " + std::strerror(errno) +
                  " (an existing file is replaced only where it could be written)");
}

void checkOutputFiles(std::initializer_list<NamedFile> files) {
  const NamedFile* const begin = files.begin();
  for (const NamedFile* file = begin + 1; file < files.end(); ++file)
    for (const NamedFile* other = begin; other < file; ++other) {
      if (file->path.empty() || other->path.empty()) continue;
      // Standard input is not standard output; two outputs there would mix their bytes.
      if (isStandardStream(file->path) || isStandardStream(other->path)) {
        if (other != begin && file->path == other->path)
          throw usageError(std::string(file->name) + " and " + other->name +
                           " both write to standard output ('-'); only one may");
        continue;
      }
      if (sameFile(std::string(file->path), std::string(other->path)))
        throw usageError(std::string(file->name) + " and " + other->name + " name the same file");
    }
  for (const NamedFile* file = begin + 1; file < files.end(); ++file)
    if (!file->path.empty() && !isStandardStream(file->path))
      checkReplaceable(std::string(file->path));
}

PendingFile::PendingFile(std::string target)
    : mTarget(std::move(target)), mToStandardOutput(isStandardStream(mTarget)) {
  if (!mToStandardOutput) checkReplaceable(mTarget);
  const fs::path path =
      mToStandardOutput ? fs::temp_directory_path() / "vesk-output" : resolvedOutput(mTarget);
  mDestination = path.string();
  const fs::path directory = directoryOf(path);
  std::error_code error;
  (void)fs::status(path, error); // for a name too long
#ifdef _WIN32
  const std::size_t nameMax = 255;
#else
  const long longest = ::pathconf(directory.c_str(), _PC_NAME_MAX);
  const std::size_t nameMax = longest > 0 ? static_cast<std::size_t>(longest) : 255;
#endif
  std::string name = path.filename().string();
  if (name.size() > nameMax || error == std::errc::filename_too_long)
    throw failure("cannot write " + inQuotes(mTarget) +
                  ": the name is too long for its file system (at most " + std::to_string(nameMax) +
                  " bytes per name and 4095 in all)");
  // The temporary name adds 8 characters: a name near the limit is shortened for it.
  name.resize(std::min(name.size(), nameMax - 8));
  mPattern = (directory / ("." + name + ".XXXXXX")).string();

  // A file being replaced keeps its permissions (and, having other links, its inode); a new
  // one gets those of any new file.
  struct stat existing {};
  int mode = 0;
  if (::stat(mDestination.c_str(), &existing) == 0) {
    mode = existing.st_mode & 07777;
    mInPlace = existing.st_nlink > 1;
  } else {
    const int mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
#ifdef O_TMPFILE
  // The data goes to a file without a name, so that nothing is left behind however the
  // program ends; it is named only to be renamed at commit.
  mFd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
#endif
  if (mFd < 0) {
    std::string pattern = mPattern;
    mFd = ::mkstemp(pattern.data());
    if (mFd < 0) {
      const int reason = errno;
      if (!fs::is_directory(directory, error))
        throw failure("cannot write " + inQuotes(mTarget) + ": its folder " +
                      inQuotes(directory.string()) + " does not exist");
      throw failure("cannot write " + inQuotes(mTarget) + ": no file can be made in " +
                    inQuotes(directory.string()) + " (" + std::strerror(reason) + ")");
    }
    mTemporary = pattern;
    registerTemporary(mTemporary);
  }
#ifdef _WIN32
  (void)mode; // a new file there takes the folder's access rules
  ::_setmode(mFd, O_BINARY);
#else
  ::fchmod(mFd, static_cast<mode_t>(mode));
#endif
}

PendingFile::~PendingFile() {
  if (mFd >= 0) ::close(mFd);
  if (!mCommitted && !mTemporary.empty()) ::unlink(mTemporary.c_str());
  forgetTemporary(mTemporary);
}

void PendingFile::write(const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  for (std::size_t done = 0; done < size;) {
    errno = 0;
    const auto put =
        ::write(mFd, bytes + done,
                static_cast<unsigned>(std::min<std::size_t>(size - done, std::size_t{1} << 30)));
    if (put < 0 && errno == EINTR) continue;
    // A write that takes nothing without a reason is a full disk.
    if (put <= 0) throw cannotWrite(mTarget, errno != 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(put);
  }
}

void PendingFile::finish() {
  if (mFinished) return;
  if (!mToStandardOutput && flushToDisk(mFd) != 0) throw cannotWrite(mTarget);
  mFinished = true;
}

void PendingFile::commit() {
  finish();
  if (mToStandardOutput) {
    const int out = ::fileno(stdout);
#ifdef _WIN32
    ::_setmode(out, O_BINARY);
#endif
    copyTo(out);
    const int fd = std::exchange(mFd, -1);
    ::close(fd);
    return;
  }
  if (mInPlace) {
    // Other links share the file: its contents are replaced, not the file. The temporary
    // goes as if the render had failed.
    const int to = ::open(mDestination.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_BINARY);
    if (to < 0) throw cannotWrite(mTarget);
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{to};
    copyTo(to);
    if (flushToDisk(to) != 0) throw cannotWrite(mTarget);
    const int fd = std::exchange(mFd, -1);
    if (::close(fd) != 0) throw cannotWrite(mTarget);
    return;
  }
#ifdef O_TMPFILE
  if (mTemporary.empty()) {
    // Named at last, beside the destination, for the rename.
    const std::string self = "/proc/self/fd/" + std::to_string(mFd);
    std::string name = mPattern;
    int fd = ::mkstemp(name.data());
    if (fd < 0) throw cannotWrite(mTarget);
    ::close(fd);
    ::unlink(name.c_str());
    if (::linkat(mFd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) != 0 &&
        ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
      throw cannotWrite(mTarget);
    mTemporary = name;
    registerTemporary(mTemporary);
  }
#endif
  // Closed before the rename, which Windows refuses for a file still open.
  const int fd = std::exchange(mFd, -1);
  if (::close(fd) != 0) throw cannotWrite(mTarget);
  std::error_code error;
  fs::rename(mTemporary, mDestination, error);
  if (error) throw failure("cannot write " + inQuotes(mTarget) + ": " + error.message());
  mCommitted = true;
  forgetTemporary(mTemporary); // the name is the output's now
}

void PendingFile::copyTo(int to) {
  if (::lseek(mFd, 0, SEEK_SET) != 0) throw cannotWrite(mTarget);
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    const auto got = ::read(mFd, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (got < 0) throw cannotWrite(mTarget);
    if (got == 0) break;
    for (long long done = 0; done < got;) {
      const auto put = ::write(to, buffer.data() + done, static_cast<unsigned>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) throw cannotWrite(mTarget);
      done += put;
    }
  }
}

} // namespace vesk::tools
