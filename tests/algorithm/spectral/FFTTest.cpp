/*
 * Checks a real-input FFT against closed-form spectra and against sums evaluated term by term. The
 * forward transform turns a block into n / 2 + 1 unnormalised bins, and the inverse turns such
 * bins back into n samples scaled by n. The parameterised tests repeat these checks for several
 * sizes. The remaining ones cover allocation, copying and moving, rejected sizes, and use on
 * several threads.
 */
#include "algorithm/spectral/FFT.hpp"
#include "support/AllocationCounter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <thread>
#include <utility>
#include <vector>

using namespace vesk;
using vesk::algorithm::FFT;
using Complex = std::complex<double>;

namespace {

constexpr double kTwoPi = 6.283185307179586;

// The fixed seed gives the same samples on every run, so a failure can be reproduced.
std::vector<double> noise(Index n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> x(static_cast<std::size_t>(n));
  for (auto& v : x)
    v = u(gen);
  return x;
}

// Built on the vector's own data pointer, so the vector has to stay alive and keep its size while
// the view is in use.
VeskTensorView<const double, 1> viewOf(const std::vector<double>& x) {
  return VeskTensorView<const double, 1>(x.data(), 0, {static_cast<Index>(x.size())});
}

// The DFT of the zero-padded block, evaluated term by term.
std::vector<Complex> naiveForward(const std::vector<double>& x, Index n) {
  std::vector<Complex> out(static_cast<std::size_t>(n / 2 + 1));
  for (Index k = 0; k <= n / 2; ++k) {
    Complex sum{};
    // Stopping at the shorter of x and n makes missing samples count as zeros. Below, k * i is
    // reduced modulo n while still an integer, which keeps the angle within one turn and accurate:
    // n = 8, k = 3, i = 5 gives 15 % 8 = 7.
    for (Index i = 0; i < static_cast<Index>(x.size()) && i < n; ++i)
      sum +=
          x[i] * std::polar(1.0, -kTwoPi * static_cast<double>(k * i % n) / static_cast<double>(n));
    out[k] = sum;
  }
  return out;
}

// N times the inverse DFT of the Hermitian extension, using only the real parts at DC/Nyquist.
std::vector<double> naiveInverse(const std::vector<Complex>& spectrum, Index n) {
  std::vector<double> y(static_cast<std::size_t>(n));
  for (Index i = 0; i < n; ++i) {
    // DC and Nyquist have no mirrored partner, so each enters once; the Nyquist term only flips
    // sign from sample to sample.
    double sum = spectrum[0].real() + ((i % 2 == 0) ? 1.0 : -1.0) * spectrum[n / 2].real();
    // Each inner bin also stands for its conjugate at n - k, and the pair adds up to twice the
    // real part. For n = 8, bins 1 to 3 cover bins 7 to 5.
    for (Index k = 1; k < n / 2; ++k)
      sum += 2.0 * (spectrum[k] * std::polar(1.0, kTwoPi * static_cast<double>(k * i % n) /
                                                      static_cast<double>(n)))
                       .real();
    y[i] = sum;
  }
  return y;
}

} // namespace

class FFTSizes : public ::testing::TestWithParam<Index> {};

