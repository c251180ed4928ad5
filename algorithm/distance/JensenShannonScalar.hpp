#pragma once

// The single-precision loops of the coded Jensen-Shannon distances in plain C++, for
// processors without the vector kernels: every lane of the 256-bit kernel is done here as one
// float in the same operations and the same order (each fused multiply-add rounded once, the
// eight per-lane sums reduced as the vector kernels reduce them), so the sums, and the codes
// stored from them, are the same bits on every processor.

#include <cstdint>

namespace vesk::algorithm {

// The kernel's base-2 logarithm, log2 x = k + log2 m for x = 2^k m, m in [sqrt(2)/2, sqrt(2)):
// log2 m = f Q(f), f = m - 1, Q of degree 7, a minimax fit within 1e-7 of log2 m in float
// arithmetic; one degree less would add 4e-7 to the stored distances' worst error. Q's
// coefficients, lowest first, in every width, so that the paths cannot drift apart. Q's even
// and odd parts are taken in z = f^2 side by side, which halves the chain of dependent
// operations that each element waits for:
//   log2 x = fma(z, odd(z), fma(f, even(z), k)).
inline constexpr float kKernelLog2Polynomial[] = {
    1.4426947832107544f,  -0.7213571667671204f,  0.48093944787979126f, -0.36008721590042114f,
    0.28670746088027954f, -0.25006914138793945f, 0.23689039051532745f, -0.1457442194223404f};
inline constexpr int kKernelLog2Terms = 8;
// The bits of sqrt(2)/2 rounded down: subtracting them from a float's bits leaves k in the
// exponent field and m - sqrt(2)/2 in the mantissa field.
inline constexpr std::int32_t kKernelLogOffset = 0x3F3504F3;

// a * b + c rounded once, on every platform: the processor's instruction where the compiler
// targets one, or the GNU C library's fmaf, else exactly in double (some C libraries' fmaf,
// MinGW's among them, rounds twice).
float fusedMultiplyAdd(float a, float b, float c);

// out[i] = log2 x[i] by the kernel's own logarithm (x positive and normal for an accurate
// value; zero and subnormal x give a finite value below -126).
void scalarFloatLog2s(const float* x, float* out, std::int64_t n);

// sum_i (g_p,i + g_q,i - s_i log2 s_i), s = p + q, over n elements (n a multiple of 8), where
// g = p log2 (p + p) is each point's own term (the product rounded once): the Jensen-Shannon
// divergence of the pair times 2 / ln 2. In the order of the kernel's groups of pairs.
double scalarFloatPairSum(const float* p, const float* q, const float* gp, const float* gq,
                          std::int64_t n);

// The same sums of p against q, q + stride, q + 2 stride, q + 3 stride (gq likewise): sums[k]
// for the k-th.
void scalarFloatPairSums4(const float* p, const float* gp, const float* q, const float* gq,
                          std::int64_t stride, std::int64_t n, double* sums);

} // namespace vesk::algorithm
