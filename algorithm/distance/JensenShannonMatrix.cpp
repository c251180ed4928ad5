#include "algorithm/distance/JensenShannonMatrix.hpp"

#include "algorithm/distance/DistanceFuncs.hpp"
#include "algorithm/distance/JensenShannonScalar.hpp"
#include "algorithm/distance/PairColumns.hpp"
#include "algorithm/parallel/ParallelFor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <type_traits>
#include <vector>

// VESK_NO_AVX2_KERNEL leaves the vector kernels out, as on processors of other families.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__)) &&     \
    !defined(VESK_NO_AVX2_KERNEL)
#include <cpuid.h>
#include <immintrin.h>
#define VESK_HAVE_AVX2_KERNEL 1
#endif
// Every 64-bit ARM processor has NEON.
#if defined(__aarch64__)
#include <arm_neon.h>
#define VESK_HAVE_NEON_KERNEL 1
#endif

namespace vesk::algorithm {

namespace {

constexpr double kEps = DistanceFuncs::kEpsilon;
// Vectors are padded to a multiple of this many doubles so that every vector starts aligned
// and either kernel processes it in whole SIMD packets: the logarithm of a value is then the
// same whether it is taken per point or per pair, which keeps identical points at exactly 0.
constexpr Index kPad = 8;
// Below this many band elements over all pairs, starting threads costs more than it saves.
constexpr double kElementsPerThread = 1 << 18;

// The two loops of the Jensen-Shannon matrix over padded band vectors (n a multiple of
// kPad): the logarithms of n values, and the divergence sum of one pair,
//   sum_i (hp_i + hq_i - (p_i + q_i) ln((p_i + q_i) / 2)),  h = p ln p.
// Both use the same logarithm, so that a pair of identical vectors sums to exactly 0: the
// product (p + p) * ln p rounds to exactly 2 * (p ln p), which is why no fused multiply-add
// may join the product and the subtraction.
struct JensenShannonKernel {
  void (*logs)(const double* x, double* out, Index n);
  double (*pairSum)(const double* p, const double* q, const double* hp, const double* hq, Index n);
  // Whether the kernel can take every value of the vectors (AVX2 handles normal numbers only).
  bool (*accepts)(const Eigen::ArrayXXd& p);
};

void eigenLogs(const double* x, double* out, Index n) {
  Eigen::Map<Eigen::ArrayXd, Eigen::Aligned16>(out, n) =
      Eigen::Map<const Eigen::ArrayXd, Eigen::Aligned16>(x, n).log();
}

double eigenPairSum(const double* p, const double* q, const double* hp, const double* hq, Index n) {
  using Map = Eigen::Map<const Eigen::ArrayXd, Eigen::Aligned16>;
  const Map pi(p, n), pj(q, n), hi(hp, n), hj(hq, n);
  return (hi + hj - (pi + pj) * (0.5 * pi + 0.5 * pj).log()).sum();
}

bool acceptsAny(const Eigen::ArrayXXd&) {
  return true;
}

bool acceptsNormal(const Eigen::ArrayXXd& p) {
  return (p >= std::numeric_limits<double>::min()).all() &&
         (p <= std::numeric_limits<double>::max()).all();
}

// The single-precision loops of the coded distances (see JensenShannonScalar.hpp): the
// kernel's log2 of n values, and the sum of one pair and of groups of four; every kernel gives
// the same values.
struct FloatKernel {
  void (*log2s)(const float* x, float* out, Index n);
  double (*pairSum)(const float* p, const float* q, const float* gp, const float* gq, Index n);
  void (*pairSums4)(const float* p, const float* gp, const float* q, const float* gq, Index stride,
                    Index n, double* sums);
};

const FloatKernel kScalarFloatKernel{scalarFloatLog2s, scalarFloatPairSum, scalarFloatPairSums4};

constexpr double kHalfLn2 = 0.5 * 0.693147180559945309417;

// The distance of a pair from its sum of g_p + g_q - s log2 s: J + K is ln 2 times the sum, and
// the distance sqrt((J + K) / 2). Nearly equal frames can round a little below 0; a
// not-a-number sum (from a point that holds one) stays one.
inline double codedDistance(double sum) {
  return sum < 0.0 ? 0.0 : std::sqrt(sum * kHalfLn2);
}

// Whether VESK_DISTANCE_KERNEL names `name` (read at each matrix, so that a test can take
// every path).
bool kernelForced(const char* name) {
  const char* forced = std::getenv("VESK_DISTANCE_KERNEL");
  return forced && std::strcmp(forced, name) == 0;
}

#if defined(VESK_HAVE_AVX2_KERNEL)

// The compiler must not fuse the kernel's separate multiplies and adds: that would round
// the per-point and the per-pair products differently (see above).
#if defined(__clang__)
#pragma clang fp contract(off)
#else
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")
#endif

// Natural logarithm of four positive normal doubles, within 1 ulp: x = 2^k * m with m in
// [sqrt(2)/2, sqrt(2)), ln m = 2 atanh(f / (2 + f)), f = m - 1, by the classic minimax
// polynomial in s^2, s = f / (2 + f).
__attribute__((target("avx2,fma"))) inline __m256d log4(__m256d x) {
  const __m256i bits = _mm256_castpd_si256(x);
  // The biased exponent e as the double 2^52 + e, minus 2^52 + 1023 (both exact).
  const __m256i exponent =
      _mm256_or_si256(_mm256_srli_epi64(bits, 52), _mm256_set1_epi64x(0x4330000000000000LL));
  __m256d k = _mm256_sub_pd(_mm256_castsi256_pd(exponent), _mm256_set1_pd(4503599627371519.0));
  __m256d m = _mm256_castsi256_pd(
      _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi64x(0x000FFFFFFFFFFFFFLL)),
                      _mm256_set1_epi64x(0x3FF0000000000000LL)));
  const __m256d upper = _mm256_cmp_pd(m, _mm256_set1_pd(1.4142135623730951), _CMP_GT_OQ);
  m = _mm256_blendv_pd(m, _mm256_mul_pd(m, _mm256_set1_pd(0.5)), upper);
  k = _mm256_add_pd(k, _mm256_and_pd(upper, _mm256_set1_pd(1.0)));

