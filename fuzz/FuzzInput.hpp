#pragma once

// The fuzz targets' inputs as the text a user would type, and the memory they may ask for.

#include "client/MemoryCheck.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

// The objects check what they would allocate against this budget, well below the fuzzer's
// own memory limit, so that a refusal and not the fuzzer's out-of-memory report ends a
// too-large request.
inline void limitObjectsMemory() {
  setenv("VESK_MEMORY_LIMIT_MB", "512", 1);
  client::limitMemoryTo(512.0 * 1024 * 1024);
}

} // namespace vesk::fuzz
