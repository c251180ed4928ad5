/*
 * Transforms real signals to half spectra and back with FFTW at one fixed size. The constructor
 * makes the buffers and both plans, and each plan is bound to the addresses of its buffers, so the
 * two are made, moved and freed together. process fills mReal and returns a view of mSpectrum,
 * which the next process overwrites. inverse works from mScratch and writes over mReal, so that
 * view survives it. The shared buffers mean one object serves one thread at a time.
 */
#include "algorithm/FFT.hpp"

#include <fftw3.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

namespace vesk::algorithm {

namespace {

// FFTW's planner (and plan destruction) may not run on two threads at once; execution may.
std::mutex& plannerMutex() {
  static std::mutex m;
  return m;
}

static_assert(sizeof(std::complex<double>) == sizeof(fftw_complex),
              "std::complex<double> and fftw_complex share one layout");

} // namespace

FFT::FFT(Index size) : mMaxSize(size), mSize(size), mBins(size / 2 + 1) {
  if (size < 1) throw std::invalid_argument("FFT size must be at least 1");
  allocate();
}

FFT::~FFT() {
  release();
}

// A copy gets zeroed buffers and plans of its own, not the other's contents; a copy of a
// moved-from object stays without either.
FFT::FFT(const FFT& other) : mMaxSize(other.mMaxSize), mSize(other.mSize), mBins(other.mBins) {
  if (other.mReal != nullptr) allocate();
}

// The buffers keep their addresses when their pointers change hands, so the plans stay valid. The
// null plans left behind mark the source as moved-from.
FFT::FFT(FFT&& other) noexcept
    : mMaxSize(other.mMaxSize), mSize(other.mSize), mBins(other.mBins),
      mReal(std::exchange(other.mReal, nullptr)),
      mSpectrum(std::exchange(other.mSpectrum, nullptr)),
      mScratch(std::exchange(other.mScratch, nullptr)),
      mForwardPlan(std::exchange(other.mForwardPlan, nullptr)),
      mInversePlan(std::exchange(other.mInversePlan, nullptr)) {}

FFT& FFT::operator=(const FFT& other) {
  if (this != &other) {
    // Copying first means that a failed allocation throws while this object is still unchanged.
    FFT copy(other);
    *this = std::move(copy);
  }
  return *this;
}

FFT& FFT::operator=(FFT&& other) noexcept {
  if (this != &other) {
    release();
    mMaxSize = other.mMaxSize;
    mSize = other.mSize;
    mBins = other.mBins;
    mReal = std::exchange(other.mReal, nullptr);
    mSpectrum = std::exchange(other.mSpectrum, nullptr);
    mScratch = std::exchange(other.mScratch, nullptr);
    mForwardPlan = std::exchange(other.mForwardPlan, nullptr);
    mInversePlan = std::exchange(other.mInversePlan, nullptr);
  }
  return *this;
}

void FFT::allocate() {
  const auto n = static_cast<std::size_t>(mSize);
  const auto bins = static_cast<std::size_t>(mBins);
  mReal = static_cast<double*>(fftw_malloc(sizeof(double) * n));
  mSpectrum = static_cast<Complex*>(fftw_malloc(sizeof(Complex) * bins));
  mScratch = static_cast<Complex*>(fftw_malloc(sizeof(Complex) * bins));
  // The destructor does not run when a constructor throws, so whatever was obtained must be freed
  // here.
  if (mReal == nullptr || mSpectrum == nullptr || mScratch == nullptr) {
    release();
    throw std::bad_alloc();
  }
  std::fill(mReal, mReal + n, 0.0);
  std::fill(mSpectrum, mSpectrum + bins, Complex{});
  std::fill(mScratch, mScratch + bins, Complex{});
  {
    std::lock_guard<std::mutex> lock(plannerMutex());
    // Estimated plans: planning is quick and never touches the arrays.
    const int length = static_cast<int>(mSize);
    mForwardPlan = fftw_plan_dft_r2c_1d(length, mReal, reinterpret_cast<fftw_complex*>(mSpectrum),
                                        FFTW_ESTIMATE);
    // A complex-to-real transform may destroy its input, hence the separate mScratch rather than
    // mSpectrum.
    mInversePlan = fftw_plan_dft_c2r_1d(length, reinterpret_cast<fftw_complex*>(mScratch), mReal,
                                        FFTW_ESTIMATE);
  }
  // Checked after the lock's scope has closed: release takes the same non-recursive mutex to
  // destroy a plan that did succeed.
  if (mForwardPlan == nullptr || mInversePlan == nullptr) {
    release();
    throw std::bad_alloc();
  }
}

void FFT::release() noexcept {
  if (mForwardPlan != nullptr || mInversePlan != nullptr) {
    std::lock_guard<std::mutex> lock(plannerMutex());
    if (mForwardPlan != nullptr) fftw_destroy_plan(static_cast<fftw_plan>(mForwardPlan));
    if (mInversePlan != nullptr) fftw_destroy_plan(static_cast<fftw_plan>(mInversePlan));
  }
  mForwardPlan = nullptr;
  mInversePlan = nullptr;
  fftw_free(mReal);
  fftw_free(mSpectrum);
  fftw_free(mScratch);
  mReal = nullptr;
  mSpectrum = nullptr;
  mScratch = nullptr;
}

VeskTensorView<const FFT::Complex, 1> FFT::process(VeskTensorView<const double, 1> input) {
  if (mForwardPlan == nullptr) return {}; // moved-from
  // Longer input is cut and shorter input padded: 5 samples at size 8 are followed by 3 zeros.
  const Index count = std::min<Index>(input.size(), mSize);
  if (input.stride(0) == 1) {
    std::copy(input.ptr(), input.ptr() + count, mReal);
  } else {
    for (Index i = 0; i < count; ++i)
      mReal[i] = input(i);
  }
  std::fill(mReal + count, mReal + mSize, 0.0);
  fftw_execute(static_cast<fftw_plan>(mForwardPlan));
  // The imaginary parts of DC and Nyquist are 0 by definition; make them exactly so.
  mSpectrum[0].imag(0.0);
  // Only even sizes have a Nyquist bin: size 8 ends with it at bin 4, while the last bin of size 5
  // is an ordinary complex one.
  if (mSize % 2 == 0) mSpectrum[mBins - 1].imag(0.0);
  return VeskTensorView<const Complex, 1>(mSpectrum, 0, {mBins});
}

void FFT::inverse(VeskTensorView<const Complex, 1> spectrum, VeskTensorView<double, 1> output) {
  if (mInversePlan == nullptr) { // moved-from
    output.fill(0.0);
    return;
  }
  const Index count = std::min<Index>(spectrum.size(), mBins);
  for (Index k = 0; k < count; ++k)
    mScratch[k] = spectrum(k);
  std::fill(mScratch + count, mScratch + mBins, Complex{});
  mScratch[0].imag(0.0);
  if (mSize % 2 == 0) mScratch[mBins - 1].imag(0.0);
  fftw_execute(static_cast<fftw_plan>(mInversePlan));
  // The result is not scaled: a constant 1 at size 8 has a DC of 8 and comes back as 8. Output
  // beyond mSize is left as it was.
  const Index written = std::min<Index>(output.size(), mSize);
  for (Index i = 0; i < written; ++i)
    output(i) = mReal[i];
}

} // namespace vesk::algorithm
