/*
 * Tests the table of distance kinds and the matrices built from it. Pair functions are fetched
 * from the table and tried on small vectors with known answers, then on random ones for their
 * bounds and symmetry. The matrix tests take those same functions as the expected value of each
 * entry, so they add only what the matrix brings: which rows are paired, the shape, strided input
 * and rejected arguments.
 */
#include "algorithm/distance/DistanceFuncs.hpp"
#include "algorithm/distance/DistanceMatrix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::algorithm {
namespace {

using D = DistanceFuncs::Distance;
using Eigen::ArrayXd;

// Vectors of their own start on Eigen's widest alignment, as the pair functions read points.
double pair(DistanceFuncs::PairFunction f, const ArrayXd& a, const ArrayXd& b) {
  return f(DistanceFuncs::PointMap(a.data(), a.size()),
           DistanceFuncs::PointMap(b.data(), b.size()));
}

double distance(D kind, const ArrayXd& a, const ArrayXd& b) {
  return pair(DistanceFuncs::kind(kind).pair, a, b);
}

// Filled one by one after sizing, as a single integer given to ArrayXd's constructor is a length
// and not an element.
ArrayXd vec(std::initializer_list<double> v) {
  ArrayXd a(static_cast<Index>(v.size()));
  Index i = 0;
  for (double x : v)
    a(i++) = x;
  return a;
}

TEST(DistanceFuncs, TableHoldsTheEightKindsUnderTheirNumbers) {
  const auto table = DistanceFuncs::kinds();
  ASSERT_EQ(table.size(), 8u);
  std::set<std::string> names;
  Index expected = 0;
  for (const auto& kind : table) {
    // A kind's number is also its place in the table. find() must return the table's own entry,
    // hence the comparison of addresses; the increment there moves on to the next kind.
    EXPECT_EQ(static_cast<Index>(kind.id), expected);
    EXPECT_EQ(DistanceFuncs::find(expected++), &kind);
    EXPECT_NE(kind.pair, nullptr);
    EXPECT_TRUE(names.insert(kind.name).second) << "one name per kind: " << kind.name;
  }
  // With kinds 0 to 7, these are the nearest numbers outside on either side.
  EXPECT_EQ(DistanceFuncs::find(8), nullptr);
  EXPECT_EQ(DistanceFuncs::find(-1), nullptr);
  // Pinned because callers pass kinds as bare numbers, as the matrix tests below do with 2.
  EXPECT_EQ(static_cast<int>(D::SquaredEuclidean), 2);
  EXPECT_EQ(static_cast<int>(D::JensenShannon), 7);
  EXPECT_EQ(DistanceFuncs::kind(D::JensenShannon).range, std::sqrt(std::log(2.0)));
  EXPECT_EQ(table.data(), DistanceFuncs::kinds().data()) << "the table is one process-wide object";
}

TEST(DistanceFuncs, WorkedExamples) {
  const double lnEps = std::log(DistanceFuncs::kEpsilon);
  struct Case {
    D kind;
    ArrayXd a, b;
    double expected, tolerance;
  };
  // For (1, 2, 3) and (4, 0, 3) the differences are 3, 2 and 0: their sum is 5, their squares add
  // to 13, the largest is 3 and the smallest 0. Small integers are exact in a double, so those
  // cases have no tolerance. For Jensen-Shannon, (1, 1) and (2, 2) both normalise to halves, and
  // -5 is floored to the same value as 0.
  const std::vector<Case> cases = {
      {D::Manhattan, vec({1, 2, 3}), vec({4, 0, 3}), 5.0, 0.0},
      {D::Euclidean, vec({1, 2, 3}), vec({4, 0, 3}), std::sqrt(13.0), 1e-15},
      {D::SquaredEuclidean, vec({1, 2, 3}), vec({4, 0, 3}), 13.0, 0.0},
      {D::Chebyshev, vec({1, 2, 3}), vec({4, 0, 3}), 3.0, 0.0},
      {D::MinAbsolute, vec({1, 2, 3}), vec({4, 0, 3}), 0.0, 0.0},
      {D::Cosine, vec({1, 0}), vec({0, 1}), 1.0, 0.0},
      {D::Cosine, vec({1, 1}), vec({2, 2}), 0.0, 1e-15},
      {D::JensenShannon, vec({1, 1}), vec({2, 2}), 0.0, 1e-15},
      {D::JensenShannon, vec({1, 0}), vec({0, 1}), std::sqrt(std::log(2.0)), 1e-7},
      {D::JensenShannon, vec({-5, 1}), vec({0, 1}), 0.0, 1e-15},
      {D::JensenShannon, vec({0, 0, 0}), vec({0, 0, 0}), 0.0, 0.0},
      {D::SymmetricKL, vec({1, 0}), vec({1, 0}), 0.0, 0.0},
      {D::SymmetricKL, vec({1, 0}), vec({0, 1}), -2.0 * lnEps, 1e-12},
      // The weights of the symmetric KL are the raw values, the logarithms floored ones.
      {D::SymmetricKL, vec({2, -1}), vec({1, 3}),
       std::log(2.0) * 2 + (lnEps - std::log(3.0)) * -1 + -std::log(2.0) * 1 +
           (std::log(3.0) - lnEps) * 3,
       1e-12},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(distance(c.kind, c.a, c.b), c.expected, c.tolerance)
        << "kind " << static_cast<int>(c.kind) << " a " << c.a.transpose() << " b "
        << c.b.transpose();
    // Exact on purpose: swapping the arguments may not change even the rounding.
    EXPECT_EQ(distance(c.kind, c.a, c.b), distance(c.kind, c.b, c.a))
        << "kind " << static_cast<int>(c.kind) << " is symmetric";
  }
  EXPECT_NEAR(std::sqrt(std::log(2.0)), 0.8326, 1e-4);
  // For (1, 0) against (0, 1) each element contributes 1 * (ln 1 - lnEps), and lnEps is about
  // -36.04, so the two make 72.09.
  EXPECT_NEAR(-2.0 * lnEps, 72.09, 0.01);
}

TEST(DistanceFuncs, EmptyVectorsAndZeroNorms) {
  const ArrayXd empty;
  // A sum over no elements is 0, and the square roots keep it there.
  for (D kind : {D::Manhattan, D::Euclidean, D::SquaredEuclidean, D::JensenShannon})
    EXPECT_EQ(distance(kind, empty, empty), 0.0) << "kind " << static_cast<int>(kind);
  // A zero vector makes both the dot product and the norm 0, and 0 / 0 is not-a-number; the result
  // must show that instead of a made-up distance.
  EXPECT_TRUE(std::isnan(distance(D::Cosine, vec({0, 0}), vec({1, 2}))));
}

TEST(DistanceFuncs, JensenShannonOfVectorsEqualUpToAGainIsZeroNeverNaN) {
  // Rounding can leave the divergence of nearly equal distributions a little below zero;
  // its square root must still be a distance.
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> value(0.01, 1.0), gain(0.1, 10.0);
  for (int trial = 0; trial < 500; ++trial) {
    ArrayXd a(64);
    for (Index i = 0; i < 64; ++i)
      a(i) = value(gen);
    // One gain is drawn for the whole vector, so normalising cancels it apart from rounding.
    const ArrayXd b = a * gain(gen);
    const double d = distance(D::JensenShannon, a, b);
    ASSERT_FALSE(std::isnan(d)) << "trial " << trial;
    // The square root magnifies rounding: a divergence off by 1e-16 becomes a distance of 1e-8, so
    // the bound cannot be near machine precision.
    EXPECT_LT(d, 1e-7) << "trial " << trial;
  }
}

TEST(DistanceFuncs, JensenShannonStaysWithinItsBounds) {
  std::mt19937 gen(9);
  // About a third of the elements are negative, so flooring is at work in nearly every trial.
  std::uniform_real_distribution<double> value(-0.5, 1.0);
  for (int trial = 0; trial < 200; ++trial) {
    ArrayXd a(16), b(16);
    for (Index i = 0; i < 16; ++i)
      a(i) = value(gen), b(i) = value(gen);
    const double d = distance(D::JensenShannon, a, b);
    EXPECT_GE(d, 0.0);
    // The limit is reached by distributions that share nothing, as (1, 0) and (0, 1) do; the slack
    // is for rounding.
    EXPECT_LE(d, std::sqrt(std::log(2.0)) + 1e-12);
    EXPECT_EQ(d, distance(D::JensenShannon, b, a));
  }
}

TEST(DistanceMatrix, EntriesAreTheKindBetweenRows) {
  std::mt19937 gen(1);
  std::uniform_real_distribution<double> value(0.0, 1.0);
  Eigen::MatrixXd points(7, 5);
  for (Index i = 0; i < points.size(); ++i)
    points.data()[i] = value(gen);
  for (Index kind = 0; kind < static_cast<Index>(DistanceFuncs::kinds().size()); ++kind) {
    const Eigen::MatrixXd dm = DistanceMatrix(points, kind);
    ASSERT_EQ(dm.rows(), 7);
    ASSERT_EQ(dm.cols(), 7);
    const DistanceFuncs::PairFunction f = DistanceFuncs::find(kind)->pair;
    // A row's elements lie apart in the column-major matrix. Passing one as a const ArrayXd&
    // copies it into a temporary of its own, which gives pair() the contiguous, aligned data it
    // needs. The entries must then match exactly.
    for (Index i = 0; i < 7; ++i)
      for (Index j = 0; j < 7; ++j)
        EXPECT_EQ(dm(i, j),
                  pair(f, points.row(i).transpose().array(), points.row(j).transpose().array()))
            << "kind " << kind << " at (" << i << ", " << j << ")";
  }
}

TEST(DistanceMatrix, SinglePointGivesOneByOneZero) {
  Eigen::MatrixXd point(1, 3);
  // The 0.0 element matters for kinds that take logarithms: its logarithm is finite only once
  // floored, and the point must still be at exactly 0 from itself.
  point << 0.5, 0.0, 2.0;
  for (Index kind : {0, 1, 2, 3, 4, 5, 7}) {
    const Eigen::MatrixXd dm = DistanceMatrix(point, kind);
    ASSERT_EQ(dm.rows(), 1);
    ASSERT_EQ(dm.cols(), 1);
    EXPECT_EQ(dm(0, 0), 0.0) << "kind " << kind;
  }
}

TEST(DistanceMatrix, AcceptsAStridedBlockOfALargerMatrix) {
  Eigen::MatrixXd big = Eigen::MatrixXd::Random(10, 6);
  // The block's columns start 10 elements apart in memory though it has only 5 rows, while the
  // copy is packed. Equal results show that the stride is respected.
  const Eigen::MatrixXd copy = big.block(2, 1, 5, 4);
  EXPECT_EQ(DistanceMatrix(big.block(2, 1, 5, 4), 1), DistanceMatrix(copy, 1));
}

TEST(DistanceMatrix, TwoSetFormPairsRowsOfAWithRowsOfB) {
  Eigen::ArrayXXd a(3, 2), b(2, 2);
  a << 0, 0, 1, 0, 0, 2;
  b << 1, 1, 3, 0;
  const Eigen::MatrixXd dm = DistanceMatrix(a, b, 2);
  ASSERT_EQ(dm.rows(), 3);
  ASSERT_EQ(dm.cols(), 2);
  Eigen::MatrixXd expected(3, 2);
  // Row by row: (0, 0) is 1 + 1 = 2 from (1, 1) and 9 from (3, 0); (1, 0) gives 1 and 4; (0, 2)
  // gives 1 + 1 = 2 and 9 + 4 = 13. Sets of unequal size make a swap of a and b show in the shape.
  expected << 2, 9, 1, 4, 2, 13;
  EXPECT_EQ(dm, expected);
}

TEST(DistanceMatrix, RejectsUnknownKindsAndMismatchedLengths) {
  Eigen::MatrixXd points = Eigen::MatrixXd::Ones(2, 2);
  EXPECT_THROW(DistanceMatrix(points, 8), std::invalid_argument);
  EXPECT_THROW(DistanceMatrix(points, -1), std::invalid_argument);
  // Both sets have two rows, so it is the row lengths, 3 against 2, that must be refused.
  Eigen::ArrayXXd a = Eigen::ArrayXXd::Ones(2, 3), b = Eigen::ArrayXXd::Ones(2, 2);
  EXPECT_THROW(DistanceMatrix(a, b, 2), std::invalid_argument);
}

} // namespace
} // namespace vesk::algorithm
