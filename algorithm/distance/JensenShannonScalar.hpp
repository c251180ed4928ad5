#pragma once

// The single-precision loops of the coded Jensen-Shannon distances in plain C++, for
// processors without the AVX2 kernel: every lane of the AVX2 kernel is done here as one float
// in the same operations and the same order (each fused multiply-add rounded once, the eight
// per-lane sums reduced as the AVX2 kernel reduces them), so the sums, and the codes stored
// from them, are the same bits on every processor.

#include <cstdint>

namespace vesk::algorithm {

// The kernel's logarithm, ln x = k ln 2 + ln m for x = 2^k m, m in [sqrt(2)/2, sqrt(2)), in
// every width (scalar, 256- and 512-bit): its degree-9 polynomial in f = m - 1, highest
// coefficient first, and ln 2 split in two parts (the first exact in few bits). One table, so
// that the paths cannot drift apart.
inline constexpr float kKernelLogPolynomial[] = {
    7.0376836292e-2f,  -1.1514610310e-1f, 1.1676998740e-1f,  -1.2420140846e-1f, 1.4249322787e-1f,
    -1.6668057665e-1f, 2.0000714765e-1f,  -2.4999993993e-1f, 3.3333331174e-1f};
inline constexpr float kKernelLn2High = 0.693359375f;
inline constexpr float kKernelLn2Low = -2.12194440e-4f;

// a * b + c rounded once, on every platform: the processor's instruction where the compiler
// targets one, or the GNU C library's fmaf, else exactly in double (some C libraries' fmaf,
// MinGW's among them, rounds twice).
float fusedMultiplyAdd(float a, float b, float c);

// out[i] = ln x[i] by the kernel's own logarithm (x positive and normal for an accurate value;
// any other bits give the value the AVX2 kernel gives them).
void scalarFloatLogs(const float* x, float* out, std::int64_t n);

// sum_i (hp_i + hq_i - (p_i + q_i) ln((p_i + q_i) / 2)) over n elements, n a multiple of 8,
// in the order of the kernel's single pair.
double scalarFloatPairSum(const float* p, const float* q, const float* hp, const float* hq,
                          std::int64_t n);

// The same sums of p against q, q + stride, q + 2 stride, q + 3 stride (hq likewise), in the
// order of the kernel's groups of four pairs: sums[k] for the k-th.
void scalarFloatPairSums4(const float* p, const float* hp, const float* q, const float* hq,
                          std::int64_t stride, std::int64_t n, double* sums);

} // namespace vesk::algorithm
