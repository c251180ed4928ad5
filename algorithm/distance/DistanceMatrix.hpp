#pragma once

// One distance kind applied to every pair of rows of one point matrix, or of two.

#include "core/VeskTensor.hpp"

#include <Eigen/Core>

namespace vesk::algorithm {

// n x n distances between the rows (points) of `points` by the pair function of distance kind
// `kind` (DistanceFuncs). Throws std::invalid_argument for a kind the table does not hold.
Eigen::MatrixXd
DistanceMatrix(const Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>& points,
               Index kind);

// nA x nB distances from every row of `pointsA` to every row of `pointsB`. Throws
// std::invalid_argument for a kind the table does not hold or when the points differ in length.
Eigen::MatrixXd DistanceMatrix(const Eigen::Ref<const Eigen::ArrayXXd>& pointsA,
                               const Eigen::Ref<const Eigen::ArrayXXd>& pointsB, Index kind);

} // namespace vesk::algorithm
