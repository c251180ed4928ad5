#pragma once

// Test sounds made in code for the benchmarks.
#include "core/VeskTensor.hpp"

#include <algorithm>
#include <array>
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

// A sound of passages of 2 to 6 s, about a third of them heard before: each new one is
// notes of a few partials on a pentatonic scale, some with a noise burst, over seeded
// noise; a repeat copies an earlier stretch sample for sample, from any start. The repeats
// give a walk distant frames that sound alike to jump to. A shorter sound made by this is
// the start of a longer one.
inline std::vector<double> passagesSound(double seconds, double rate) {
  const auto n = static_cast<std::size_t>(seconds * rate);
  std::vector<double> x;
  x.reserve(n); // the repeats read x while appending to it
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::uniform_int_distribution<int> degreeOf(0, 4), octaveOf(0, 2);
  constexpr std::array<int, 5> kScale{0, 2, 4, 7, 9};
  constexpr double kTwoPi = 6.283185307179586;
  while (x.size() < n) {
    const auto length = static_cast<std::size_t>((2.0 + 4.0 * uniform(gen)) * rate);
    const std::size_t end = std::min(n, x.size() + length);
    if (x.size() > 2 * length && uniform(gen) < 0.35) {
      const auto from =
          static_cast<std::size_t>(uniform(gen) * static_cast<double>(x.size() - length));
      for (std::size_t i = from; x.size() < end; ++i)
        x.push_back(x[i]);
      continue;
    }
    while (x.size() < end) {
      const auto note = static_cast<std::size_t>((0.2 + 0.4 * uniform(gen)) * rate);
      const int degree = kScale[static_cast<std::size_t>(degreeOf(gen))];
      const double freq = 110.0 * std::pow(2.0, octaveOf(gen) + degree / 12.0);
      const double burst = uniform(gen) < 0.2 ? 0.2 : 0.0;
      for (std::size_t i = 0; i < note && x.size() < end; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double envelope = std::min(1.0, t / 0.01) * std::exp(-3.0 * t);
        const double phase = kTwoPi * freq * t;
        x.push_back(envelope * (0.4 * std::sin(phase) + 0.15 * std::sin(2.0 * phase) +
                                0.08 * std::sin(3.0 * phase)) +
                    (0.02 + burst * envelope) * noise(gen));
      }
    }
  }
  return x;
}

} // namespace vesk::bench
