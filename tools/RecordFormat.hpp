#pragma once

// The frame record as --record writes it: a header of "time" and the record's column names,
// then one row per synthesised frame, its output time in samples and its values, each number
// in the shortest text that reads back as the same double. The renderer and the plug-in host
// program write the same rows; this header needs nothing but the standard library.

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::client {

// What each object's output buffer receives per frame: the buffer's size, and the names of
// the values the record writes, comma-separated (the leading ones of the buffer).
struct RecordColumns {
  const char* hostClass;
  const char* columns;
  long size;
};

inline constexpr RecordColumns kRecordColumns[] = {
    {"vesk.meshroam~", "frame", 2},
    {"vesk.meshmote~", "frame,cluster", 2},
    {"vesk.meshcycle~", "start,end,period,candidates", 4},
};

// The record's columns of a host class; null for a class that has none listed.
constexpr const char* recordColumnsOf(std::string_view hostClass) {
  for (const RecordColumns& c : kRecordColumns)
    if (hostClass == c.hostClass) return c.columns;
  return nullptr;
}

// The size of the output buffer that receives the record; 0 for a class that has none listed.
constexpr long recordSizeOf(std::string_view hostClass) {
  for (const RecordColumns& c : kRecordColumns)
    if (hostClass == c.hostClass) return c.size;
  return 0;
}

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

} // namespace vesk::client
