#pragma once

// Parameter values as every front end writes and reads them, whatever carries the words (a
// host's atoms, the command line): which kind a parameter is, what a value of it looks like,
// an enumeration's option by name, FFT settings from one to three sizes and back. The
// bindings and the renderer adapt their own words to these.
//
//   const FFTParams settings = fftSettingsFrom(d.defaultValue, sizes); // 1 to 3 sizes
//   if (auto k = optionIndex(d, "rtpghi")) params.set<kPhase>(*k);

#include "client/FFTParams.hpp"
#include "client/ParameterNames.hpp"
#include "client/ParameterTypes.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace vesk::client {

enum class ParameterKind { kLong, kFloat, kEnum, kFFT, kInputBuffer, kBuffer };

template <typename Kind>
constexpr ParameterKind parameterKind() {
  if constexpr (std::is_same_v<Kind, FloatT>)
    return ParameterKind::kFloat;
  else if constexpr (std::is_same_v<Kind, EnumT>)
    return ParameterKind::kEnum;
  else if constexpr (std::is_same_v<Kind, FFTParamsT>)
    return ParameterKind::kFFT;
  else if constexpr (std::is_same_v<Kind, InputBufferT>)
    return ParameterKind::kInputBuffer;
  else if constexpr (std::is_same_v<Kind, BufferT>)
    return ParameterKind::kBuffer;
  else
    return ParameterKind::kLong;
}

constexpr bool isBuffer(ParameterKind kind) {
  return kind == ParameterKind::kInputBuffer || kind == ParameterKind::kBuffer;
}

// What a value of the kind is, for the error about words that are not one.
constexpr const char* expectedValue(ParameterKind kind) {
  switch (kind) {
  case ParameterKind::kInputBuffer:
  case ParameterKind::kBuffer:
    return "an array name";
  case ParameterKind::kEnum:
    return "an option index or name";
  case ParameterKind::kFFT:
    return "up to three sizes (window, hop, FFT size)";
  default:
    return "a number";
  }
}

// The words a value of the kind takes, as a usage line shows them.
constexpr const char* valueSyntax(ParameterKind kind) {
  switch (kind) {
  case ParameterKind::kFFT:
    return "W [H [N]]";
  case ParameterKind::kFloat:
    return "X";
  case ParameterKind::kEnum:
    return "INDEX|NAME";
  default:
    return "N";
  }
}

// The index of an enumeration's option named `name`, in any case; none when it has no such.
template <typename Descriptor>
std::optional<Index> optionIndex(const Descriptor& d, std::string_view name) {
  const std::string wanted = attributeName(std::string(name).c_str());
  for (std::size_t k = 0; k < d.numOptions; ++k)
    if (attributeName(d.options[k]) == wanted) return static_cast<Index>(k);
  return std::nullopt;
}

// FFT settings from the sizes given (window, hop, FFT size; at most three are read), the
// missing ones the defaults'.
inline FFTParams fftSettingsFrom(const FFTParams& defaults, std::span<const Index> sizes) {
  const auto size = [&](std::size_t i, Index fallback) {
    return sizes.size() > i ? sizes[i] : fallback;
  };
  return FFTParams(size(0, defaults.winSize()), size(1, defaults.rawHopSize()),
                   size(2, defaults.rawFFTSize()));
}

// The three sizes that give FFT settings back, as they were asked for.
constexpr std::array<Index, 3> fftSizes(const FFTParams& settings) {
  return {settings.winSize(), settings.rawHopSize(), settings.rawFFTSize()};
}

// A parameter's default as a message gives it: "2048 512 -1", "0.3", an enum by index; empty
// for a buffer.
template <typename Descriptor>
std::string defaultValueText(const Descriptor& d) {
  using Kind = typename Descriptor::kind;
  std::ostringstream s;
  if constexpr (std::is_same_v<Kind, FFTParamsT>) {
    const auto sizes = fftSizes(d.defaultValue);
    s << sizes[0] << " " << sizes[1] << " " << sizes[2];
  } else if constexpr (std::is_same_v<Kind, FloatT>) {
    // The shortest text that reads back as the same double.
    for (int digits = 1; digits <= 17; ++digits) {
      s.str("");
      s.precision(digits);
      s << d.defaultValue;
      std::istringstream back(s.str());
      double read = 0.0;
      if (back >> read && read == d.defaultValue) break;
    }
  } else if constexpr (!isBufferKind<Kind>) {
    s << d.defaultValue;
  }
  return s.str();
}

} // namespace vesk::client
