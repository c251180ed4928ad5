#pragma once

// Writes what a client's output buffer receives, frame by frame, as CSV: a header of
// "time" and the record's column names, then one row per synthesised frame.

#include "client/VeskClient.hpp"
#include "tools/CsvFile.hpp"

#include <string>

namespace vesk::tools {

// The tools drive the clients, in their terms.
using namespace client;

class RecordWriter : public FrameRecordListener {
public:
  // `columns`: the names of the record's values to write, comma-separated ("frame").
  RecordWriter(const std::string& path, const std::string& columns);

  // Frames starting at or after this output time are not part of the render.
  void setEnd(Index endTime) { mEnd = endTime; }
  void frameRecord(Index outputTime, VeskTensorView<const double, 1> record) override;
  void finish() { mFile.finish(); }
  void commit() { mFile.commit(); }

private:
  CsvFile mFile;
  Index mColumns = 0;
  Index mEnd = -1;
  std::string mLine;
};

} // namespace vesk::tools
