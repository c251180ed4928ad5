#include "tools/RecordWriter.hpp"

#include <algorithm>

namespace vesk::client {

RecordWriter::RecordWriter(const std::string& path, const std::string& columns) : mFile(path) {
  mColumns = static_cast<Index>(std::count(columns.begin(), columns.end(), ',')) + 1;
  mFile.writeLine("time," + columns);
}

void RecordWriter::frameRecord(Index outputTime, VeskTensorView<const double, 1> record) {
  if (mEnd >= 0 && outputTime >= mEnd) return;
  mLine.clear();
  mLine += std::to_string(outputTime);
  for (Index i = 0; i < mColumns; ++i) {
    mLine += ',';
    CsvFile::appendNumber(mLine, i < record.size() ? record(i) : 0.0);
  }
  mFile.writeLine(mLine);
}

} // namespace vesk::client
