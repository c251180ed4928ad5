#include "algorithm/distance/JensenShannonMatrix.hpp"
#include "algorithm/distance/DistanceFuncs.hpp"
#include "algorithm/distance/DistanceMatrix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace vesk::algorithm {
namespace {

RealMatrix randomPoints(Index n, Index d, unsigned seed, double low = 0.0) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> value(low, 1.0);
  RealMatrix m(n, d);
  for (Index i = 0; i < n; ++i)
    for (Index j = 0; j < d; ++j)
      m(i, j) = value(gen);
  return m;
}

Eigen::MatrixXd reference(const RealMatrix& points) {
  return DistanceMatrix(points.asEigen(),
                        static_cast<Index>(DistanceFuncs::Distance::JensenShannon));
}

double worst(const Eigen::ArrayXXd& fast, const Eigen::MatrixXd& slow) {
  return (fast.matrix() - slow).cwiseAbs().maxCoeff();
}

class JensenShannonMatrixKernels : public ::testing::TestWithParam<bool> {};

TEST_P(JensenShannonMatrixKernels, AgreesWithTheTableEntryForEveryPair) {
  const bool portable = GetParam();
  // Lengths around the padding of 8, and values below zero that the distance floors.
  for (Index d : {1, 7, 8, 13, 64}) {
    RealMatrix points = randomPoints(90, d, static_cast<unsigned>(d), -0.2);
    points.row(5).fill(0.0);
    const Eigen::ArrayXXd fast = JensenShannonMatrix(points.view(), 0, portable);
    ASSERT_EQ(fast.rows(), 90);
    ASSERT_EQ(fast.cols(), 90);
    EXPECT_LT(worst(fast, reference(points)), 1e-9) << d << " elements per point";
    EXPECT_TRUE((fast == fast.transpose()).all()) << d << " elements per point";
    EXPECT_TRUE((fast.matrix().diagonal().array() == 0.0).all()) << d << " elements per point";
  }
}

TEST_P(JensenShannonMatrixKernels, PointsEqualUpToAGainAreAtZero) {
  const bool portable = GetParam();
  RealMatrix points = randomPoints(6, 64, 3, 0.01);
  for (Index j = 0; j < 64; ++j) {
    points(1, j) = 5.3 * points(0, j);
    points(2, j) = points(0, j);
    points(4, j) = 1e-6 * points(3, j);
  }
  const Eigen::ArrayXXd dm = JensenShannonMatrix(points.view(), 1, portable);
  EXPECT_EQ(dm(0, 2), 0.0) << "identical points";
  EXPECT_LT(dm(0, 1), 1e-7);
  EXPECT_LT(dm(3, 4), 1e-7);
  EXPECT_GT(dm(0, 3), 1e-3);
}

TEST_P(JensenShannonMatrixKernels, ConcurrentRowsMatchOneThread) {
  const bool portable = GetParam();
  const RealMatrix points = randomPoints(260, 20, 8);
  const Eigen::ArrayXXd one = JensenShannonMatrix(points.view(), 1, portable);
  for (Index threads : {2, 7, 0})
    EXPECT_TRUE((JensenShannonMatrix(points.view(), threads, portable) == one).all())
        << threads << " threads";
}

