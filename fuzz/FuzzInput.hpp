#pragma once

// The fuzz targets' inputs as the text a user would type: lines, or words of a line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::fuzz {

inline std::vector<std::string> splitLines(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\n')
      lines.emplace_back();
    else if (c != '\0')
      lines.back() += c;
  }
  return lines;
}

} // namespace vesk::fuzz
