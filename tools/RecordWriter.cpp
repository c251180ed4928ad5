/*
 * Writes the header on construction, then a row for each frame before the end.
 */
#include "tools/RecordWriter.hpp"

#include "tools/RecordFormat.hpp"

namespace vesk::tools {

// The tools drive the clients, in their terms.
using namespace client;

RecordWriter::RecordWriter(const std::string& path, const std::string& columns)
    : mFile(path), mColumns(recordColumnCount(columns)) {
  mFile.writeLine(recordHeader(columns));
}

void RecordWriter::frameRecord(Index outputTime, VeskTensorView<const double, 1> record) {
  // A negative mEnd sets no limit; a frame exactly at mEnd is dropped.
  if (mEnd >= 0 && outputTime >= mEnd) return;
  // Short records are filled with 0 to match the header.
  makeRecordRow(mLine, outputTime, mColumns,
                [&](Index i) { return i < record.size() ? record(i) : 0.0; });
  mFile.writeLine(mLine);
}

} // namespace vesk::tools
