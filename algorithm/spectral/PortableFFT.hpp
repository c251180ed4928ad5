#pragma once

// A real FFT of power-of-two sizes in plain C++: the transform behind the `FFT` class in
// builds without FFTW (the shipped host plug-ins, which FFTW's licence would otherwise bind).
// The real input of size N is transformed as N/2 complex values (even samples real, odd
// imaginary) by a self-sorting radix-4 FFT, then split into the spectrum of the real signal.
// Same conventions as `FFT`: unnormalised forward transform of N/2 + 1 bins, inverse without
// 1/N.

#include "core/VeskTensor.hpp"

#include <complex>
#include <cstdint>
#include <vector>

namespace vesk::algorithm {

class PortableFFT {
public:
  using Complex = std::complex<double>;

  // Tables for size N: a power of two, 1 <= N <= 2^30 (std::invalid_argument otherwise).
  explicit PortableFFT(Index size);

  Index size() const { return mSize; }

  // X[k] = sum_n x[n] e^(-2 pi i k n / N), k = 0 .. N/2, from the N samples in `real`
  // (overwritten). `work` holds N/2 complex values.
  void forward(double* real, Complex* work, Complex* spectrum) const;

  // y[n] = sum_k X[k] e^(+2 pi i k n / N) over the Hermitian extension of N/2 + 1 bins
  // (the imaginary parts of DC and Nyquist are ignored). `spectrum` is overwritten.
  void inverse(Complex* spectrum, double* output) const;

private:
  template <bool Inverse>
  Complex* transform(Complex* from, Complex* to) const;

  Index mSize = 0;
  Index mHalf = 0;             // M = N/2 complex points
  std::vector<Complex> mRoots; // e^(-2 pi i k / M), k < M
  std::vector<Complex> mSplit; // e^(-2 pi i k / N), k <= M/2
};

} // namespace vesk::algorithm
