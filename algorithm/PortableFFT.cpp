#include "algorithm/PortableFFT.hpp"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace vesk::algorithm {

namespace {

// e^(-2 pi i j / n), from the angle reduced to the first octant, so that every table entry is
// as exact as one sine or cosine.
PortableFFT::Complex unitRoot(std::int64_t j, std::int64_t n) {
  j %= n;
  if (j == 0) return {1.0, 0.0};
  // Quarter turns are exact; the rest comes from an angle of at most pi/4.
  const std::int64_t quarter = (4 * j) / n;
  const std::int64_t rest = 4 * j - quarter * n; // in [0, n): (angle in quarter turns) * n
  double c, s;
  if (2 * rest <= n) {
    const double a = std::numbers::pi / 2 * static_cast<double>(rest) / static_cast<double>(n);
    c = std::cos(a);
    s = std::sin(a);
  } else {
    const double a = std::numbers::pi / 2 * static_cast<double>(n - rest) / static_cast<double>(n);
    c = std::sin(a);
    s = std::cos(a);
  }
  // Rotate (c, s) by the whole quarter turns; the root is e^(-i angle).
  switch (quarter & 3) {
  case 0:
    return {c, -s};
  case 1:
    return {-s, -c};
  case 2:
    return {-c, s};
  default:
    return {s, c};
  }
}

// Products written out on the parts: std::complex's operator* guards every product against
// NaN and infinity through a library call, which the transform does not need.
struct Parts {
  double re, im;
};

inline Parts load(const PortableFFT::Complex& z) {
  return {z.real(), z.imag()};
}

template <bool Conjugate>
inline Parts times(Parts a, const PortableFFT::Complex& w) {
  const double wr = w.real(), wi = Conjugate ? -w.imag() : w.imag();
  return {a.re * wr - a.im * wi, a.re * wi + a.im * wr};
}

} // namespace

PortableFFT::PortableFFT(Index size) : mSize(size), mHalf(size / 2) {
  if (size < 1 || size > Index{1} << 30 || (size & (size - 1)) != 0)
    throw std::invalid_argument("PortableFFT: the size must be a power of two up to 2^30");
  if (size == 1) return;
  const auto m = static_cast<std::uint32_t>(mHalf);
  int bits = 0;
  while ((std::uint32_t{1} << bits) < m)
    ++bits;
  mOrder.resize(m);
  for (std::uint32_t i = 0; i < m; ++i) {
    std::uint32_t r = 0;
    for (int b = 0; b < bits; ++b)
      r |= ((i >> b) & 1u) << (bits - 1 - b);
    mOrder[i] = r;
  }
  mTwiddles.reserve(m > 1 ? m - 1 : 0);
  for (std::int64_t h = 1; h < mHalf; h *= 2)
    for (std::int64_t j = 0; j < h; ++j)
      mTwiddles.push_back(unitRoot(j, 2 * h));
  mSplit.resize(static_cast<std::size_t>(mHalf / 2 + 1));
  for (std::int64_t k = 0; k <= mHalf / 2; ++k)
    mSplit[static_cast<std::size_t>(k)] = unitRoot(k, size);
}

void PortableFFT::reorder(const Complex* from, Complex* to) const {
  for (Index i = 0; i < mHalf; ++i)
    to[mOrder[static_cast<std::size_t>(i)]] = from[i];
}

