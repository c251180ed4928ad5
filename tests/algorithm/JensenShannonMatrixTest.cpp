/*
 * Compares the matrix from JensenShannonMatrix with the one DistanceMatrix gives for kind 7, on
 * seeded random points stored one per row. The parameterised tests run with the portable flag both
 * off and on; the plain ones leave the later arguments at their defaults. Besides agreement within
 * a tolerance, they pin exact properties: symmetry, a zero diagonal and the same result for
 * different thread counts.
 */
#include "algorithm/JensenShannonMatrix.hpp"
#include "algorithm/DistanceMatrix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace vesk::algorithm {
namespace {

// A given seed repeats the same points on every run with the same library; elements lie from low
// up to 1.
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
  return DistanceMatrix(points.asEigen(), 7);
}

double worst(const Eigen::ArrayXXd& fast, const Eigen::MatrixXd& slow) {
  return (fast.matrix() - slow).cwiseAbs().maxCoeff();
}

class JensenShannonMatrixKernels : public ::testing::TestWithParam<bool> {};

TEST_P(JensenShannonMatrixKernels, AgreesWithTheTableEntryForEveryPair) {
  const bool portable = GetParam();
  // Lengths around the padding of 8, and values below zero that the distance floors.
  for (Index d : {1, 7, 8, 13, 64}) {
    // The length doubles as the seed. With low at -0.2, about one element in six is negative (0.2
    // / 1.2).
    RealMatrix points = randomPoints(90, d, static_cast<unsigned>(d), -0.2);
    // An all-zero point has a sum of 0, which could not be divided by if its elements were not
    // floored first.
    points.row(5).fill(0.0);
    const Eigen::ArrayXXd fast = JensenShannonMatrix(points.view(), 0, portable);
    // The sizes are asserted first because the subtraction in worst() needs equal shapes.
    ASSERT_EQ(fast.rows(), 90);
    ASSERT_EQ(fast.cols(), 90);
    EXPECT_LT(worst(fast, reference(points)), 1e-9) << d << " elements per point";
    // Compared without tolerance: both halves must hold the very same values.
    EXPECT_TRUE((fast == fast.transpose()).all()) << d << " elements per point";
    EXPECT_TRUE((fast.matrix().diagonal().array() == 0.0).all()) << d << " elements per point";
  }
}

TEST_P(JensenShannonMatrixKernels, PointsEqualUpToAGainAreAtZero) {
  const bool portable = GetParam();
  RealMatrix points = randomPoints(6, 64, 3, 0.01);
  // Rows 1 and 2 derive from row 0, and row 4 from row 3. Elements start at 0.01, so even the gain
  // of 1e-6 leaves them at 1e-8 or more, clear of zero.
  for (Index j = 0; j < 64; ++j) {
    points(1, j) = 5.3 * points(0, j);
    points(2, j) = points(0, j);
    points(4, j) = 1e-6 * points(3, j);
  }
  const Eigen::ArrayXXd dm = JensenShannonMatrix(points.view(), 1, portable);
  // A copy must give exactly 0, while scaled rows carry rounding from the multiplication and get a
  // tolerance.
  EXPECT_EQ(dm(0, 2), 0.0) << "identical points";
  EXPECT_LT(dm(0, 1), 1e-7);
  EXPECT_LT(dm(3, 4), 1e-7);
  // Rows 0 and 3 are unrelated, which shows that the small values above do not come from a matrix
  // of zeros.
  EXPECT_GT(dm(0, 3), 1e-3);
}

TEST_P(JensenShannonMatrixKernels, ConcurrentRowsMatchOneThread) {
  const bool portable = GetParam();
  const RealMatrix points = randomPoints(260, 20, 8);
  const Eigen::ArrayXXd one = JensenShannonMatrix(points.view(), 1, portable);
  // Equality is exact, so dividing the rows among threads must not change even the last bit. 260
  // rows do not split evenly by 7.
  for (Index threads : {2, 7, 0})
    EXPECT_TRUE((JensenShannonMatrix(points.view(), threads, portable) == one).all())
        << threads << " threads";
}

INSTANTIATE_TEST_SUITE_P(Kernels, JensenShannonMatrixKernels, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Portable" : "Best"; });

TEST(JensenShannonMatrix, ExtremeMagnitudesStayAccurate) {
  // A point whose floored elements become subnormal after normalising, and one of tiny values.
  RealMatrix points = randomPoints(4, 16, 12);
  // Eight elements of 1e300 add up to 8e300, still below double's limit near 1.8e308. Point 1
  // keeps random values in its other half, so its tiny elements sit beside ordinary ones.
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
  // Row 2 and column 2 share one cell, so 7 of the 16 entries are not-a-number, the diagonal's (2,
  // 2) among them.
  for (Index i = 0; i < 4; ++i)
    for (Index j = 0; j < 4; ++j)
      EXPECT_EQ(std::isnan(dm(i, j)), i == 2 || j == 2) << "at (" << i << ", " << j << ")";
}

TEST(JensenShannonMatrix, EmptyInputs) {
  EXPECT_EQ(JensenShannonMatrix(RealMatrix(0, 5).view()).size(), 0);
  const Eigen::ArrayXXd noElements = JensenShannonMatrix(RealMatrix(3, 0).view());
  // all() is true of an empty array, so without the row count the next check could pass on no
  // entries.
  ASSERT_EQ(noElements.rows(), 3);
  EXPECT_TRUE((noElements == 0.0).all());
}

} // namespace
} // namespace vesk::algorithm
