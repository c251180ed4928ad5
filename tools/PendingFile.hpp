#pragma once

// The files a tool writes: checked before any work is done, written where no one sees them,
// and put in place of their targets only once everything succeeded. Shared by vesk-render and
// vesk-maxhost, on every system they build for.
//
//   checkOutputFiles({{source, "SOURCE"}, {output, "-o"}, {record, "--record"}});
//   PendingFile out(output);  // fails now when it cannot be written
//   ...write(out.fd(), ...)...
//   out.finish();             // every file finished first, then
//   out.commit();             // each put in place

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vesk::tools {

// "-": standard input as a source, standard output as an output.
inline bool isStandardStream(std::string_view path) {
  return path == "-";
}

// A path in quotes, as every message about a file gives it.
std::string inQuotes(const std::string& path);

// The folder a file is in ("." for a bare name).
std::filesystem::path directoryOf(const std::filesystem::path& path);

// Refuses an output path that names a directory, or an existing file that could not be
// written (a symbolic link is followed to the file it names); failure() says why.
void checkReplaceable(const std::string& target);

struct NamedFile {
  std::string_view path; // empty: not asked for
  const char* name;      // as the command line names it: "SOURCE", "-o", "--record"...
};

// The source first, then the outputs: a usage error when two name one file however they are
// spelt (links, other names and files yet to be made included), then checkReplaceable for
// every output.
void checkOutputFiles(std::initializer_list<NamedFile> files);

// A file written in place of `target` that becomes `target` on commit() and leaves nothing if
// the object goes away first. A symbolic link is written through to the file it names; a file
// replaced keeps its permissions, and one with other hard links keeps its inode (its contents
// are replaced at commit). Where the system has files without names the data has none until
// commit, so nothing is left however the program ends; elsewhere the temporary's name is
// registered for a second interruption to remove (see Interruption.hpp). A target of "-" is
// written to a temporary file (formats whose header is written last need to seek) and
// copied to standard output at commit.
class PendingFile {
public:
  explicit PendingFile(std::string target);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  int fd() const { return mFd; }
  const std::string& target() const { return mTarget; }
  // All the bytes at the end of the file; failure() with the system's reason when they do
  // not fit (a full disk, a size limit).
  void write(const void* data, std::size_t size);
  // Flushes the file to its disk: everything that can fail short of putting it in place.
  void finish();
  // Puts the finished file in place of the target and closes it.
  void commit();

private:
  // The whole file, from its start, onto `to`.
  void copyTo(int to);

  std::string mTarget;
  std::string mDestination; // the target with a symbolic link followed
  std::string mPattern;     // for mkstemp: a hidden name beside the destination
  std::string mTemporary;   // the temporary's name, once it has one
  int mFd = -1;
  bool mInPlace = false;
  bool mToStandardOutput = false;
  bool mFinished = false;
  bool mCommitted = false;
};

} // namespace vesk::tools
