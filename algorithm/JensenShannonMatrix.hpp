#pragma once

// The Jensen-Shannon distance matrix of many points, computed for speed: the same values as
// DistanceMatrix(points, DistanceFuncs::Distance::JensenShannon) up to rounding.

#include "client/VeskTensor.hpp"

#include <Eigen/Core>

namespace vesk::algorithm {

// n x n Jensen-Shannon distances between the rows of `points` (n x d), spread over
// `threads` threads (0: every core available to the process). Uses the processor's vector
// instructions where it has suitable ones; `portable` forces the plain vectorised path
// that every processor takes otherwise. Points that are the same after flooring and
// normalising get exactly 0 (the diagonal too), and the result is exactly symmetric.
// Offline work: allocates and starts threads.
Eigen::ArrayXXd JensenShannonMatrix(VeskTensorView<const double, 2> points, Index threads = 0,
                                    bool portable = false);

} // namespace vesk::algorithm
