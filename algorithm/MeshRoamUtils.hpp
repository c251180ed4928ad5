#pragma once

// The toolbox every graph engine owns: the distances between the frames of a sound, and
// the engine's own random generator for its walk.

#include "client/VeskTensor.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <random>

namespace vesk::algorithm {

class MeshRoamUtils {
public:
  using Generator = std::mt19937;

  // Seeds the generator with one 32-bit value from the operating system's random device
  // ("/dev/urandom"), so every new engine walks differently.
  MeshRoamUtils();
  // Seeds the generator with `seed`, for a reproducible walk.
  explicit MeshRoamUtils(std::uint32_t seed);

  // Restarts the generator from `seed`.
  void seed(std::uint32_t seed) { mGenerator.seed(seed); }

  // A uniform real in [0, 1) from two successive 32-bit generator outputs x1, x2:
  // (x1 + x2 * 2^32) * 2^-64. Allocates nothing; safe on the audio thread.
  double drawUniform() {
    const auto x1 = static_cast<std::uint32_t>(mGenerator());
    const auto x2 = static_cast<std::uint32_t>(mGenerator());
    return uniformFromOutputs(x1, x2, mDistribution.lower, mDistribution.upper);
  }

  // The mapping drawUniform applies to two generator outputs, scaled to [lower, upper).
  // In doubles the largest outputs round up to exactly `upper`; such a draw becomes the
  // largest double below `upper` (1 - 2^-53 for [0, 1)), so callers that scale a draw
  // to pick a list position never step past the end. Every other draw is unchanged.
  static double uniformFromOutputs(std::uint32_t x1, std::uint32_t x2, double lower = 0.0,
                                   double upper = 1.0);

  // One 32-bit value read from "/dev/urandom".
  static std::uint32_t randomDeviceSeed();

  // The F x F distances of kind `distanceKind` (a DistanceFuncs::Distance value) between
  // the mel-band vectors (nBands bands from 20 Hz to 5000 Hz) of the F rows of
  // `magnitudes` (F frames x B = fftSize / 2 + 1 bins). The diagonal is left as computed.
  // Jensen-Shannon distances (kind 7) are spread over `threads` threads (0: every core
  // available to the process). Throws std::invalid_argument for an unknown kind, a
  // negative band count or settings MelBands rejects.
  static Eigen::ArrayXXd computeDM(VeskTensorView<const double, 2> magnitudes, Index nBands,
                                   double sampleRate, Index windowSize, Index fftSize,
                                   Index distanceKind, Index threads = 0);

private:
  struct UniformBounds {
    double lower = 0.0;
    double upper = 1.0;
  };

  // The onset-masking and clustering state (median filter, peak detector, k-means) belongs
  // here, ahead of the generator. Every member is a plain value, so copies and moves of the
  // utilities carry their complete state, generator included.
  Generator mGenerator;
  UniformBounds mDistribution;
};

} // namespace vesk::algorithm