  const __m256d f = _mm256_sub_pd(m, _mm256_set1_pd(1.0));
  const __m256d s = _mm256_div_pd(f, _mm256_add_pd(f, _mm256_set1_pd(2.0)));
  const __m256d z = _mm256_mul_pd(s, s);
  const __m256d w = _mm256_mul_pd(z, z);
  __m256d t1 = _mm256_fmadd_pd(w, _mm256_set1_pd(1.531383769920937332e-01),
                               _mm256_set1_pd(2.222219843214978396e-01));
  t1 = _mm256_mul_pd(w, _mm256_fmadd_pd(w, t1, _mm256_set1_pd(3.999999999940941908e-01)));
  __m256d t2 = _mm256_fmadd_pd(w, _mm256_set1_pd(1.479819860511658591e-01),
                               _mm256_set1_pd(1.818357216161805012e-01));
  t2 = _mm256_fmadd_pd(w, t2, _mm256_set1_pd(2.857142874366239149e-01));
  t2 = _mm256_mul_pd(z, _mm256_fmadd_pd(w, t2, _mm256_set1_pd(6.666666666666735130e-01)));
  const __m256d r = _mm256_add_pd(t2, t1);
  const __m256d hfsq = _mm256_mul_pd(_mm256_set1_pd(0.5), _mm256_mul_pd(f, f));
  // k ln2_hi - ((hfsq - (s (hfsq + r) + k ln2_lo)) - f), ln2 split so k ln2_hi is exact.
  const __m256d inner = _mm256_fmadd_pd(
      s, _mm256_add_pd(hfsq, r), _mm256_mul_pd(k, _mm256_set1_pd(1.90821492927058770002e-10)));
  const __m256d rest = _mm256_sub_pd(_mm256_sub_pd(hfsq, inner), f);
  return _mm256_fmsub_pd(k, _mm256_set1_pd(6.93147180369123816490e-01), rest);
}

__attribute__((target("avx2,fma"))) void avx2Logs(const double* x, double* out, Index n) {
  for (Index i = 0; i < n; i += 4)
    _mm256_storeu_pd(out + i, log4(_mm256_loadu_pd(x + i)));
}

__attribute__((target("avx2,fma"))) inline __m256d avx2Term(const double* p, const double* q,
                                                            const double* hp, const double* hq) {
  const __m256d sum = _mm256_add_pd(_mm256_loadu_pd(p), _mm256_loadu_pd(q));
  // (p + q) / 2 is 0.5 p + 0.5 q exactly: the values are normal, halving them is exact.
  const __m256d mid = _mm256_mul_pd(_mm256_set1_pd(0.5), sum);
  const __m256d h = _mm256_add_pd(_mm256_loadu_pd(hp), _mm256_loadu_pd(hq));
  return _mm256_sub_pd(h, _mm256_mul_pd(sum, log4(mid)));
}

__attribute__((target("avx2,fma"))) double
avx2PairSum(const double* p, const double* q, const double* hp, const double* hq, Index n) {
  __m256d acc0 = _mm256_setzero_pd(), acc1 = _mm256_setzero_pd();
  for (Index i = 0; i < n; i += 8) {
    acc0 = _mm256_add_pd(acc0, avx2Term(p + i, q + i, hp + i, hq + i));
    acc1 = _mm256_add_pd(acc1, avx2Term(p + i + 4, q + i + 4, hp + i + 4, hq + i + 4));
  }
  const __m256d acc = _mm256_add_pd(acc0, acc1);
  __m128d sum = _mm_add_pd(_mm256_castpd256_pd128(acc), _mm256_extractf128_pd(acc, 1));
  return _mm_cvtsd_f64(_mm_add_sd(sum, _mm_unpackhi_pd(sum, sum)));
}

