/*
 * Sends lines through a buffered stdio stream into a pending file; the stream must be flushed and
 * closed before that file is completed and committed.
 */
#include "tools/CsvFile.hpp"

#include "tools/RecordFormat.hpp"
#include "tools/ToolError.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <unistd.h>

namespace vesk::tools {

CsvFile::CsvFile(const std::string& path) : mFile(path) {
  // The stream gets its own descriptor, so fclose leaves mFile's open.
  const int fd = ::dup(mFile.fd());
  if (fd >= 0) mStream = ::fdopen(fd, "w");
  if (!mStream) {
    if (fd >= 0) ::close(fd);
    throw failure("cannot write '" + path + "': " + std::strerror(errno));
  }
}

CsvFile::~CsvFile() {
  if (mStream) std::fclose(mStream);
}

void CsvFile::writeLine(const std::string& line) {
  std::fputs(line.c_str(), mStream);
  std::fputc('\n', mStream);
}

void CsvFile::finish() {
  // Read before fclose ends the stream; this catches earlier write errors, which writeLine
  // ignores.
  const bool failed = std::ferror(mStream) != 0;
  const bool closed = std::fclose(mStream) == 0;
  // Null keeps commit and the destructor from closing twice, even after the throw below.
  mStream = nullptr;
  if (failed || !closed)
    throw failure("cannot write '" + mFile.target() + "': " + std::strerror(errno));
  mFile.finish();
}

void CsvFile::commit() {
  if (mStream) finish();
  mFile.commit();
}

void CsvFile::appendNumber(std::string& out, double value) {
  appendShortestNumber(out, value);
}

} // namespace vesk::tools
