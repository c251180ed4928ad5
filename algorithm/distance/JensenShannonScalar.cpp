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

// The kernels' log2 for one lane.
inline float kernelLog2(float x) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const std::int32_t t =
      static_cast<std::int32_t>(bits - static_cast<std::uint32_t>(kKernelLogOffset));
  const float k = static_cast<float>(t >> 23);
  const std::uint32_t mantissa =
      (static_cast<std::uint32_t>(t) & 0x007FFFFFu) + static_cast<std::uint32_t>(kKernelLogOffset);
  float m;
  std::memcpy(&m, &mantissa, sizeof m);
  const float f = m - 1.0f;
  const float z = f * f;
  const float* c = kKernelLog2Polynomial;
  float even = c[kKernelLog2Terms - 2], odd = c[kKernelLog2Terms - 1];
  for (int i = kKernelLog2Terms - 4; i >= 0; i -= 2) {
    even = fusedMultiplyAdd(even, z, c[i]);
    odd = fusedMultiplyAdd(odd, z, c[i + 1]);
  }
  return fusedMultiplyAdd(z, odd, fusedMultiplyAdd(f, even, k));
}

// acc[l] += g_p + g_q - s log2 s for elements l, l + 8, l + 16, ... in turn: one vector
// accumulator. The product is rounded on its own, so that for p = q it is exactly g_p + g_q.
inline void accumulate(const float* p, const float* gp, const float* q, const float* gq,
                       std::int64_t n, float* acc) {
  for (std::int64_t i = 0; i < n; i += kLanes)
    for (int l = 0; l < kLanes; ++l) {
      const float s = p[i + l] + q[i + l];
      const float g = gp[i + l] + gq[i + l];
      acc[l] = acc[l] + (g - s * kernelLog2(s));
    }
}

// Neighbouring lanes, then neighbouring pairs, then the two halves.
inline double laneSum(const float* a) {
  return static_cast<double>(((a[0] + a[1]) + (a[2] + a[3])) + ((a[4] + a[5]) + (a[6] + a[7])));
}

} // namespace

void scalarFloatLog2s(const float* x, float* out, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i)
    out[i] = kernelLog2(x[i]);
}

double scalarFloatPairSum(const float* p, const float* q, const float* gp, const float* gq,
                          std::int64_t n) {
  float acc[kLanes] = {};
  accumulate(p, gp, q, gq, n, acc);
  return laneSum(acc);
}

void scalarFloatPairSums4(const float* p, const float* gp, const float* q, const float* gq,
                          std::int64_t stride, std::int64_t n, double* sums) {
  float acc[4][kLanes] = {};
  for (std::int64_t i = 0; i < n; i += kLanes)
    for (int k = 0; k < 4; ++k)
      accumulate(p + i, gp + i, q + k * stride + i, gq + k * stride + i, kLanes, acc[k]);
  for (int k = 0; k < 4; ++k)
    sums[k] = laneSum(acc[k]);
}

} // namespace vesk::algorithm
