#pragma once

// The frame record as --record writes it: a header of "time" and the record's column names,
// then one row per synthesised frame, its output time in samples and its values, each number
// in the shortest text that reads back as the same double. The renderer and the plug-in host
// program write the same rows; this header needs nothing but the standard library.

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::tools {

inline std::int64_t recordColumnCount(std::string_view columns) {
  std::int64_t n = 1;
  for (char c : columns)
    n += c == ',';
  return n;
}

// The shortest text that reads back as the same double: whole values come out as integers.
inline void appendShortestNumber(std::string& out, double value) {
  char text[32];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  out.append(text, error == std::errc() ? end : text);
}

inline std::string recordHeader(std::string_view columns) {
  return "time," + std::string(columns);
}

// Replaces `line` with the row of a frame at `time`: `value(i)` gives value i of `columns`.
template <typename Value>
void makeRecordRow(std::string& line, std::int64_t time, std::int64_t columns, Value&& value) {
  line.clear();
  line += std::to_string(time);
  for (std::int64_t i = 0; i < columns; ++i) {
    line += ',';
    appendShortestNumber(line, value(i));
  }
}

} // namespace vesk::tools
