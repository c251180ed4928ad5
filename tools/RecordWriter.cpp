#include "tools/RecordWriter.hpp"

#include "tools/ToolError.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unistd.h>

namespace vesk::client {

namespace {

// The shortest text that reads back as the same double: frame indices come out as integers.
void appendNumber(std::string& out, double value) {
  char text[32];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  out.append(text, error == std::errc() ? end : text);
}

} // namespace

RecordWriter::RecordWriter(const std::string& path, const std::string& columns) : mFile(path) {
  const int fd = ::dup(mFile.fd());
  if (fd >= 0) mStream = ::fdopen(fd, "w");
  if (!mStream) {
    if (fd >= 0) ::close(fd);
    throw failure("cannot write '" + path + "': " + std::strerror(errno));
  }
  mColumns = static_cast<Index>(std::count(columns.begin(), columns.end(), ',')) + 1;
  std::fprintf(mStream, "time,%s\n", columns.c_str());
}

RecordWriter::~RecordWriter() {
  if (mStream) std::fclose(mStream);
}

void RecordWriter::frameRecord(Index outputTime, VeskTensorView<const double, 1> record) {
  if (mEnd >= 0 && outputTime >= mEnd) return;
  mLine.clear();
  mLine += std::to_string(outputTime);
  for (Index i = 0; i < mColumns; ++i) {
    mLine += ',';
    appendNumber(mLine, i < record.size() ? record(i) : 0.0);
  }
  mLine += '\n';
  std::fputs(mLine.c_str(), mStream);
}

void RecordWriter::commit() {
  const bool failed = std::ferror(mStream) != 0;
  const bool closed = std::fclose(mStream) == 0;
  mStream = nullptr;
  if (failed || !closed)
    throw failure("cannot write '" + mFile.target() + "': " + std::strerror(errno));
  mFile.commit();
}

} // namespace vesk::client
