#include "algorithm/spectral/PortableFFT.hpp"
#include "algorithm/spectral/FFT.hpp"
#include "support/Signals.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <vector>

using namespace vesk;
using vesk::algorithm::FFT;
using vesk::algorithm::PortableFFT;
using Complex = std::complex<double>;

namespace {

std::vector<double> noiseSamples(Index n, unsigned seed) {
  const RealVector x = vesk::test::noise(n, seed);
  return std::vector<double>(x.data(), x.data() + n);
}

// The largest difference over the largest reference value.
template <typename T>
double relativeError(const std::vector<T>& got, const std::vector<T>& want) {
  double difference = 0.0, scale = 0.0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    difference = std::max(difference, static_cast<double>(std::abs(got[i] - want[i])));
    scale = std::max(scale, static_cast<double>(std::abs(want[i])));
  }
  return difference / scale;
}

// The DFT evaluated term by term in long double, with exact index arithmetic mod N.
std::vector<Complex> directForward(const std::vector<double>& x) {
  const auto n = static_cast<long long>(x.size());
  std::vector<Complex> out(static_cast<std::size_t>(n / 2 + 1));
  const long double step = -2.0L * 3.14159265358979323846264338327950288L / n;
  for (long long k = 0; k <= n / 2; ++k) {
    long double re = 0.0L, im = 0.0L;
    for (long long i = 0; i < n; ++i) {
      const long double a = step * static_cast<long double>((k * i) % n);
      re += x[static_cast<std::size_t>(i)] * std::cos(a);
      im += x[static_cast<std::size_t>(i)] * std::sin(a);
    }
    out[static_cast<std::size_t>(k)] = {static_cast<double>(re), static_cast<double>(im)};
  }
  return out;
}

struct Transformed {
  std::vector<Complex> spectrum;
  std::vector<double> inverse; // of the spectrum itself: N times the input
};

Transformed portable(const std::vector<double>& x) {
  const auto n = static_cast<Index>(x.size());
  PortableFFT fft(n);
  std::vector<Complex> work(static_cast<std::size_t>(std::max<Index>(1, n / 2)));
  Transformed t{std::vector<Complex>(static_cast<std::size_t>(n / 2 + 1)),
                std::vector<double>(x.size())};
  std::vector<double> input = x; // the forward transform overwrites its input
  fft.forward(input.data(), work.data(), t.spectrum.data());
  std::vector<Complex> spectrum = t.spectrum; // the inverse overwrites its input
  fft.inverse(spectrum.data(), t.inverse.data());
  return t;
}

// Every size the objects can use, and the smallest ones the formulas treat apart.
class PortableFFTSizes : public ::testing::TestWithParam<Index> {};

// Against the build's FFT (FFTW in the Linux build), forward and inverse, within a relative
// error that grows as the transform's depth.
TEST_P(PortableFFTSizes, AgreesWithTheBuildsFFT) {
  const Index n = GetParam();
  const auto x = noiseSamples(n, static_cast<unsigned>(n));
  const Transformed got = portable(x);

  FFT reference(n);
  const auto view = VeskTensorView<const double, 1>(x.data(), 0, {n});
  const auto spectrum = reference.process(view);
  std::vector<Complex> want(spectrum.ptr(), spectrum.ptr() + spectrum.size());
  std::vector<double> inverse(x.size());
  reference.inverse(spectrum, VeskTensorView<double, 1>(inverse.data(), 0, {n}));

  const double bound = 2e-16 * (std::log2(static_cast<double>(n)) + 2.0) * 4.0;
  EXPECT_LE(relativeError(got.spectrum, want), bound) << "forward, N = " << n;
  EXPECT_LE(relativeError(got.inverse, inverse), bound) << "inverse, N = " << n;
  EXPECT_EQ(got.spectrum.front().imag(), 0.0);
  EXPECT_EQ(got.spectrum.back().imag(), 0.0);
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, PortableFFTSizes,
                         ::testing::Values(1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096,
                                           8192, 16384, 32768, 65536, 1 << 18, 1 << 20));

// Against the DFT itself (so also where the build's FFT is this one), and the inverse gives
// back N times the input.
TEST(PortableFFT, MatchesTheDirectTransform) {
  for (Index n : {1, 2, 4, 8, 32, 128, 512, 1024}) {
    const auto x = noiseSamples(n, 7);
    const Transformed got = portable(x);
    EXPECT_LE(relativeError(got.spectrum, directForward(x)), 1e-15 * (std::log2(n) + 2.0))
        << "N = " << n;
    std::vector<double> scaled(x);
    for (auto& v : scaled)
      v *= static_cast<double>(n);
    EXPECT_LE(relativeError(got.inverse, scaled), 1e-15 * (std::log2(n) + 2.0)) << "N = " << n;
  }
}

TEST(PortableFFT, RefusesSizesThatAreNotPowersOfTwo) {
  for (Index n : {Index{0}, Index{-8}, Index{3}, Index{12}, Index{1000}, Index{1} << 31})
    EXPECT_THROW(PortableFFT{n}, std::invalid_argument) << n;
}

} // namespace