// In-place decimation-in-time FFT of M points in bit-reversed order, two radix-2 stages at a
// time (one pass over the data per pair): e^(-...) forward, e^(+...) for the inverse.
template <bool Inverse>
void PortableFFT::transform(Complex* data) const {
  const Index m = mHalf;
  Index h = 1;
  int stages = 0;
  for (Index s = 1; s < m; s *= 2)
    ++stages;
  if (stages % 2 == 1) { // one plain stage of size-2 butterflies first
    for (Index i = 0; i < m; i += 2) {
      const Complex a = data[i], b = data[i + 1];
      data[i] = a + b;
      data[i + 1] = a - b;
    }
    h = 2;
  }
  for (; h < m; h *= 4) {
    const Complex* w = mTwiddles.data() + (h - 1);     // the stage of half-size h
    const Complex* u = mTwiddles.data() + (2 * h - 1); // and that of half-size 2h
    for (Index base = 0; base < m; base += 4 * h) {
      Complex* x = data + base;
      for (Index j = 0; j < h; ++j) {
        const Parts x0 = load(x[j]), x2 = load(x[j + 2 * h]);
        const Parts x1 = times<Inverse>(load(x[j + h]), w[j]);
        const Parts x3 = times<Inverse>(load(x[j + 3 * h]), w[j]);
        const Parts b0{x0.re + x1.re, x0.im + x1.im}, b1{x0.re - x1.re, x0.im - x1.im};
        const Parts b2 = times<Inverse>({x2.re + x3.re, x2.im + x3.im}, u[j]);
        Parts b3 = times<Inverse>({x2.re - x3.re, x2.im - x3.im}, u[j]);
        // The second butterfly's root is u[j] times e^(-i pi/2) (e^(+i pi/2) inverse).
        b3 = Inverse ? Parts{-b3.im, b3.re} : Parts{b3.im, -b3.re};
        x[j] = {b0.re + b2.re, b0.im + b2.im};
        x[j + 2 * h] = {b0.re - b2.re, b0.im - b2.im};
        x[j + h] = {b1.re + b3.re, b1.im + b3.im};
        x[j + 3 * h] = {b1.re - b3.re, b1.im - b3.im};
      }
    }
  }
}

void PortableFFT::forward(const double* input, Complex* work, Complex* spectrum) const {
  if (mSize == 1) {
    spectrum[0] = {input[0], 0.0};
    return;
  }
  const Index m = mHalf;
  // z[n] = x[2n] + i x[2n+1]; its transform Z gives the even and odd samples' spectra.
  if (static_cast<const void*>(input) == static_cast<const void*>(work)) {
    for (Index i = 0; i < m; ++i) { // in place: swap each pair once
      const auto r = static_cast<Index>(mOrder[static_cast<std::size_t>(i)]);
      if (r > i) std::swap(work[i], work[r]);
    }
  } else {
    for (Index i = 0; i < m; ++i)
      work[mOrder[static_cast<std::size_t>(i)]] = {input[2 * i], input[2 * i + 1]};
  }
  transform<false>(work);
  // X[k] = E[k] + e^(-2 pi i k / N) O[k], E = (Z[k] + conj Z[M-k]) / 2,
  // O = (Z[k] - conj Z[M-k]) / 2i; k and M - k are done together.
  spectrum[0] = {work[0].real() + work[0].imag(), 0.0};
  spectrum[m] = {work[0].real() - work[0].imag(), 0.0};
  for (Index k = 1; k <= m / 2; ++k) {
    const Parts a = load(work[k]), b = load(work[m - k]);
    const Parts even{0.5 * (a.re + b.re), 0.5 * (a.im - b.im)};
    const Parts odd{0.5 * (a.im + b.im), -0.5 * (a.re - b.re)};
    const Parts t = times<false>(odd, mSplit[static_cast<std::size_t>(k)]);
    spectrum[k] = {even.re + t.re, even.im + t.im};
    // At M - k the root is -conj(e^(-2 pi i k / N)); E and O are conjugated.
    spectrum[m - k] = {even.re - t.re, t.im - even.im};
  }
}

void PortableFFT::inverse(Complex* spectrum, double* output) const {
  if (mSize == 1) {
    output[0] = spectrum[0].real();
    return;
  }
  const Index m = mHalf;
  // Z[k] = (X[k] + conj X[M-k]) + i e^(+2 pi i k / N) (X[k] - conj X[M-k]); the inverse of
  // Z over M points is N x[2n] + i N x[2n+1].
  const double dc = spectrum[0].real(), nyquist = spectrum[m].real();
  spectrum[0] = {dc + nyquist, dc - nyquist};
  for (Index k = 1; k <= m / 2; ++k) {
    const Parts a = load(spectrum[k]), b = load(spectrum[m - k]);
    const Parts sum{a.re + b.re, a.im - b.im};
    const Parts t = times<true>({a.re - b.re, a.im + b.im}, mSplit[static_cast<std::size_t>(k)]);
    // i t; at M - k the sum and the difference are conjugated and the root is -conj of k's.
    spectrum[k] = {sum.re - t.im, sum.im + t.re};
    spectrum[m - k] = {sum.re + t.im, t.re - sum.im};
  }
  auto* work = reinterpret_cast<Complex*>(output);
  reorder(spectrum, work);
  transform<true>(work);
}

} // namespace vesk::algorithm