TEST_P(FFTSizes, ImpulseConstantAndAlternatingBlocks) {
  const Index n = GetParam();
  FFT fft(n);
  ASSERT_EQ(fft.bins(), n / 2 + 1);
  // Rounding error grows with the size, so the tolerance does too.
  const double tol = 1e-12 * static_cast<double>(n);

  std::vector<double> impulse(n, 0.0);
  impulse[0] = 1.0;
  auto x = fft.process(viewOf(impulse));
  ASSERT_EQ(x.size(), n / 2 + 1);
  for (Index k = 0; k < x.size(); ++k) {
    EXPECT_NEAR(x(k).real(), 1.0, tol) << "impulse: every bin is 1, bin " << k;
    EXPECT_NEAR(x(k).imag(), 0.0, tol) << "impulse: every bin is 1, bin " << k;
  }

  std::vector<double> ones(n, 1.0);
  x = fft.process(viewOf(ones));
  EXPECT_NEAR(x(0).real(), static_cast<double>(n), tol) << "constant block: DC is N";
  for (Index k = 1; k < x.size(); ++k)
    EXPECT_NEAR(std::abs(x(k)), 0.0, tol) << "bin " << k;

  // This block oscillates at exactly the frequency of bin n / 2, so all its energy lands there.
  std::vector<double> alternating(n);
  for (Index i = 0; i < n; ++i)
    alternating[i] = (i % 2 == 0) ? 1.0 : -1.0;
  x = fft.process(viewOf(alternating));
  EXPECT_NEAR(x(n / 2).real(), static_cast<double>(n), tol) << "(-1)^n: Nyquist is N";
  EXPECT_EQ(x(n / 2).imag(), 0.0) << "Nyquist imaginary part is exactly 0";
  for (Index k = 0; k < n / 2; ++k)
    EXPECT_NEAR(std::abs(x(k)), 0.0, tol) << "bin " << k;
}

TEST_P(FFTSizes, ForwardMatchesTheUnnormalisedDFTWithExactRealDCAndNyquist) {
  const Index n = GetParam();
  FFT fft(n);
  // Covers a full block and two shorter ones; n = 8 gives lengths 8, 5 and 3.
  for (Index length : {n, n / 2 + 1, Index{3}}) {
    auto x = noise(length, 7);
    auto expected = naiveForward(x, n);
    auto got = fft.process(viewOf(x));
    for (Index k = 0; k <= n / 2; ++k)
      EXPECT_NEAR(std::abs(got(k) - expected[k]), 0.0, 1e-11 * static_cast<double>(n))
          << "length " << length << ", bin " << k;
    EXPECT_EQ(got(0).imag(), 0.0);
    EXPECT_EQ(got(n / 2).imag(), 0.0);
  }
}

TEST_P(FFTSizes, ShortBlockTransformsLikeItsZeroPaddedVersion) {
  const Index n = GetParam();
  FFT fft(n);
  auto shortBlock = noise(n / 2 + 1, 3);
  std::vector<double> padded(shortBlock);
  padded.resize(n, 0.0);
  // The bins are copied out before process runs again, so the comparison does not depend on the
  // earlier result staying intact.
  std::vector<Complex> a;
  auto x = fft.process(viewOf(shortBlock));
  for (Index k = 0; k < x.size(); ++k)
    a.push_back(x(k));
  x = fft.process(viewOf(padded));
  for (Index k = 0; k < x.size(); ++k)
    EXPECT_EQ(a[k], x(k)) << "bin " << k;

  // Samples beyond N are ignored.
  std::vector<double> longer(padded);
  // If the five extra samples were read, DC alone would shift by 45.
  longer.resize(n + 5, 9.0);
  x = fft.process(viewOf(longer));
  for (Index k = 0; k < x.size(); ++k)
    EXPECT_EQ(a[k], x(k)) << "bin " << k;
}

TEST_P(FFTSizes, InverseOfForwardIsNTimesTheBlockAndZerosAfterIt) {
  const Index n = GetParam();
  FFT fft(n);
  // One sample short of n, so the last output sample must come back as zero.
  const Index length = n - 1;
  auto x = noise(length, 11);
  auto spectrum = fft.process(viewOf(x));
  ComplexVector copy(spectrum);
  RealVector y(n);
  fft.inverse(copy.view(), y.view());
  for (Index i = 0; i < n; ++i) {
    const double expected = i < length ? static_cast<double>(n) * x[i] : 0.0;
    EXPECT_NEAR(y(i), expected, 1e-11 * static_cast<double>(n)) << "sample " << i;
  }
}

