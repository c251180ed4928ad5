#include "algorithm/distance/DistanceMatrix.hpp"

#include "algorithm/distance/DistanceFuncs.hpp"

#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::algorithm {

namespace {

const DistanceFuncs::Function& entryFor(Index kind) {
  if (!DistanceFuncs::isValid(kind))
    throw std::invalid_argument("DistanceMatrix: unknown distance kind " + std::to_string(kind));
  return DistanceFuncs::map().at(static_cast<DistanceFuncs::Distance>(kind));
}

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
  const auto& f = entryFor(kind);
  const auto rows = rowsOf(points);
  const Index n = points.rows();
  Eigen::MatrixXd result(n, n);
  // Every kind is symmetric in its two arguments, so each unordered pair is evaluated once.
  for (Index j = 0; j < n; ++j) {
    for (Index i = j; i < n; ++i) {
      double d = f(rows[static_cast<std::size_t>(i)], rows[static_cast<std::size_t>(j)]);
      result(i, j) = d;
      result(j, i) = d;
    }
  }
  return result;
}

Eigen::MatrixXd DistanceMatrix(const Eigen::Ref<const Eigen::ArrayXXd>& pointsA,
                               const Eigen::Ref<const Eigen::ArrayXXd>& pointsB, Index kind) {
  const auto& f = entryFor(kind);
  if (pointsA.cols() != pointsB.cols())
    throw std::invalid_argument("DistanceMatrix: points of length " +
                                std::to_string(pointsA.cols()) + " and " +
                                std::to_string(pointsB.cols()) + " cannot be compared");
  const auto rowsA = rowsOf(pointsA);
  const auto rowsB = rowsOf(pointsB);
  Eigen::MatrixXd result(pointsA.rows(), pointsB.rows());
  for (Index j = 0; j < pointsB.rows(); ++j)
    for (Index i = 0; i < pointsA.rows(); ++i)
      result(i, j) = f(rowsA[static_cast<std::size_t>(i)], rowsB[static_cast<std::size_t>(j)]);
  return result;
}

} // namespace vesk::algorithm
