#pragma once

// A CSV file written in full before it replaces its target: rows of numbers under a header,
// committed only when the whole render succeeded.

#include "core/VeskTensor.hpp"
#include "tools/PendingFile.hpp"

#include <cstdio>
#include <string>

namespace vesk::tools {

class CsvFile {
public:
  explicit CsvFile(const std::string& path);
  ~CsvFile();
  CsvFile(const CsvFile&) = delete;
  CsvFile& operator=(const CsvFile&) = delete;

  void writeLine(const std::string& line);
  // Completes the file short of putting it in place (see PendingFile), then puts it there.
  void finish();
  void commit();

  // The shortest text that reads back as the same double: whole values come out as integers.
  static void appendNumber(std::string& out, double value);

private:
  PendingFile mFile;
  std::FILE* mStream = nullptr;
};

} // namespace vesk::tools
