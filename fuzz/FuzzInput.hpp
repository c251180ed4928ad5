#pragma once

// The fuzz targets' inputs as the text a user would type, and what the objects they make may
// take. Under the sanitizers and the fuzzer's coverage an analysis runs tens of times slower
// than in a release build, so the sources, the FFT sizes, the number of analyses and the
// memory the objects may ask for are kept small enough for an input to take milliseconds; the
// settings still range over everything a short sound can be analysed with, and the memory
// refusals of larger ones are still reached.

#include "client/MemoryCheck.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sched.h>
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

// The words of a line, split at spaces and tabs.
inline std::vector<std::string> splitWords(const std::string& line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while ((at = line.find_first_not_of(" \t", at)) != std::string::npos) {
    const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
    words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

// The value of a word that is a number as a whole.
inline bool parseNumber(const std::string& word, double& value) {
  char* end = nullptr;
  value = std::strtod(word.c_str(), &end);
  return !word.empty() && *end == '\0';
}

// The length of the sources: with the hop sizes the fuzzer picks, from one frame to two
// thousand.
constexpr std::size_t kSourceFrames = 2048;

// A source for the objects to analyse: a tone whose level changes every 1000 samples, so
// that its frames fall into groups.
inline std::vector<float> alternatingTone(std::size_t frames) {
  std::vector<float> samples(frames);
  for (std::size_t i = 0; i < frames; ++i)
    samples[i] =
        static_cast<float>(std::sin(0.05 * static_cast<double>(i)) * (i % 2000 < 1000 ? 1.0 : 0.3));
  return samples;
}

// Analyses are by far the costliest messages: an input sends at most these. More reach
// nothing new, while the fuzzer, which counts how often each branch is taken, would gather
// inputs of ever more of them.
constexpr int kMaxAnalyses = 4;

// The memory budget the objects check what they would allocate against: well below the
// fuzzer's own memory limit, so that a refusal and not the fuzzer's out-of-memory report ends
// a too-large request, and small enough that every analysis it admits is short.
constexpr int kObjectsMemoryMB = 4;

// The largest FFT the objects are made for: larger ones make every frame slower without
// reaching other code. A number among the creation arguments for the fixed parameters (the
// maximum FFT size: those before the first "@name") above it is lowered to it, unless it is
// so large (2^24 and more) that the budget refuses its memory anyway.
constexpr double kMaxFFTSize = 1024;
constexpr double kRefusedFFTSize = 1 << 24;

inline void capFixedSizes(std::string& arguments) {
  std::size_t at = 0;
  while ((at = arguments.find_first_not_of(" \t", at)) != std::string::npos) {
    const std::size_t end = std::min(arguments.find_first_of(" \t", at), arguments.size());
    const std::string word = arguments.substr(at, end - at);
    if (word.starts_with('@')) return;
    double value = 0;
    if (parseNumber(word, value) && value > kMaxFFTSize && value < kRefusedFFTSize) {
      const std::string capped = std::to_string(static_cast<int>(kMaxFFTSize));
      arguments.replace(at, end - at, capped);
      at += capped.size();
    } else {
      at = end;
    }
  }
}

// Sets the budget (in the environment too, for plug-ins loaded later), and keeps the process
// and the threads it starts on the core it runs on: an analysis spread over every core makes
// the threads fight over the fuzzer's shared coverage tables, many times slower than on one.
inline void limitObjects() {
  setenv("VESK_MEMORY_LIMIT_MB", std::to_string(kObjectsMemoryMB).c_str(), 1);
  client::limitMemoryTo(kObjectsMemoryMB * 1024.0 * 1024.0);
  if (const int cpu = sched_getcpu(); cpu >= 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
  }
}

} // namespace vesk::fuzz
