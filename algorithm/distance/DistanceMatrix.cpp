/*
 * Evaluates one distance kind's pair function over rows of one matrix, or of two, into a dense
 * matrix of doubles. The kind is looked up first, so an unknown number throws before anything is
 * copied. Each row is then copied into an array of its own, and the pair function reads those
 * copies through maps.
 */
#include "algorithm/distance/DistanceMatrix.hpp"

#include "algorithm/distance/DistanceFuncs.hpp"

#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::algorithm {

namespace {

DistanceFuncs::PairFunction pairOf(Index kind) {
  const DistanceFuncs::Kind* entry = DistanceFuncs::find(kind);
  if (!entry)
    throw std::invalid_argument("DistanceMatrix: unknown distance kind " + std::to_string(kind));
  return entry->pair;
}

// The map owns nothing: `row` must outlive it. Eigen's own allocation gives the array the
// alignment PointMap promises.
DistanceFuncs::PointMap point(const Eigen::ArrayXd& row) {
  return DistanceFuncs::PointMap(row.data(), row.size());
}

// Rows of a column-major matrix are strided in memory, while the pair functions read contiguous
// doubles, hence the copies.
template <typename Derived>
std::vector<Eigen::ArrayXd> rowsOf(const Eigen::DenseBase<Derived>& points) {
  std::vector<Eigen::ArrayXd> rows(static_cast<std::size_t>(points.rows()));
  for (Index i = 0; i < points.rows(); ++i)
    rows[static_cast<std::size_t>(i)] = points.row(i).transpose().array();
  return rows;
}

} // namespace

Eigen::MatrixXd
DistanceMatrix(const Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>& points,
               Index kind) {
  const DistanceFuncs::PairFunction f = pairOf(kind);
  const auto rows = rowsOf(points);
  const Index n = points.rows();
  Eigen::MatrixXd result(n, n);
  // Every kind is symmetric in its two arguments, so each unordered pair is evaluated once.
  for (Index j = 0; j < n; ++j) {
    // Starts on the diagonal, which is computed like any other pair and not set to 0: n = 3 takes
    // 6 calls.
    for (Index i = j; i < n; ++i) {
      double d =
          f(point(rows[static_cast<std::size_t>(i)]), point(rows[static_cast<std::size_t>(j)]));
      result(i, j) = d;
      result(j, i) = d;
    }
  }
  return result;
}

Eigen::MatrixXd DistanceMatrix(const Eigen::Ref<const Eigen::ArrayXXd>& pointsA,
                               const Eigen::Ref<const Eigen::ArrayXXd>& pointsB, Index kind) {
  const DistanceFuncs::PairFunction f = pairOf(kind);
  if (pointsA.cols() != pointsB.cols())
    throw std::invalid_argument("DistanceMatrix: points of length " +
                                std::to_string(pointsA.cols()) + " and " +
                                std::to_string(pointsB.cols()) + " cannot be compared");
  const auto rowsA = rowsOf(pointsA);
  const auto rowsB = rowsOf(pointsB);
  Eigen::MatrixXd result(pointsA.rows(), pointsB.rows());
  for (Index j = 0; j < pointsB.rows(); ++j)
    for (Index i = 0; i < pointsA.rows(); ++i)
      result(i, j) =
          f(point(rowsA[static_cast<std::size_t>(i)]), point(rowsB[static_cast<std::size_t>(j)]));
  return result;
}

} // namespace vesk::algorithm
