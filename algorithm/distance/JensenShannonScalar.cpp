#include "algorithm/distance/JensenShannonScalar.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

// Only the fused multiply-adds written as such may be fused: a compiler that joined
// another product and sum (as it may wherever the processor has the instruction) would round
// them differently from the AVX2 kernel.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#elif defined(_MSC_VER)
#pragma fp_contract(off)
#endif

namespace vesk::algorithm {

float fusedMultiplyAdd(float a, float b, float c) {
#if defined(__FMA__) || defined(__ARM_FEATURE_FMA) || defined(__GLIBC__)
  return std::fma(a, b, c); // the instruction, or the GNU C library's exact fmaf
#else
  // The product of two floats is exact in double. The double sum is rounded to odd (an
  // inexact sum with an even last bit moved one step towards the exact value), after which
  // rounding it to float gives the exact value rounded once.
  const double product = static_cast<double>(a) * static_cast<double>(b);
  const double addend = c;
  const double sum = product + addend;
  if (!std::isfinite(sum)) return static_cast<float>(sum);
  const double addendPart = sum - product;
  const double error = (product - (sum - addendPart)) + (addend - addendPart);
  std::uint64_t bits;
  std::memcpy(&bits, &sum, sizeof bits);
  if (error != 0.0 && (bits & 1) == 0) {
    // sum is not 0 here (a zero sum is exact): step its magnitude up or down.
    bits = (error > 0.0) == (sum > 0.0) ? bits + 1 : bits - 1;
    double odd;
    std::memcpy(&odd, &bits, sizeof odd);
    return static_cast<float>(odd);
  }
  return static_cast<float>(sum);
#endif
}

namespace {

constexpr int kLanes = 8;

// The AVX2 kernel's log8 for one lane: x = 2^k m, m in [sqrt(2)/2, sqrt(2)), a degree-9
// polynomial in f = m - 1.
inline float kernelLog(float x) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  float k = static_cast<float>(static_cast<std::int32_t>(bits >> 23) - 126);
  // m in [0.5, 1)
  const std::uint32_t mantissa = (bits & 0x007FFFFFu) | 0x3F000000u;
  float m;
  std::memcpy(&m, &mantissa, sizeof m);
  const bool lower = m < 0.707106781186547524f;
  k = k - (lower ? 1.0f : 0.0f);
  const float f = (m + (lower ? m : 0.0f)) - 1.0f;
  const float z = f * f;
  float y = kKernelLogPolynomial[0];
  for (std::size_t i = 1; i < std::size(kKernelLogPolynomial); ++i)
    y = fusedMultiplyAdd(y, f, kKernelLogPolynomial[i]);
  y = (y * f) * z;
  y = fusedMultiplyAdd(k, kKernelLn2Low, y);
  y = fusedMultiplyAdd(-0.5f, z, y); // the kernel's fnmadd: -(0.5 z) + y, negating being exact
  return fusedMultiplyAdd(k, kKernelLn2High, f + y);
}

inline float term(float p, float hp, float q, float hq) {
  const float sum = p + q;
  const float mid = 0.5f * sum;
  const float h = hp + hq;
  return h - sum * kernelLog(mid);
}

// acc[l] += the terms of elements l, l + 8, l + 16, ... in turn: one AVX2 accumulator.
inline void accumulate(const float* p, const float* hp, const float* q, const float* hq,
                       std::int64_t n, float* acc) {
  for (std::int64_t i = 0; i < n; i += kLanes)
    for (int l = 0; l < kLanes; ++l)
      acc[l] = acc[l] + term(p[i + l], hp[i + l], q[i + l], hq[i + l]);
}

} // namespace

void scalarFloatLogs(const float* x, float* out, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i)
    out[i] = kernelLog(x[i]);
}

double scalarFloatPairSum(const float* p, const float* q, const float* hp, const float* hq,
                          std::int64_t n) {
  float a[kLanes] = {};
  accumulate(p, hp, q, hq, n, a);
  // The halves added, then the pairs of lanes two apart, then the last two.
  const float s0 = (a[0] + a[4]) + (a[2] + a[6]);
  const float s1 = (a[1] + a[5]) + (a[3] + a[7]);
  return static_cast<double>(s0 + s1);
}

void scalarFloatPairSums4(const float* p, const float* hp, const float* q, const float* hq,
                          std::int64_t stride, std::int64_t n, double* sums) {
  float acc[4][kLanes] = {};
  for (std::int64_t i = 0; i < n; i += kLanes)
    for (int k = 0; k < 4; ++k)
      accumulate(p + i, hp + i, q + k * stride + i, hq + k * stride + i, kLanes, acc[k]);
  for (int k = 0; k < 4; ++k) {
    const float* a = acc[k];
    // Neighbouring lanes, then neighbouring pairs, then the two halves.
    sums[k] =
        static_cast<double>(((a[0] + a[1]) + (a[2] + a[3])) + ((a[4] + a[5]) + (a[6] + a[7])));
  }
}

} // namespace vesk::algorithm