INSTANTIATE_TEST_SUITE_P(Kernels, JensenShannonMatrixKernels, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Portable" : "Best"; });

TEST(JensenShannonMatrix, ExtremeMagnitudesStayAccurate) {
  // A point whose floored elements become subnormal after normalising, and one of tiny values.
  RealMatrix points = randomPoints(4, 16, 12);
  for (Index j = 0; j < 8; ++j) {
    points(0, j) = 1e300;
    points(0, j + 8) = 0.0;
    points(1, j) = 1e-300;
  }
  const Eigen::ArrayXXd fast = JensenShannonMatrix(points.view());
  EXPECT_LT(worst(fast, reference(points)), 1e-9);
}

TEST(JensenShannonMatrix, NotANumberInAPointShowsInItsDistancesOnly) {
  RealMatrix points = randomPoints(4, 16, 13);
  points(2, 3) = std::numeric_limits<double>::quiet_NaN();
  const Eigen::ArrayXXd dm = JensenShannonMatrix(points.view());
  for (Index i = 0; i < 4; ++i)
    for (Index j = 0; j < 4; ++j)
      EXPECT_EQ(std::isnan(dm(i, j)), i == 2 || j == 2) << "at (" << i << ", " << j << ")";
}

TEST(JensenShannonMatrix, EmptyInputs) {
  EXPECT_EQ(JensenShannonMatrix(RealMatrix(0, 5).view()).size(), 0);
  const Eigen::ArrayXXd noElements = JensenShannonMatrix(RealMatrix(3, 0).view());
  ASSERT_EQ(noElements.rows(), 3);
  EXPECT_TRUE((noElements == 0.0).all());
}

// Points from the generator's raw output, which every standard library gives alike: values
// in (0, 1], with zeros and negative values here and there for the flooring.
RealMatrix reproduciblePoints(Index n, Index d, unsigned seed) {
  std::mt19937 gen(seed);
  RealMatrix m(n, d);
  for (Index i = 0; i < n; ++i)
    for (Index j = 0; j < d; ++j) {
      const std::uint32_t r = gen();
      m(i, j) = r % 23 == 0 ? 0.0 : r % 29 == 0 ? -0.5 : ((r >> 8) + 1) * 0x1.0p-24;
    }
  for (Index j = 0; j < d; ++j) // a point repeated at a gain: its distances are exactly 0
    m(n - 1, j) = 3.0 * m(0, j);
  return m;
}

std::uint64_t hashOf(const FrameDistances& distances) {
  std::uint64_t h = 14695981039346656037ull;
  for (Index c = 0; c < distances.cols(); ++c)
    for (Index r = 0; r < distances.rows(); ++r) {
      h ^= distances.codes(c)[r];
      h *= 1099511628211ull;
    }
  return h;
}

// The stored codes decide every walk, so they are the same on every processor: the path for
// processors with 512-bit vectors (where this one has them), the 256-bit one and the scalar
// one of other processors, forced by VESK_DISTANCE_KERNEL, give the codes recorded here.
// Frame counts leave every kind of remainder after the groups of pairs; 40 and 13 bands are
// padded.
TEST(JensenShannonDistances, CodesAreTheSameOnEveryPathAndAsRecorded) {
  struct Case {
    Index frames, bands;
    unsigned seed;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {203, 64, 1, 15812949924866574703ull}, {77, 40, 2, 14336756225082484091ull},
      {150, 13, 3, 5635944791073404899ull},  {9, 64, 4, 14005896039059626483ull},
      {1, 8, 5, 12638153115695167455ull},    {1001, 64, 6, 613913529849386727ull},
  };
  const char* avx2Name = "scalar"; // where VESK_DISTANCE_KERNEL=avx2 leads
#if defined(__aarch64__)
  avx2Name = "neon"; // only the scalar path is forced there
  EXPECT_STREQ(distanceKernelName(), "neon") << "every 64-bit ARM processor has NEON";
#endif
#if defined(__x86_64__) && !defined(VESK_NO_AVX2_KERNEL)
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) avx2Name = "avx2";
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq")) {
    EXPECT_STREQ(distanceKernelName(), "avx512") << "chosen where the processor has it";
  } else if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    EXPECT_STREQ(distanceKernelName(), "avx2");
  }
#endif
  for (const Case& c : cases) {
    const RealMatrix points = reproduciblePoints(c.frames, c.bands, c.seed);
    for (const char* kernel : {"", "avx2", "scalar"}) {
      ::setenv("VESK_DISTANCE_KERNEL", kernel, 1);
      SCOPED_TRACE(::testing::Message() << c.frames << " frames, " << c.bands << " bands, kernel '"
                                        << kernel << "' (" << distanceKernelName() << ")");
      if (*kernel) {
        EXPECT_STREQ(distanceKernelName(), std::strcmp(kernel, "avx2") == 0 ? avx2Name : "scalar");
      }
      for (Index threads : {1, 3}) {
        const FrameDistances d = JensenShannonDistances(points.view(), threads);
        EXPECT_EQ(hashOf(d), c.hash) << threads << " threads";
        EXPECT_EQ(d(0, c.frames - 1), 0.0);
      }
    }
    ::unsetenv("VESK_DISTANCE_KERNEL");
  }
}

