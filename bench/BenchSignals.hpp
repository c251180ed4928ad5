#pragma once

// Test sounds made in code for the benchmarks.
#include "client/VeskTensor.hpp"

#include <cmath>
#include <random>
#include <vector>

namespace vesk::bench {

// A sound that wanders through a few textures: tones whose pitch steps every half second
// over seeded noise.
inline std::vector<double> wanderingSound(double seconds, double rate) {
  const auto n = static_cast<Index>(seconds * rate);
  const auto halfSecond = static_cast<Index>(rate / 2);
  std::vector<double> x(static_cast<std::size_t>(n));
  std::mt19937 gen(5);
  std::normal_distribution<double> noise(0.0, 0.05);
  std::uniform_int_distribution<int> step(0, 11);
  double freq = 220.0, phase = 0.0;
  for (Index i = 0; i < n; ++i) {
    if (i % halfSecond == 0) freq = 220.0 * std::pow(2.0, step(gen) / 12.0);
    phase += 2 * M_PI * freq / rate;
    x[static_cast<std::size_t>(i)] = 0.4 * std::sin(phase) + noise(gen);
  }
  return x;
}

} // namespace vesk::bench
