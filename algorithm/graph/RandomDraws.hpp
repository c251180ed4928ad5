#pragma once

// The random draws of a walk: uniform reals from a seeded generator, each made of two of its
// 32-bit outputs, cheap enough for the audio thread.
//
//   RandomDraws draws(seed);
//   const double u = draws.drawUniform(); // in [0, 1)

#include <cstdint>
#include <random>

namespace vesk::algorithm {

class RandomDraws {
public:
  using Generator = std::mt19937;

  // Seeds the generator with one 32-bit value from the operating system's random device
  // ("/dev/urandom" on Linux), so every new walk differs.
  RandomDraws() : RandomDraws(randomDeviceSeed()) {}
  // Seeds the generator with `seed`, for a reproducible walk.
  explicit RandomDraws(std::uint32_t seed) : mGenerator(seed) {}

  void seed(std::uint32_t seed) { mGenerator.seed(seed); }

  // A uniform real in [0, 1) from two successive 32-bit generator outputs x1, x2:
  // (x1 + x2 * 2^32) * 2^-64. Allocates nothing; safe on the audio thread.
  double drawUniform() {
    const auto x1 = static_cast<std::uint32_t>(mGenerator());
    const auto x2 = static_cast<std::uint32_t>(mGenerator());
    return uniformFromOutputs(x1, x2);
  }

  // The mapping drawUniform applies to two generator outputs, scaled to [lower, upper).
  // In doubles the largest outputs round up to exactly `upper`; such a draw becomes the
  // largest double below `upper` (1 - 2^-53 for [0, 1)), so callers that scale a draw
  // to pick a list position never step past the end. Every other draw is unchanged.
  static double uniformFromOutputs(std::uint32_t x1, std::uint32_t x2, double lower = 0.0,
                                   double upper = 1.0);

  // One 32-bit value from the operating system's random device.
  static std::uint32_t randomDeviceSeed();

private:
  // A plain value, so copies and moves of the draws continue the same sequence.
  Generator mGenerator;
};

} // namespace vesk::algorithm
