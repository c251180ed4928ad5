#include "algorithm/spectral/FFT.hpp"

#include "core/AlignedMemory.hpp"

#if defined(VESK_FFT_PORTABLE)
#include "algorithm/spectral/PortableFFT.hpp"
#else
#include <fftw3.h>
#endif

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

namespace vesk::algorithm {

namespace {

// Every buffer starts on a cache line, which is more than any SIMD code of FFTW needs.
constexpr std::size_t kAlignment = 64;

template <typename T>
T* allocateBuffer(std::size_t count) {
  return static_cast<T*>(allocateAligned(kAlignment, count * sizeof(T)));
}

struct Plans {
  void* forward = nullptr;
  void* inverse = nullptr;
};

// One pair of plans per size for the whole process, shared by every transform of that size,
// so that copies and size changes cost only their buffers. Planning may not run on two
// threads at once, hence the lock. The plans live until the process exits.
std::atomic<std::uint64_t> planLookupCount{0};

Plans makePlans(Index size);

const Plans& plansFor(Index size) {
  planLookupCount.fetch_add(1, std::memory_order_relaxed);
  static std::mutex mutex;
  static auto* cache = new std::map<Index, Plans>();
  std::lock_guard<std::mutex> lock(mutex);
  auto found = cache->find(size);
  if (found != cache->end()) return found->second;
  return cache->emplace(size, makePlans(size)).first->second;
}

#if defined(VESK_FFT_PORTABLE)

// The portable transform's tables serve both directions.
Plans makePlans(Index size) {
  auto* tables = new PortableFFT(size);
  return {tables, tables};
}

void executeForward(void* plan, double* real, FFT::Complex* spectrum, FFT::Complex* scratch) {
  // The transform overwrites `real`, which FFT::process fills anew for every call.
  static_cast<const PortableFFT*>(plan)->forward(real, scratch, spectrum);
}

void executeInverse(void* plan, FFT::Complex* scratch, double* real) {
  static_cast<const PortableFFT*>(plan)->inverse(scratch, real);
}

#else

static_assert(sizeof(std::complex<double>) == sizeof(fftw_complex),
              "std::complex<double> and fftw_complex share one layout");

// Plans executed on each transform's own buffers through FFTW's new-array interface (which
// may run on many threads at once). Each plug-in carries its own copy of the planning lock
// while all share one FFTW, so FFTW's own planner lock is switched on too. Estimated plans
// never touch the arrays they are made on; those arrays have the alignment every transform's
// own buffers will have.
Plans makePlans(Index size) {
  static const bool plannerThreadSafe = (fftw_make_planner_thread_safe(), true);
  (void)plannerThreadSafe;
  const int length = static_cast<int>(size);
  std::unique_ptr<double, decltype(&freeAligned)> real(
      allocateBuffer<double>(static_cast<std::size_t>(size)), freeAligned);
  std::unique_ptr<fftw_complex, decltype(&freeAligned)> spectrum(
      allocateBuffer<fftw_complex>(static_cast<std::size_t>(size / 2 + 1)), freeAligned);
  Plans plans;
  if (real != nullptr && spectrum != nullptr) {
    plans.forward = fftw_plan_dft_r2c_1d(length, real.get(), spectrum.get(), FFTW_ESTIMATE);
    plans.inverse = fftw_plan_dft_c2r_1d(length, spectrum.get(), real.get(), FFTW_ESTIMATE);
  }
  if (plans.forward == nullptr || plans.inverse == nullptr) {
    if (plans.forward != nullptr) fftw_destroy_plan(static_cast<fftw_plan>(plans.forward));
    if (plans.inverse != nullptr) fftw_destroy_plan(static_cast<fftw_plan>(plans.inverse));
    throw std::bad_alloc();
  }
  return plans;
}

void executeForward(void* plan, double* real, FFT::Complex* spectrum, FFT::Complex*) {
  fftw_execute_dft_r2c(static_cast<fftw_plan>(plan), real,
                       reinterpret_cast<fftw_complex*>(spectrum));
}

// The complex-to-real transform overwrites its input: it runs on the scratch copy.
void executeInverse(void* plan, FFT::Complex* scratch, double* real) {
  fftw_execute_dft_c2r(static_cast<fftw_plan>(plan), reinterpret_cast<fftw_complex*>(scratch),
                       real);
}

#endif

} // namespace

std::uint64_t FFT::planLookups() {
  return planLookupCount.load(std::memory_order_relaxed);
}

FFT::FFT(Index size) : mMaxSize(size), mSize(size), mBins(size / 2 + 1) {
  if (size < 1) throw std::invalid_argument("FFT size must be at least 1");
  if (size > Index{1} << 30) throw std::invalid_argument("FFT size must be at most 2^30");
  allocate();
}

FFT::~FFT() {
  release();
}

FFT::FFT(const FFT& other) : mMaxSize(other.mMaxSize), mSize(other.mSize), mBins(other.mBins) {
  if (other.mReal != nullptr) allocate();
}

FFT::FFT(FFT&& other) noexcept
    : mMaxSize(other.mMaxSize), mSize(other.mSize), mBins(other.mBins),
      mReal(std::exchange(other.mReal, nullptr)),
      mSpectrum(std::exchange(other.mSpectrum, nullptr)),
      mScratch(std::exchange(other.mScratch, nullptr)),
      mForwardPlan(std::exchange(other.mForwardPlan, nullptr)),
      mInversePlan(std::exchange(other.mInversePlan, nullptr)) {}

FFT& FFT::operator=(const FFT& other) {
  if (this != &other) {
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
  const Plans& plans = plansFor(mSize);
  mReal = allocateBuffer<double>(n);
  mSpectrum = allocateBuffer<Complex>(bins);
  mScratch = allocateBuffer<Complex>(bins);
  if (mReal == nullptr || mSpectrum == nullptr || mScratch == nullptr) {
    release();
    throw std::bad_alloc();
  }
  std::fill(mReal, mReal + n, 0.0);
  std::fill(mSpectrum, mSpectrum + bins, Complex{});
  std::fill(mScratch, mScratch + bins, Complex{});
  mForwardPlan = plans.forward;
  mInversePlan = plans.inverse;
}

void FFT::release() noexcept {
  // The plans belong to the process-wide table; only the buffers are this transform's.
  mForwardPlan = nullptr;
  mInversePlan = nullptr;
  freeAligned(mReal);
  freeAligned(mSpectrum);
  freeAligned(mScratch);
  mReal = nullptr;
  mSpectrum = nullptr;
  mScratch = nullptr;
}

VeskTensorView<const FFT::Complex, 1> FFT::process(VeskTensorView<const double, 1> input) {
  if (mForwardPlan == nullptr) return {}; // moved-from
  const Index count = std::min<Index>(input.size(), mSize);
  if (input.stride(0) == 1) {
    std::copy(input.ptr(), input.ptr() + count, mReal);
  } else {
    for (Index i = 0; i < count; ++i)
      mReal[i] = input(i);
  }
  std::fill(mReal + count, mReal + mSize, 0.0);
  executeForward(mForwardPlan, mReal, mSpectrum, mScratch);
  // The imaginary parts of DC and Nyquist are 0 by definition; make them exactly so.
  mSpectrum[0].imag(0.0);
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
  executeInverse(mInversePlan, mScratch, mReal);
  const Index written = std::min<Index>(output.size(), mSize);
  for (Index i = 0; i < written; ++i)
    output(i) = mReal[i];
}

} // namespace vesk::algorithm