// The single-precision sums keep the stored distances within half a step of the coded value
// plus what rounding adds: at most 6.5e-7 above 0.05, where the walks' thresholds lie, and
// 6.5e-6 in (0.01, 0.05], where the square root magnifies it. Frames near each other make the
// small distances (groups of frames drifting from a common spectrum of wide dynamic range);
// spectra of wide range and of nearly flat ones the rest.
TEST(JensenShannonDistances, StayWithinTheirBoundOfTheExactDistances) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  const Index frames = 400;
  for (const Index bands : {64, 40}) {
    RealMatrix points(frames, bands);
    std::vector<double> common(static_cast<std::size_t>(bands));
    for (Index i = 0; i < frames; ++i) {
      const Index drift = i % 50;
      if (drift == 0)
        for (double& c : common)
          c = std::pow(10.0, -5.0 * uniform(gen));
      for (Index j = 0; j < bands; ++j) {
        const double c = common[static_cast<std::size_t>(j)];
        points(i, j) = i < frames / 2 ? c * (1.0 + 0.3 * (uniform(gen) - 0.5) * drift / 50.0)
                       : i % 2        ? std::pow(10.0, -6.0 * uniform(gen))
                                      : uniform(gen);
      }
    }
    const Eigen::ArrayXXd exact = JensenShannonMatrix(points.view(), 2, true);
    for (const char* kernel : {"", "scalar"}) {
      ::setenv("VESK_DISTANCE_KERNEL", kernel, 1);
      const FrameDistances coded = JensenShannonDistances(points.view(), 2);
      double far = 0.0, near = 0.0;
      Index nearPairs = 0;
      for (Index c = 0; c < frames; ++c)
        for (Index r = c; r < frames; ++r) {
          const double error = std::abs(coded(r, c) - exact(r, c));
          if (exact(r, c) > 0.05)
            far = std::max(far, error);
          else if (exact(r, c) > 0.01)
            near = std::max(near, error), ++nearPairs;
        }
      EXPECT_GT(nearPairs, 1000) << bands << " bands";
      EXPECT_LE(far, coded.bound() + 6.5e-7) << bands << " bands, kernel '" << kernel << "'";
      EXPECT_LE(near, coded.bound() + 6.5e-6) << bands << " bands, kernel '" << kernel << "'";
    }
    ::unsetenv("VESK_DISTANCE_KERNEL");
  }
}

// A single rounding apart in a sum moves about one code in a thousand, so the scalar path is
// held to the processor's own on many small matrices too: every column of seven frames ends
// in pairs taken one at a time, summed in an order of their own.
TEST(JensenShannonDistances, ScalarCodesEqualTheVectorPathsOnManySmallMatrices) {
  Index pairs = 0;
  for (unsigned seed = 0; seed < 3000; ++seed) {
    const RealMatrix points = reproduciblePoints(7, 61, seed);
    ::setenv("VESK_DISTANCE_KERNEL", "", 1);
    const FrameDistances best = JensenShannonDistances(points.view(), 1);
    ::setenv("VESK_DISTANCE_KERNEL", "scalar", 1);
    const FrameDistances scalar = JensenShannonDistances(points.view(), 1);
    for (Index c = 0; c < 7; ++c)
      for (Index r = c; r < 7; ++r, ++pairs)
        ASSERT_EQ(scalar.codes(c)[r], best.codes(c)[r])
            << "seed " << seed << " at (" << r << ", " << c << ")";
  }
  ::unsetenv("VESK_DISTANCE_KERNEL");
  EXPECT_EQ(pairs, 3000 * 28);
}

} // namespace
} // namespace vesk::algorithm
