#pragma once

// The level of each analysed frame, as --analysis and --plot show it: the frame's spectral
// energy in dB relative to the loudest frame (0 dB), down to kFloorDecibels for silence.

#include "client/VeskTensor.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace vesk::client {

inline constexpr double kFloorDecibels = -120.0;

inline std::vector<double> frameLevels(VeskTensorView<const std::complex<double>, 2> spectrogram) {
  std::vector<double> energy(static_cast<std::size_t>(spectrogram.rows()), 0.0);
  double loudest = 0.0;
  for (Index f = 0; f < spectrogram.rows(); ++f) {
    double sum = 0.0;
    for (Index k = 0; k < spectrogram.cols(); ++k)
      sum += std::norm(spectrogram(f, k));
    energy[static_cast<std::size_t>(f)] = sum;
    loudest = std::max(loudest, sum);
  }
  for (double& e : energy)
    e = loudest > 0.0 && e > 0.0 ? std::max(10.0 * std::log10(e / loudest), kFloorDecibels)
                                 : kFloorDecibels;
  return energy;
}

} // namespace vesk::client