// The coded distances' loops with 256-bit vectors: the kernel's log2 of eight floats and the
// terms of eight elements, in the operations of JensenShannonScalar.cpp lane for lane.
__attribute__((target("avx2,fma"))) inline __m256 log2x8(__m256 x) {
  const __m256i t = _mm256_sub_epi32(_mm256_castps_si256(x), _mm256_set1_epi32(kKernelLogOffset));
  const __m256 k = _mm256_cvtepi32_ps(_mm256_srai_epi32(t, 23));
  const __m256 m = _mm256_castsi256_ps(_mm256_add_epi32(
      _mm256_and_si256(t, _mm256_set1_epi32(0x007FFFFF)), _mm256_set1_epi32(kKernelLogOffset)));
  const __m256 f = _mm256_sub_ps(m, _mm256_set1_ps(1.0f));
  const __m256 z = _mm256_mul_ps(f, f);
  const float* c = kKernelLog2Polynomial;
  __m256 even = _mm256_set1_ps(c[kKernelLog2Terms - 2]),
         odd = _mm256_set1_ps(c[kKernelLog2Terms - 1]);
  for (int i = kKernelLog2Terms - 4; i >= 0; i -= 2) {
    even = _mm256_fmadd_ps(even, z, _mm256_set1_ps(c[i]));
    odd = _mm256_fmadd_ps(odd, z, _mm256_set1_ps(c[i + 1]));
  }
  return _mm256_fmadd_ps(z, odd, _mm256_fmadd_ps(f, even, k));
}

__attribute__((target("avx2,fma"))) void avx2FloatLog2s(const float* x, float* out, Index n) {
  for (Index i = 0; i < n; i += 8)
    _mm256_storeu_ps(out + i, log2x8(_mm256_loadu_ps(x + i)));
}

// acc + (g_p + g_q - s log2 s), the product rounded on its own (see JensenShannonScalar.hpp).
__attribute__((target("avx2,fma"))) inline __m256 avx2Accumulate(__m256 acc, __m256 p, __m256 gp,
                                                                 const float* q, const float* gq) {
  const __m256 s = _mm256_add_ps(p, _mm256_loadu_ps(q));
  const __m256 g = _mm256_add_ps(gp, _mm256_loadu_ps(gq));
  return _mm256_add_ps(acc, _mm256_sub_ps(g, _mm256_mul_ps(s, log2x8(s))));
}

// The sums of acc_k's eight lanes, in the order the stored codes are defined by:
// ((a0 + a1) + (a2 + a3)) + ((a4 + a5) + (a6 + a7)).
__attribute__((target("avx2,fma"))) inline __m256d avx2LaneSums4(__m256 acc0, __m256 acc1,
                                                                 __m256 acc2, __m256 acc3) {
  const __m256 halves = _mm256_hadd_ps(_mm256_hadd_ps(acc0, acc1), _mm256_hadd_ps(acc2, acc3));
  return _mm256_cvtps_pd(
      _mm_add_ps(_mm256_castps256_ps128(halves), _mm256_extractf128_ps(halves, 1)));
}

__attribute__((target("avx2,fma"))) double
avx2FloatPairSum(const float* p, const float* q, const float* gp, const float* gq, Index n) {
  __m256 acc = _mm256_setzero_ps();
  for (Index i = 0; i < n; i += 8)
    acc = avx2Accumulate(acc, _mm256_loadu_ps(p + i), _mm256_loadu_ps(gp + i), q + i, gq + i);
  const __m256 zero = _mm256_setzero_ps();
  return _mm256_cvtsd_f64(avx2LaneSums4(acc, zero, zero, zero));
}

// The sums of p against the four vectors q, q + stride, ... (their g at gq, gq + stride, ...):
// p is loaded once for all four, and the four sums are independent chains.
__attribute__((target("avx2,fma"))) void avx2FloatPairSums4(const float* p, const float* gp,
                                                            const float* q, const float* gq,
                                                            Index stride, Index n, double* sums) {
  __m256 acc0 = _mm256_setzero_ps(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
  for (Index i = 0; i < n; i += 8) {
    const __m256 pi = _mm256_loadu_ps(p + i), gpi = _mm256_loadu_ps(gp + i);
    acc0 = avx2Accumulate(acc0, pi, gpi, q + i, gq + i);
    acc1 = avx2Accumulate(acc1, pi, gpi, q + stride + i, gq + stride + i);
    acc2 = avx2Accumulate(acc2, pi, gpi, q + 2 * stride + i, gq + 2 * stride + i);
    acc3 = avx2Accumulate(acc3, pi, gpi, q + 3 * stride + i, gq + 3 * stride + i);
  }
  _mm256_storeu_pd(sums, avx2LaneSums4(acc0, acc1, acc2, acc3));
}

// The codes of four pair sums, as FrameDistances::encode gives them for codedDistance(sums[k])
// with the same operations lane by lane: a not-a-number code for a not-a-number distance, 0
// for a distance of 0, else round(distance / step), at most kLargest.
__attribute__((target("avx2,fma"))) inline void
avx2StoreCodes(const double* sums, double inverseStep, FrameDistances::Code* out) {
  const __m256d zero = _mm256_setzero_pd();
  const __m256d sum = _mm256_loadu_pd(sums);
  const __m256d distance =
      _mm256_andnot_pd(_mm256_cmp_pd(sum, zero, _CMP_LT_OQ),
                       _mm256_sqrt_pd(_mm256_mul_pd(sum, _mm256_set1_pd(kHalfLn2))));
  __m256d code =
      _mm256_add_pd(_mm256_mul_pd(distance, _mm256_set1_pd(inverseStep)), _mm256_set1_pd(0.5));
  code = _mm256_min_pd(code, _mm256_set1_pd(FrameDistances::kLargest));
  code = _mm256_and_pd(_mm256_cmp_pd(distance, zero, _CMP_GT_OQ), code);
  code = _mm256_blendv_pd(code, _mm256_set1_pd(FrameDistances::kNotANumber),
                          _mm256_cmp_pd(distance, distance, _CMP_UNORD_Q));
  const __m128i codes = _mm256_cvttpd_epi32(code);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi32(codes, codes));
}

