#include "algorithm/spectral/PortableFFT.hpp"

#include <algorithm>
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
  mRoots.resize(static_cast<std::size_t>(mHalf));
  for (std::int64_t k = 0; k < static_cast<std::int64_t>(mRoots.size()); ++k)
    mRoots[static_cast<std::size_t>(k)] = unitRoot(k, mHalf);
  mSplit.resize(static_cast<std::size_t>(mHalf / 2 + 1));
  for (std::int64_t k = 0; k <= mHalf / 2; ++k)
    mSplit[static_cast<std::size_t>(k)] = unitRoot(k, size);
}

// Self-sorting (Stockham) FFT of M points, decimation in frequency, four points a butterfly
// (one of two last when log2 M is odd): every pass reads `from` and writes `to` in runs of
// consecutive values, and their roles swap after each pass; returns the buffer that holds the
// result. e^(-...) forward, e^(+...) for the inverse.
template <bool Inverse>
PortableFFT::Complex* PortableFFT::transform(Complex* from, Complex* to) const {
  const Index m = mHalf;
  const Complex* roots = mRoots.data(); // e^(-2 pi i k / M), k < M
  // i (b - d) for the forward transform, -i (b - d) for the inverse.
  const double turn = Inverse ? -1.0 : 1.0;
  Index n = m, s = 1;
  for (; n >= 4; n /= 4, s *= 4) {
    const Index quarter = n / 4;
    const double* __restrict x = reinterpret_cast<const double*>(from);
    double* __restrict y = reinterpret_cast<double*>(to);
    for (Index p = 0; p < quarter; ++p) {
      const Complex& r1 = roots[p * s];
      const Complex& r2 = roots[2 * p * s];
      const Complex& r3 = roots[3 * p * s];
      const double w1r = r1.real(), w1i = Inverse ? -r1.imag() : r1.imag();
      const double w2r = r2.real(), w2i = Inverse ? -r2.imag() : r2.imag();
      const double w3r = r3.real(), w3i = Inverse ? -r3.imag() : r3.imag();
      const double* a = x + 2 * s * p;
      const double* b = a + 2 * s * quarter;
      const double* c = b + 2 * s * quarter;
      const double* d = c + 2 * s * quarter;
      double* y0 = y + 2 * s * (4 * p);
      double* y1 = y0 + 2 * s;
      double* y2 = y1 + 2 * s;
      double* y3 = y2 + 2 * s;
      for (Index q = 0; q < 2 * s; q += 2) {
        const double apcr = a[q] + c[q], apci = a[q + 1] + c[q + 1];
        const double amcr = a[q] - c[q], amci = a[q + 1] - c[q + 1];
        const double bpdr = b[q] + d[q], bpdi = b[q + 1] + d[q + 1];
        const double jr = -turn * (b[q + 1] - d[q + 1]), ji = turn * (b[q] - d[q]);
        y0[q] = apcr + bpdr;
        y0[q + 1] = apci + bpdi;
        const double t1r = amcr - jr, t1i = amci - ji;
        y1[q] = t1r * w1r - t1i * w1i;
        y1[q + 1] = t1r * w1i + t1i * w1r;
        const double t2r = apcr - bpdr, t2i = apci - bpdi;
        y2[q] = t2r * w2r - t2i * w2i;
        y2[q + 1] = t2r * w2i + t2i * w2r;
        const double t3r = amcr + jr, t3i = amci + ji;
        y3[q] = t3r * w3r - t3i * w3i;
        y3[q + 1] = t3r * w3i + t3i * w3r;
      }
    }
    std::swap(from, to);
  }
  if (n == 2) { // the last pass: pairs M/2 apart, roots 1
    for (Index q = 0; q < s; ++q) {
      to[q] = from[q] + from[q + s];
      to[q + s] = from[q] - from[q + s];
    }
    std::swap(from, to);
  }
  return from;
}

void PortableFFT::forward(double* real, Complex* work, Complex* spectrum) const {
  if (mSize == 1) {
    spectrum[0] = {real[0], 0.0};
    return;
  }
  const Index m = mHalf;
  // z[n] = x[2n] + i x[2n+1], the real samples seen as M complex values; its transform Z
  // gives the even and odd samples' spectra.
  const Complex* z = transform<false>(reinterpret_cast<Complex*>(real), work);
  // X[k] = E[k] + e^(-2 pi i k / N) O[k], E = (Z[k] + conj Z[M-k]) / 2,
  // O = (Z[k] - conj Z[M-k]) / 2i; k and M - k are done together.
  spectrum[0] = {z[0].real() + z[0].imag(), 0.0};
  spectrum[m] = {z[0].real() - z[0].imag(), 0.0};
  for (Index k = 1; k <= m / 2; ++k) {
    const Parts a = load(z[k]), b = load(z[m - k]);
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
  auto* samples = reinterpret_cast<Complex*>(output);
  const Complex* result = transform<true>(spectrum, samples);
  if (result != samples) std::copy(result, result + m, samples);
}

} // namespace vesk::algorithm