TEST_P(FFTSizes, InverseUsesHermitianExtensionAndIgnoresImaginaryDCAndNyquist) {
  const Index n = GetParam();
  FFT fft(n);
  // Random imaginary parts at bins 0 and n / 2 cannot come from a real signal; naiveInverse skips
  // them, so an inverse that let them in would differ.
  auto re = noise(n / 2 + 1, 21);
  auto im = noise(n / 2 + 1, 22);
  std::vector<Complex> spectrum(n / 2 + 1);
  for (Index k = 0; k <= n / 2; ++k)
    spectrum[k] = {re[k], im[k]}; // non-zero Im at DC, Nyquist
  auto expected = naiveInverse(spectrum, n);
  RealVector y(n);
  fft.inverse(VeskTensorView<const Complex, 1>(spectrum.data(), 0, {n / 2 + 1}), y.view());
  for (Index i = 0; i < n; ++i)
    EXPECT_NEAR(y(i), expected[i], 1e-11 * static_cast<double>(n)) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, FFTSizes, ::testing::Values(4, 8, 64, 1024));

TEST(FFT, ProcessAndInverseAllocateNothing) {
  FFT fft(2048);
  auto x = noise(2048, 5);
  RealVector y(2048);
  ComplexVector spectrum(fft.bins());
  // Starts counting only after the buffers and the transform exist, so just the loop is measured.
  test::AllocationCounter counter;
  for (int rep = 0; rep < 10; ++rep) {
    auto s = fft.process(viewOf(x));
    spectrum.view().copyFrom(s);
    fft.inverse(spectrum.view(), y.view());
  }
  EXPECT_EQ(counter.count(), 0u) << "process and inverse must not allocate";
}

TEST(FFT, CopiesAndMovesAreIndependentWorkingTransforms) {
  auto x = noise(16, 9);
  auto expected = naiveForward(x, 16);
  // A failing ASSERT leaves only this lambda; the later checks still run.
  auto check = [&](FFT& f, const char* what) {
    auto s = f.process(viewOf(x));
    ASSERT_EQ(s.size(), 9) << what;
    for (Index k = 0; k < 9; ++k)
      EXPECT_NEAR(std::abs(s(k) - expected[k]), 0.0, 1e-12) << what;
  };
  auto original = std::make_unique<FFT>(16);
  FFT copy(*original);
  // Starts at another size, so the assignment has to replace the size as well: 16 points give 9
  // bins.
  FFT assigned(4);
  assigned = *original;
  // Destroying the source first exposes a copy that still leans on its resources.
  original.reset();
  check(copy, "copy outlives its original");
  check(assigned, "copy-assigned");
  FFT moved(std::move(copy));
  check(moved, "move-constructed");
  FFT moveAssigned(8);
  moveAssigned = std::move(moved);
  check(moveAssigned, "move-assigned");
  // Uses the moved-from object on purpose.
  EXPECT_EQ(moved.process(viewOf(x)).size(), 0) << "a moved-from transform is empty, not broken";
}

TEST(FFT, RejectsSizesOutOfRange) {
  EXPECT_THROW(FFT(0), std::invalid_argument);
  EXPECT_THROW(FFT(-4), std::invalid_argument);
  EXPECT_THROW(FFT(Index{1} << 31), std::invalid_argument);
}

TEST(FFT, ConcurrentConstructionCopyAndDestructionOnSeveralThreads) {
  // Plans are made and destroyed on whichever thread builds an engine; each transform must
  // still compute the right thing.
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so no lock is needed.
  std::vector<int> failures(8, 0);
  for (std::size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([t, &failures] {
      for (int rep = 0; rep < 30; ++rep) {
        // Sizes run from 4 to 1024, and threads start at different ones: t = 3, rep = 7 gives 4 <<
        // 1 = 8.
        const Index n = Index{4} << ((t + static_cast<std::size_t>(rep)) % 9);
        FFT fft(n);
        FFT copy(fft);
        std::vector<double> ones(static_cast<std::size_t>(n), 1.0);
        auto x = copy.process(viewOf(ones));
        if (std::abs(x(0).real() - static_cast<double>(n)) > 1e-9) ++failures[t];
      }
    });
  }
  for (auto& th : threads)
    th.join();
  for (std::size_t t = 0; t < failures.size(); ++t)
    EXPECT_EQ(failures[t], 0) << "thread " << t;
}
