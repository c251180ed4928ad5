#pragma once

// The three sizes of a short-time Fourier analysis, always in this order: window W, hop H and
// FFT size N >= W, in samples.

#include "core/VeskTensor.hpp"

#include <cmath>

namespace vesk {

struct FrameSizes {
  Index windowSize = 0;
  Index hopSize = 0;
  Index fftSize = 0;

  // Sizes that frames can be made with.
  constexpr bool valid() const { return windowSize >= 1 && hopSize >= 1 && fftSize >= windowSize; }
  constexpr Index bins() const { return fftSize / 2 + 1; }
  // Frames of a signal of n samples: floor((n + H) / H), frame l centred on sample l * H.
  constexpr Index numFrames(Index numSamples) const { return numSamples / hopSize + 1; }

  constexpr bool operator==(const FrameSizes&) const = default;
};

// The frame a position in [0, 1] names when 1 stands for frame `last`: lrint(last * position),
// halves to even. A position outside [0, 1], or not a number, never reaches the index.
inline Index frameAtPosition(double position, Index last) {
  if (!(position >= 0.0)) position = 0.0;
  if (position > 1.0) position = 1.0;
  return std::lrint(static_cast<double>(last) * position);
}

} // namespace vesk
