#include "algorithm/spectral/WindowFuncs.hpp"

#include <algorithm>
#include <cmath>

namespace vesk::algorithm {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// Never write past the caller's array, whatever length is asked for.
Index writable(Index n, const RealVectorView& w) {
  return std::min(n, w.size());
}

// Periodic windows: the divisor is N, so w[0] is the minimum and w[N/2] the peak.
void hann(Index n, RealVectorView w) {
  for (Index i = 0; i < writable(n, w); ++i)
    w(i) = 0.5 - 0.5 * std::cos(kTwoPi * static_cast<double>(i) / static_cast<double>(n));
}

void hannDerivative(Index n, RealVectorView w) {
  for (Index i = 0; i < writable(n, w); ++i)
    w(i) = (kPi / static_cast<double>(n)) *
           std::sin(kTwoPi * static_cast<double>(i) / static_cast<double>(n));
}

void hamming(Index n, RealVectorView w) {
  for (Index i = 0; i < writable(n, w); ++i)
    w(i) = 0.54 - 0.46 * std::cos(kTwoPi * static_cast<double>(i) / static_cast<double>(n));
}

void blackmanHarris(Index n, RealVectorView w) {
  for (Index i = 0; i < writable(n, w); ++i) {
    const double x = kTwoPi * static_cast<double>(i) / static_cast<double>(n);
    w(i) =
        0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2.0 * x) - 0.01168 * std::cos(3.0 * x);
  }
}

// Centred on h = (N - 1) / 2 with sigma = N / 3, writing 2h + 1 samples: for even N the last
// element is left as the caller cleared it.
void gaussian(Index n, RealVectorView w) {
  if (n < 1) return;
  const Index h = (n - 1) / 2;
  const Index sigma = n / 3;
  if (sigma == 0) {
    // N < 3: the width vanishes; the limit is a single unit sample at the centre.
    if (h < w.size()) w(h) = 1.0;
    return;
  }
  const double twoSigmaSquared = 2.0 * static_cast<double>(sigma) * static_cast<double>(sigma);
  for (Index j = -h; j <= h && h + j < w.size(); ++j)
    w(h + j) = std::exp(-static_cast<double>(j * j) / twoSigmaSquared);
}

} // namespace

// Never destroyed, for analysis threads still running while the process's exit handlers run
// (as the distance kinds' table).
const WindowFuncs::WindowMap& WindowFuncs::map() {
  static const WindowMap& table = *[] {
    auto* m = new WindowMap;
    m->emplace(WindowTypes::Hann, hann);
    m->emplace(WindowTypes::HannDerivative, hannDerivative);
    m->emplace(WindowTypes::Hamming, hamming);
    m->emplace(WindowTypes::BlackmanHarris, blackmanHarris);
    m->emplace(WindowTypes::Gaussian, gaussian);
    return m;
  }();
  return table;
}

} // namespace vesk::algorithm
