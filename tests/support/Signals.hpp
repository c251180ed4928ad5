#pragma once

// Test signals made in code.

#include "core/VeskTensor.hpp"

#include <cmath>
#include <random>
#include <vector>

namespace vesk::test {

// Alternating tone segments (440 Hz, 1900 Hz, 440 Hz, ...) over a little seeded noise.
inline std::vector<double> alternatingTones(Index segments, Index segmentLength,
                                            double sampleRate) {
  std::mt19937 gen(7);
  std::normal_distribution<double> noise(0.0, 0.01);
  std::vector<double> x(static_cast<std::size_t>(segments * segmentLength));
  for (Index s = 0; s < segments; ++s) {
    const double freq = s % 2 == 0 ? 440.0 : 1900.0;
    for (Index i = 0; i < segmentLength; ++i) {
      const Index t = s * segmentLength + i;
      x[static_cast<std::size_t>(t)] =
          0.5 * std::sin(2 * M_PI * freq * t / sampleRate) + noise(gen);
    }
  }
  return x;
}

// Uniform white noise in [-1, 1) from a fixed seed.
inline RealVector noise(Index n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  RealVector x(n);
  for (Index i = 0; i < n; ++i)
    x(i) = u(gen);
  return x;
}

// A rows x cols matrix of uniform values in [low, high) from a fixed seed, filled row by row.
inline RealMatrix uniformMatrix(Index rows, Index cols, unsigned seed, double low = 0.0,
                                double high = 1.0) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> value(low, high);
  RealMatrix m(rows, cols);
  for (Index i = 0; i < rows; ++i)
    for (Index j = 0; j < cols; ++j)
      m(i, j) = value(gen);
  return m;
}

inline std::vector<float> toFloat(const std::vector<double>& x) {
  return {x.begin(), x.end()};
}

} // namespace vesk::test