// The same sums for eight frames at once with 512-bit vectors: each holds two pairs, eight
// lanes each, and every lane does exactly the operations of the 256-bit kernel in the same
// order (log2x16s is log2x8 lane for lane), so that the sums, and the codes stored from them,
// are the same on either path.
#define VESK_AVX512 __attribute__((target("avx512f,avx512dq,avx2,fma")))
#if !defined(__clang__)
// GCC's own 512-bit intrinsics start from undefined vectors, which it then warns about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// log2x8's lanes for N vectors of sixteen, step by step across them, so that their chains of
// dependent operations interleave in the order the processor receives them.
template <int N>
VESK_AVX512 inline void log2x16s(__m512 (&x)[N]) {
  __m512 k[N], f[N], z[N], even[N], odd[N];
  const float* c = kKernelLog2Polynomial;
  for (int j = 0; j < N; ++j) {
    const __m512i t =
        _mm512_sub_epi32(_mm512_castps_si512(x[j]), _mm512_set1_epi32(kKernelLogOffset));
    k[j] = _mm512_cvtepi32_ps(_mm512_srai_epi32(t, 23));
    const __m512 m = _mm512_castsi512_ps(_mm512_add_epi32(
        _mm512_and_si512(t, _mm512_set1_epi32(0x007FFFFF)), _mm512_set1_epi32(kKernelLogOffset)));
    f[j] = _mm512_sub_ps(m, _mm512_set1_ps(1.0f));
    z[j] = _mm512_mul_ps(f[j], f[j]);
    even[j] = _mm512_set1_ps(c[kKernelLog2Terms - 2]);
    odd[j] = _mm512_set1_ps(c[kKernelLog2Terms - 1]);
  }
  for (int i = kKernelLog2Terms - 4; i >= 0; i -= 2)
    for (int j = 0; j < N; ++j) {
      even[j] = _mm512_fmadd_ps(even[j], z[j], _mm512_set1_ps(c[i]));
      odd[j] = _mm512_fmadd_ps(odd[j], z[j], _mm512_set1_ps(c[i + 1]));
    }
  for (int j = 0; j < N; ++j)
    x[j] = _mm512_fmadd_ps(z[j], odd[j], _mm512_fmadd_ps(f[j], even[j], k[j]));
}

// acc[j] + (g_p + g_q - s log2 s) for the N vectors of two pairs at q + j stride (eight
// elements of each frame of a pair side by side, as pairedFrames lays them out), p and gp in
// both halves.
template <int N>
VESK_AVX512 inline void avx512Accumulate(__m512 (&acc)[N], __m512 p, __m512 gp, const float* q,
                                         const float* gq, Index stride) {
  __m512 s[N], logs[N];
  for (int j = 0; j < N; ++j)
    logs[j] = s[j] = _mm512_add_ps(p, _mm512_loadu_ps(q + j * stride));
  log2x16s(logs);
  for (int j = 0; j < N; ++j) {
    const __m512 g = _mm512_add_ps(gp, _mm512_loadu_ps(gq + j * stride));
    acc[j] = _mm512_add_ps(acc[j], _mm512_sub_ps(g, _mm512_mul_ps(s[j], logs[j])));
  }
}

// hadd_ps in each 128-bit quarter: [a0 + a1, a2 + a3, b0 + b1, b2 + b3].
VESK_AVX512 inline __m512 pairwiseSums(__m512 a, __m512 b) {
  return _mm512_add_ps(_mm512_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)),
                       _mm512_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}

// The sums of p against the eight frames of the four frame pairs at q, q + stride, ... in
// pairedFrames' layout (their g likewise at gq), each pair's lanes added as avx2LaneSums4 adds
// them.
VESK_AVX512 void avx512FloatPairSums8(const float* p, const float* gp, const float* q,
                                      const float* gq, Index stride, Index n, double* sums) {
  __m512 acc[4] = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps(),
                   _mm512_setzero_ps()};
  for (Index i = 0; i < n; i += 8) {
    const __m512 pi = _mm512_broadcast_f32x8(_mm256_loadu_ps(p + i));
    const __m512 gpi = _mm512_broadcast_f32x8(_mm256_loadu_ps(gp + i));
    avx512Accumulate(acc, pi, gpi, q + 2 * i, gq + 2 * i, stride);
  }
  // Quarters 0 and 1 of acc[k] hold frame 2k's lanes 0-3 and 4-7, quarters 2 and 3 frame
  // 2k + 1's: after three rounds quarter 0 holds ((a0 + a1) + (a2 + a3)) of frames 0, 2, 4, 6,
  // quarter 1 their ((a4 + a5) + (a6 + a7)), quarters 2 and 3 the same of frames 1, 3, 5, 7.
  const __m512 quarters = pairwiseSums(pairwiseSums(acc[0], acc[1]), pairwiseSums(acc[2], acc[3]));
  const __m512 ordered = _mm512_shuffle_f32x4(quarters, quarters, _MM_SHUFFLE(3, 1, 2, 0));
  const __m256 frames0246And1357 =
      _mm256_add_ps(_mm512_castps512_ps256(ordered), _mm512_extractf32x8_ps(ordered, 1));
  _mm512_storeu_pd(sums, _mm512_permutexvar_pd(_mm512_setr_epi64(0, 4, 1, 5, 2, 6, 3, 7),
                                               _mm512_cvtps_pd(frames0246And1357)));
}

