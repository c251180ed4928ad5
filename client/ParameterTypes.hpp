#pragma once

// Parameter kinds and the descriptor record of one parameter, with the helper functions
// that declare them in a client's table:
//
//   InputBufferParam("source", "Source Buffer")
//   LongParam("numBands", "Number of Mel bands", 64)
//   FloatParam("threshold", "Threshold", 0.3, Min(0), Max(1.0))
//   EnumParam("phase", "Phase generation", 1, "Original", "RTPGHI")
//   FFTParam<9>("fftSettings", "FFT Settings", 2048, 512, -1)   // max FFT size at index 9
//   LongParam<Fixed<true>>("maxFFTSize", "Maximum FFT Size", 16384, Min(4), PowerOfTwo{})
//   LongParam("numBands", "Number of Mel bands", 64).atNextAnalysis()

#include "client/BufferAdaptor.hpp"
#include "client/FFTParams.hpp"
#include "client/ParameterConstraints.hpp"

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>

namespace vesk::client {

// Fixed<true>: set only from creation arguments, read-only afterwards.
template <bool B>
struct Fixed {
  static constexpr bool value = B;
};

struct InputBufferT {
  using type = std::shared_ptr<const BufferAdaptor>;
  using DefaultType = std::nullptr_t;
  static constexpr std::size_t numValues = 1;
  static constexpr const char* kindName = "input buffer";
};

struct BufferT {
  using type = std::shared_ptr<BufferAdaptor>;
  using DefaultType = std::nullptr_t;
  static constexpr std::size_t numValues = 1;
  static constexpr const char* kindName = "buffer";
};

struct LongT {
  using type = Index;
  using DefaultType = Index;
  static constexpr std::size_t numValues = 1;
  static constexpr const char* kindName = "long";
};

struct FloatT {
  using type = double;
  using DefaultType = double;
  static constexpr std::size_t numValues = 1;
  static constexpr const char* kindName = "float";
};

struct EnumT {
  using type = Index;
  using DefaultType = Index;
  static constexpr std::size_t numValues = 1;
  static constexpr std::size_t kMaxOptions = 16;
  static constexpr const char* kindName = "enum";

  // Clamps the option index into 0 ... option count - 1, silently.
  struct EnumConstraint {
    static constexpr bool kRelational = false;

    template <std::size_t I, typename Values, typename Descriptors>
    void clamp(Index& v, Values&, const Descriptors& d, Result*) const {
      const auto count = static_cast<Index>(d.template get<I>().numOptions);
      if (v >= count) v = count - 1;
      if (v < 0) v = 0;
    }

    template <std::size_t I, typename Descriptors>
    std::string describe(const Descriptors& d) const {
      return makeMessage("index 0 to ", static_cast<Index>(d.template get<I>().numOptions) - 1);
    }
  };
};

struct FFTParamsT {
  using type = FFTParams;
  using DefaultType = FFTParams;
  static constexpr std::size_t numValues = 3;
  static constexpr const char* kindName = "fft settings";
};

// Kinds whose value is a buffer handle, which a binding makes from the buffer's name.
template <typename Kind>
inline constexpr bool isBufferKind =
    std::is_same_v<Kind, InputBufferT> || std::is_same_v<Kind, BufferT>;

// Kinds whose value is one whole number (for enumerations, the option index).
template <typename Kind>
inline constexpr bool isIntegerKind = std::is_same_v<Kind, LongT> || std::is_same_v<Kind, EnumT>;

// What a whole number counts, for front ends that take it in other units too: frames of the
// analysis (also given as a time), or a stretch of the source's frames (also as a share of
// them).
enum class FrameCount { kNone, kFrames, kFramesOfSource };

// One parameter's record. The constraints apply in the order given.
template <typename Kind, typename IsFixed, typename... Constraints>
struct ParameterDescriptor {
  using kind = Kind;
  using type = typename Kind::type;
  using DefaultType = typename Kind::DefaultType;
  using ConstraintTuple = std::tuple<Constraints...>;

  static constexpr bool fixed = IsFixed::value;
  static constexpr std::size_t numValues = Kind::numValues;
  static constexpr std::size_t numConstraints = sizeof...(Constraints);

  const char* name;
  const char* description;
  DefaultType defaultValue;
  ConstraintTuple constraints;
  // Enumerations only: option names in index order; unused slots are null.
  std::array<const char*, EnumT::kMaxOptions> options{};
  std::size_t numOptions = 0;
  // Read only by an analysis: a new value changes nothing heard until the next one.
  bool appliesAtNextAnalysis = false;
  // Where in the source the sound played starts, 0 to 1 (the help's examples move it).
  bool isStartPoint = false;
  FrameCount frameCount = FrameCount::kNone;

  // The same parameter, marked as read only by an analysis.
  constexpr ParameterDescriptor atNextAnalysis() const {
    ParameterDescriptor d = *this;
    d.appliesAtNextAnalysis = true;
    return d;
  }

  // The same parameter, marked as counting frames (inFrames) or frames of the source.
  constexpr ParameterDescriptor inFrames() const { return counting(FrameCount::kFrames); }
  constexpr ParameterDescriptor inFramesOfSource() const {
    return counting(FrameCount::kFramesOfSource);
  }
  constexpr ParameterDescriptor counting(FrameCount count) const {
    ParameterDescriptor d = *this;
    d.frameCount = count;
    return d;
  }

  // The same parameter, marked as where in the source the sound starts.
  constexpr ParameterDescriptor startPoint() const {
    ParameterDescriptor d = *this;
    d.isStartPoint = true;
    return d;
  }

  // A fresh value of the parameter: the default (an empty handle for buffers).
  type makeDefault() const { return type(defaultValue); }
};

template <typename F = Fixed<false>>
constexpr auto InputBufferParam(const char* name, const char* description) {
  return ParameterDescriptor<InputBufferT, F>{name, description, nullptr, {}};
}

template <typename F = Fixed<false>>
constexpr auto BufferParam(const char* name, const char* description) {
  return ParameterDescriptor<BufferT, F>{name, description, nullptr, {}};
}

template <typename F = Fixed<false>, typename... Cs>
constexpr auto LongParam(const char* name, const char* description, Index defaultValue,
                         Cs... constraints) {
  return ParameterDescriptor<LongT, F, Cs...>{name, description, defaultValue, {constraints...}};
}

template <typename F = Fixed<false>, typename... Cs>
constexpr auto FloatParam(const char* name, const char* description, double defaultValue,
                          Cs... constraints) {
  return ParameterDescriptor<FloatT, F, Cs...>{name, description, defaultValue, {constraints...}};
}

template <typename F = Fixed<false>, typename... Options>
constexpr auto EnumParam(const char* name, const char* description, Index defaultIndex,
                         const Options&... options) {
  static_assert(sizeof...(Options) >= 1 && sizeof...(Options) <= EnumT::kMaxOptions,
                "an enumeration has 1 to 16 options");
  ParameterDescriptor<EnumT, F, EnumT::EnumConstraint> d{name, description, defaultIndex, {}};
  d.options = {static_cast<const char*>(options)...};
  d.numOptions = sizeof...(Options);
  return d;
}

// FFT settings whose maximum FFT size is the integer parameter at index MaxFFTIndex.
template <std::size_t MaxFFTIndex, typename F = Fixed<false>>
constexpr auto FFTParam(const char* name, const char* description, Index window, Index hop,
                        Index fft) {
  return ParameterDescriptor<FFTParamsT, F, FFTParams::FFTSettingsConstraint<MaxFFTIndex>>{
      name, description, FFTParams(window, hop, fft), {}};
}

} // namespace vesk::client
