#pragma once

// Real FFT of one size in double precision: the non-negative-frequency half of the
// unnormalised DFT, and its inverse (N times the normalised inverse DFT).

#include "core/VeskTensor.hpp"

#include <complex>
#include <cstdint>

namespace vesk::algorithm {

class FFT {
public:
  using Complex = std::complex<double>;

  // size 1 <= N <= 2^30 (a power of two everywhere in this system, and the only sizes of the
  // build with the portable backend, VESK_FFT_PORTABLE). The buffers are made and
  // the plans fetched here (planned on first use of a size, then shared by every transform
  // of that size); process and inverse allocate nothing. Throws std::invalid_argument for a
  // size out of range and std::bad_alloc when memory or a plan cannot be had.
  explicit FFT(Index size);
  ~FFT();

  // Copies get buffers of their own; moves take the source's buffers and leave it empty
  // (an empty FFT returns an empty spectrum and a silent inverse).
  FFT(const FFT& other);
  FFT(FFT&& other) noexcept;
  FFT& operator=(const FFT& other);
  FFT& operator=(FFT&& other) noexcept;

  // Times any FFT of this process has looked up its plans (under the planner's lock). The
  // audio path must never do so; tests read this to check it.
  static std::uint64_t planLookups();

  Index maxSize() const { return mMaxSize; }
  Index size() const { return mSize; }
  Index bins() const { return mBins; }

  // Forward transform of the first min(L, N) samples, zero-padded to N:
  // X[k] = sum_n x[n] e^(-2 pi i k n / N), k = 0 .. N/2. Im X[0] and Im X[N/2] are exactly 0.
  // The result lives in this object and is overwritten by the next call.
  VeskTensorView<const Complex, 1> process(VeskTensorView<const double, 1> input);

  // Inverse transform of bins values extended by Hermitian symmetry:
  // y[n] = sum_{k=0}^{N-1} X[k] e^(+2 pi i k n / N). The imaginary parts of DC and Nyquist are
  // ignored; missing bins (a shorter spectrum) count as 0. Writes min(N, output length)
  // samples; no 1/N is applied.
  void inverse(VeskTensorView<const Complex, 1> spectrum, VeskTensorView<double, 1> output);

private:
  void allocate();
  void release() noexcept;

  Index mMaxSize = 0;
  Index mSize = 0;
  Index mBins = 0;
  double* mReal = nullptr;      // N samples: forward input and inverse output
  Complex* mSpectrum = nullptr; // bins values: forward output
  Complex* mScratch = nullptr;  // bins values: inverse input (the inverse destroys it)
  void* mForwardPlan = nullptr; // shared, never owned
  void* mInversePlan = nullptr;
};

} // namespace vesk::algorithm