// The codes of eight sums, by avx2StoreCodes' operations lane for lane.
VESK_AVX512 void avx512StoreCodes(const double* sums, double inverseStep,
                                  FrameDistances::Code* out) {
  const __m512d zero = _mm512_setzero_pd();
  const __m512d sum = _mm512_loadu_pd(sums);
  const __m512d distance = _mm512_maskz_sqrt_pd(~_mm512_cmp_pd_mask(sum, zero, _CMP_LT_OQ),
                                                _mm512_mul_pd(sum, _mm512_set1_pd(kHalfLn2)));
  __m512d code =
      _mm512_add_pd(_mm512_mul_pd(distance, _mm512_set1_pd(inverseStep)), _mm512_set1_pd(0.5));
  code = _mm512_min_pd(code, _mm512_set1_pd(FrameDistances::kLargest));
  code = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(distance, zero, _CMP_GT_OQ), code);
  code = _mm512_mask_mov_pd(code, _mm512_cmp_pd_mask(distance, distance, _CMP_UNORD_Q),
                            _mm512_set1_pd(FrameDistances::kNotANumber));
  const __m256i codes = _mm512_cvttpd_epi32(code);
  _mm_storeu_si128(
      reinterpret_cast<__m128i*>(out),
      _mm_packus_epi32(_mm256_castsi256_si128(codes), _mm256_extracti128_si256(codes, 1)));
}

