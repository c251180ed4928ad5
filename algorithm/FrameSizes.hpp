#pragma once

// The three sizes of a short-time Fourier analysis, always in this order: window W, hop H and
// FFT size N >= W, in samples.

#include "client/VeskTensor.hpp"

namespace vesk::algorithm {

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

} // namespace vesk::algorithm