// The columns of `frames` (one a frame) in pairs for avx512FloatPairSums8: column b holds
// frames 2b and 2b + 1 eight elements of each in turn (the last frame twice where their count
// is odd), so that one load takes eight elements of both.
Eigen::ArrayXXf pairedFrames(const Eigen::ArrayXXf& frames) {
  const Index n = frames.rows(), count = frames.cols();
  Eigen::ArrayXXf paired(2 * n, (count + 1) / 2);
  for (Index f = 0; f < count + count % 2; ++f) {
    const auto frame = frames.col(std::min(f, count - 1));
    for (Index i = 0; i < n; i += 8)
      paired.col(f / 2).segment(2 * i + f % 2 * 8, 8) = frame.segment(i, 8);
  }
  return paired;
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#undef VESK_AVX512

#if !defined(__clang__)
#pragma GCC pop_options
#endif

#endif

#if defined(VESK_HAVE_NEON_KERNEL)

// The single-precision loops with NEON: each of the 256-bit kernel's vectors of eight lanes is
// two vectors of four here (lanes 0-3, 4-7), every lane doing the same operations in the same
// order, and the lanes reduced in the same order, so that the sums are the same bits. NEON's
// multiplies and adds are not to be fused by the compiler either.
#if defined(__clang__)
#pragma clang fp contract(off)
#else
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")
#endif

// The polynomial's coefficients, each in four lanes.
struct NeonLog2Coefficients {
  alignas(16) float lanes[kKernelLog2Terms][4];
};
constexpr NeonLog2Coefficients kNeonLog2Coefficients = [] {
  NeonLog2Coefficients table{};
  for (int i = 0; i < kKernelLog2Terms; ++i)
    for (float& lane : table.lanes[i])
      lane = kKernelLog2Polynomial[i];
  return table;
}();

// log2x8's lanes for N vectors, step by step across them, so that their chains of dependent
// operations interleave: vfmaq_f32(c, a, b) is the fused a b + c. FMLA overwrites its addend, a
// coefficient, so each coefficient is loaded afresh into the register it is to overwrite: kept
// in a register, it would be copied for every use on the vector units that the arithmetic
// needs, while a load takes a load port. The empty asm hides from the compiler that each
// vector's table is the same, and ties its loads to the vector's z so that they are not issued
// long before they are needed.
template <int N>
inline void neonLog2s(float32x4_t (&x)[N]) {
  float32x4_t k[N], f[N], z[N], even[N], odd[N];
  const NeonLog2Coefficients* table[N];
  for (int j = 0; j < N; ++j) {
    const int32x4_t t = vsubq_s32(vreinterpretq_s32_f32(x[j]), vdupq_n_s32(kKernelLogOffset));
    k[j] = vcvtq_f32_s32(vshrq_n_s32(t, 23));
    const float32x4_t m = vreinterpretq_f32_s32(
        vaddq_s32(vandq_s32(t, vdupq_n_s32(0x007FFFFF)), vdupq_n_s32(kKernelLogOffset)));
    f[j] = vsubq_f32(m, vdupq_n_f32(1.0f));
    z[j] = vmulq_f32(f[j], f[j]);
    table[j] = &kNeonLog2Coefficients;
    asm("" : "+r"(table[j]) : "w"(z[j]));
    even[j] = vld1q_f32(table[j]->lanes[kKernelLog2Terms - 2]);
    odd[j] = vld1q_f32(table[j]->lanes[kKernelLog2Terms - 1]);
  }
  for (int i = kKernelLog2Terms - 4; i >= 0; i -= 2)
    for (int j = 0; j < N; ++j) {
      even[j] = vfmaq_f32(vld1q_f32(table[j]->lanes[i]), even[j], z[j]);
      odd[j] = vfmaq_f32(vld1q_f32(table[j]->lanes[i + 1]), odd[j], z[j]);
    }
  for (int j = 0; j < N; ++j)
    x[j] = vfmaq_f32(vfmaq_f32(k[j], f[j], even[j]), z[j], odd[j]);
}

void neonFloatLog2s(const float* x, float* out, Index n) {
  for (Index i = 0; i < n; i += 4) {
    float32x4_t v[1] = {vld1q_f32(x + i)};
    neonLog2s(v);
    vst1q_f32(out + i, v[0]);
  }
}

// N vectors of avx2Accumulate's lanes: acc[j] + (g_p + g_q - s log2 s) for p[j], gp[j] against
// the four elements at q[j], gq[j].
template <int N>
inline void neonAccumulate(float32x4_t* acc, const float32x4_t (&p)[N], const float32x4_t (&gp)[N],
                           const float* const (&q)[N], const float* const (&gq)[N]) {
  float32x4_t s[N], log2s[N];
  for (int j = 0; j < N; ++j)
    log2s[j] = s[j] = vaddq_f32(p[j], vld1q_f32(q[j]));
  neonLog2s(log2s);
  for (int j = 0; j < N; ++j) {
    const float32x4_t g = vaddq_f32(gp[j], vld1q_f32(gq[j]));
    acc[j] = vaddq_f32(acc[j], vsubq_f32(g, vmulq_f32(s[j], log2s[j])));
  }
}

// ((a0 + a1) + (a2 + a3)) + ((a4 + a5) + (a6 + a7)) of four accumulators of eight lanes, each
// as two vectors (lanes 0-3, 4-7), as avx2LaneSums4 adds them.
inline float32x4_t neonLaneSums4(const float32x4_t (&acc)[8]) {
  return vpaddq_f32(vpaddq_f32(vpaddq_f32(acc[0], acc[1]), vpaddq_f32(acc[2], acc[3])),
                    vpaddq_f32(vpaddq_f32(acc[4], acc[5]), vpaddq_f32(acc[6], acc[7])));
}

double neonFloatPairSum(const float* p, const float* q, const float* gp, const float* gq, Index n) {
  float32x4_t acc[8] = {};
  for (Index i = 0; i < n; i += 8) {
    const float32x4_t pi[2] = {vld1q_f32(p + i), vld1q_f32(p + i + 4)};
    const float32x4_t gpi[2] = {vld1q_f32(gp + i), vld1q_f32(gp + i + 4)};
    const float* const qi[2] = {q + i, q + i + 4};
    const float* const gqi[2] = {gq + i, gq + i + 4};
    neonAccumulate(acc, pi, gpi, qi, gqi);
  }
  // The other three accumulators are zeros.
  return static_cast<double>(vgetq_lane_f32(neonLaneSums4(acc), 0));
}

// The sums of p against q and q + stride, two pairs a pass rather than four, so that the
// chains of their four logarithms fit in the registers with the accumulators.
inline void neonFloatPairSums2(const float* p, const float* gp, const float* q, const float* gq,
                               Index stride, Index n, float32x4_t* acc) {
  for (Index i = 0; i < n; i += 8) {
    const float32x4_t p0 = vld1q_f32(p + i), p1 = vld1q_f32(p + i + 4);
    const float32x4_t gp0 = vld1q_f32(gp + i), gp1 = vld1q_f32(gp + i + 4);
    const float32x4_t pi[4] = {p0, p1, p0, p1}, gpi[4] = {gp0, gp1, gp0, gp1};
    const float* const qi[4] = {q + i, q + i + 4, q + stride + i, q + stride + i + 4};
    const float* const gqi[4] = {gq + i, gq + i + 4, gq + stride + i, gq + stride + i + 4};
    neonAccumulate(acc, pi, gpi, qi, gqi);
  }
}

void neonFloatPairSums4(const float* p, const float* gp, const float* q, const float* gq,
                        Index stride, Index n, double* sums) {
  float32x4_t acc[8] = {};
  neonFloatPairSums2(p, gp, q, gq, stride, n, acc);
  neonFloatPairSums2(p, gp, q + 2 * stride, gq + 2 * stride, stride, n, acc + 4);
  const float32x4_t total = neonLaneSums4(acc);
  vst1q_f64(sums, vcvt_f64_f32(vget_low_f32(total)));
  vst1q_f64(sums + 2, vcvt_high_f64_f32(total));
}

#if !defined(__clang__)
#pragma GCC pop_options
#endif

const FloatKernel kNeonFloatKernel{neonFloatLog2s, neonFloatPairSum, neonFloatPairSums4};

#endif

#if defined(VESK_HAVE_AVX2_KERNEL)
const FloatKernel kAvx2FloatKernel{avx2FloatLog2s, avx2FloatPairSum, avx2FloatPairSums4};

// The vector units this processor has and the system saves the registers of (CPUID and XCR0),
// read as __builtin_cpu_supports would, whose runtime not every C++ runtime has (zig's for
// macOS has none). macOS enables the 512-bit state only at its first use, so there the
// 256-bit path is taken.
struct VectorUnits {
  bool avx2 = false;   // with FMA
  bool avx512 = false; // F and DQ
};

VectorUnits vectorUnits() {
  VectorUnits units;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX) || !(c & bit_FMA))
    return units;
  unsigned low = 0, high = 0;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  const bool ymm = (low & 0x6u) == 0x6u, zmm = (low & 0xe6u) == 0xe6u;
  if (!ymm || !__get_cpuid_count(7, 0, &a, &b, &c, &d)) return units;
  units.avx2 = (b & bit_AVX2) != 0;
  units.avx512 = units.avx2 && zmm && (b & bit_AVX512F) && (b & bit_AVX512DQ);
  return units;
}

const VectorUnits& processorUnits() {
  static const VectorUnits units = vectorUnits();
  return units;
}

// Whether the coded distances take the 512-bit path: where the processor has it, unless
// VESK_DISTANCE_KERNEL=avx2 or =scalar keeps them to the 256-bit or the scalar one.
bool useAvx512() {
  return processorUnits().avx512 && !kernelForced("avx2") && !kernelForced("scalar");
}
#endif

// The AVX2 loops where the processor has them, NEON's on ARM, unless
// VESK_DISTANCE_KERNEL=scalar.
const FloatKernel& floatKernel() {
  if (kernelForced("scalar")) return kScalarFloatKernel;
#if defined(VESK_HAVE_AVX2_KERNEL)
  if (processorUnits().avx2) return kAvx2FloatKernel;
#elif defined(VESK_HAVE_NEON_KERNEL)
  return kNeonFloatKernel;
#endif
  return kScalarFloatKernel;
}

const JensenShannonKernel& portableKernel() {
  static const JensenShannonKernel kernel{eigenLogs, eigenPairSum, acceptsAny};
  return kernel;
}

// The fastest kernel this processor runs.
const JensenShannonKernel& bestKernel() {
#if defined(VESK_HAVE_AVX2_KERNEL)
  static const JensenShannonKernel avx2{avx2Logs, avx2PairSum, acceptsNormal};
  if (processorUnits().avx2) return avx2;
#endif
  return portableKernel();
}

// Each unordered pair is evaluated once. Per point, the vector is floored at eps and
// normalised, and a term of its own per element is kept, so that a pair needs one logarithm
// per element: in double precision h = p ln p,
//   J + K = sum_i (p_i ln p_i + q_i ln q_i - (p_i + q_i) ln m_i),  m = (p + q) / 2,
// and in single precision (the coded distances) g = p log2 2p, the ln 2 of m taken into it,
//   J + K = ln 2 sum_i (g_p,i + g_q,i - s_i log2 s_i),  s = p + q.
// Each distance goes into the frames x frames column-major `out` as soon as it is known, as
// it is (T = double) or as the code of `coded` (T = FrameDistances::Code), so no matrix of
// another type is made on the way; `progress` hears and stops it as forEachLowerStrip says.
template <typename T>
void fillJensenShannon(VeskTensorView<const double, 2> points, Index threads, bool portable,
                       bool single, T* out, FrameDistances* coded,
                       const AnalysisProgress& progress) {
  constexpr bool kCoded = std::is_same_v<T, FrameDistances::Code>;
  // Rows i and below of column i, in the codes' own layout (every row where the whole matrix
  // is kept).
  auto columnOf = [&](Index i) -> T* {
    if constexpr (kCoded)
      return coded->codes(i);
    else
      return out + i * points.rows();
  };
  auto store = [&](double distance) -> T {
    if constexpr (kCoded)
      return coded->encode(distance);
    else
      return distance;
  };
  const Index frames = points.rows();
  const Index bands = points.cols();
  const Index padded = (bands + kPad - 1) / kPad * kPad;

  // One column per frame; padding has p = 1 and p ln p = 0, so it adds
  // 1 * 0 + 1 * 0 - 2 * ln 1 = 0 to every pair.
  Eigen::ArrayXXd p = Eigen::ArrayXXd::Ones(padded, frames);
  for (Index f = 0; f < frames; ++f) {
    auto col = p.col(f).head(bands);
    for (Index i = 0; i < bands; ++i)
      col(i) = std::max(points(f, i), kEps);
    col /= col.sum();
  }
  const JensenShannonKernel& best = portable ? portableKernel() : bestKernel();
  const JensenShannonKernel& kernel = best.accepts(p) ? best : portableKernel();
  // Single precision where asked for and the values are normal, on every processor alike.
  single = single && acceptsNormal(p);
  Eigen::ArrayXXd pLogP;
  Eigen::ArrayXXf pSingle, gSingle;
  const FloatKernel& floats = floatKernel();
  if (single) {
    // Padding of p = 1/2 gives s = 1 and g = 0: it adds 0 + 0 - 1 * 0 to every pair.
    pSingle = p.cast<float>();
    pSingle.bottomRows(padded - bands) = 0.5f;
    p = Eigen::ArrayXXd();
    // g = p log2 (p + p), the logarithm the pair of the frame with itself takes and the
    // product rounded as there, so that identical frames sum to exactly 0.
    gSingle = pSingle + pSingle;
    floats.log2s(gSingle.data(), gSingle.data(), gSingle.size());
    gSingle *= pSingle;
  } else {
    pLogP.resize(padded, frames);
    kernel.logs(p.data(), pLogP.data(), p.size());
    pLogP *= p;
  }
#if defined(VESK_HAVE_AVX2_KERNEL)
  const bool vectorCodes = kCoded && single && &floats == &kAvx2FloatKernel;
  const bool wide = single && &floats == &kAvx2FloatKernel && useAvx512();
  Eigen::ArrayXXf pPairs, gPairs;
  if (wide) {
    pPairs = pairedFrames(pSingle);
    gPairs = pairedFrames(gSingle);
  }
#endif
  auto frame = [&](Index f) { return pSingle.data() + f * padded; };
  auto terms = [&](Index f) { return gSingle.data() + f * padded; };
  auto doubleDistance = [&](Index i, Index j) {
    // Rounding can leave nearly equal points a few ulps below zero; a not-a-number sum (from a
    // point that holds one) stays one.
    const double sum = kernel.pairSum(p.data() + i * padded, p.data() + j * padded,
                                      pLogP.data() + i * padded, pLogP.data() + j * padded, padded);
    return sum < 0.0 ? 0.0 : std::sqrt(sum * 0.5);
  };

  if (frames == 0) return;

  const double elements = 0.5 * static_cast<double>(frames) * static_cast<double>(frames) *
                          static_cast<double>(std::max<Index>(padded, 1));
  const Index wanted = threads > 0 ? threads : std::min<Index>(availableCores(), frames);
  const Index useThreads = std::clamp<Index>(static_cast<Index>(elements / kElementsPerThread), 1,
                                             std::max<Index>(wanted, 1));

  // Rows [begin, end) of column i (i <= begin, at most kBlock rows): the sums first, then
  // their distances, so that the square roots of many pairs overlap, where one group's would
  // wait for its sums.
  constexpr Index kBlock = 256;
  auto fillRows = [&](Index i, Index begin, Index end) {
    T* column = columnOf(i);
    if (!single) {
      for (Index j = begin; j < end; ++j)
        column[j] = store(doubleDistance(i, j));
      return;
    }
    double sums[kBlock];
    Index j = begin;
#if defined(VESK_HAVE_AVX2_KERNEL)
    // pPairs pairs frame 2b with 2b + 1: an odd first frame is taken alone.
    if (wide && j % 2 == 1 && j < end) {
      sums[0] = floats.pairSum(frame(i), frame(j), terms(i), terms(j), padded);
      ++j;
    }
    if (wide)
      for (; j + 8 <= end; j += 8)
        avx512FloatPairSums8(frame(i), terms(i), pPairs.col(j / 2).data(), gPairs.col(j / 2).data(),
                             2 * padded, padded, sums + (j - begin));
#endif
    for (; j + 4 <= end; j += 4)
      floats.pairSums4(frame(i), terms(i), frame(j), terms(j), padded, padded, sums + (j - begin));
    for (; j < end; ++j)
      sums[j - begin] = floats.pairSum(frame(i), frame(j), terms(i), terms(j), padded);
    j = begin;
#if defined(VESK_HAVE_AVX2_KERNEL)
    if constexpr (kCoded)
      if (vectorCodes) {
        if (wide)
          for (; j + 8 <= end; j += 8)
            avx512StoreCodes(sums + (j - begin), coded->inverseStep(), column + j);
        for (; j + 4 <= end; j += 4)
          avx2StoreCodes(sums + (j - begin), coded->inverseStep(), column + j);
      }
#endif
    for (; j < end; ++j)
      column[j] = store(codedDistance(sums[j - begin]));
  };

  // A strip of kStrip columns in blocks of kBlock rows: each block's upper mirror image is
  // written while the block is still in the cache, and the block's frames stay there for all
  // the strip's columns.
  constexpr Index kStrip = 64;
  const bool whole = !kCoded || coded->layout() == FrameDistances::Layout::kWhole;
  if constexpr (kCoded) coded->populate(useThreads, progress);
  forEachLowerStrip(frames, kStrip, useThreads, progress, [&](Index first, Index last) {
    for (Index begin = first; begin < frames; begin += kBlock) {
      const Index end = std::min(frames, begin + kBlock);
      for (Index i = first; i < std::min(last, end); ++i)
        fillRows(i, std::max(i, begin), end);
      if (whole)
        for (Index j = begin; j < end; ++j) {
          T* upper = columnOf(j);
          for (Index i = first; i < std::min(last, j); ++i)
            upper[i] = columnOf(i)[j];
        }
    }
  });
}

} // namespace

const char* distanceKernelName() {
  if (&floatKernel() == &kScalarFloatKernel) return "scalar";
#if defined(VESK_HAVE_NEON_KERNEL)
  return "neon";
#else
#if defined(VESK_HAVE_AVX2_KERNEL)
  if (useAvx512()) return "avx512";
#endif
  return "avx2";
#endif
}

Eigen::ArrayXXd JensenShannonMatrix(VeskTensorView<const double, 2> points, Index threads,
                                    bool portable) {
  Eigen::ArrayXXd result(points.rows(), points.rows());
  fillJensenShannon(points, threads, portable, false, result.data(), nullptr, {});
  return result;
}

FrameDistances JensenShannonDistances(VeskTensorView<const double, 2> points, Index threads,
                                      const AnalysisProgress& progress,
                                      FrameDistances::Layout layout) {
  FrameDistances result(points.rows(), kJensenShannonRange, layout);
  fillJensenShannon(points, threads, false, true, result.codes(0), &result, progress);
  return result;
}

} // namespace vesk::algorithm
