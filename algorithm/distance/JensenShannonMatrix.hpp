#pragma once

// The Jensen-Shannon distance matrix of many points, computed for speed: the same values as
// DistanceMatrix(points, DistanceFuncs::Distance::JensenShannon) up to rounding.

#include "algorithm/distance/FrameDistances.hpp"
#include "algorithm/parallel/AnalysisProgress.hpp"
#include "core/VeskTensor.hpp"

#include <cmath>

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

// The name of the path JensenShannonDistances takes on this processor: "avx512" or "avx2"
// (x86's vector instructions of 512 or 256 bits, chosen when the program runs), "neon" (64-bit
// ARM's) or "scalar" (plain C++, wherever none of those is available). The environment's
// VESK_DISTANCE_KERNEL=avx2 keeps x86 to the 256-bit path, =scalar every processor to the
// scalar one. Every path stores the same codes.
const char* distanceKernelName();

// The largest Jensen-Shannon distance (natural logarithms): sqrt(ln 2).
inline const double kJensenShannonRange = std::sqrt(std::log(2.0));

// The same distances stored as FrameDistances over [0, kJensenShannonRange] in `layout`,
// coded as each one is computed, reporting to `progress` from the computing threads and
// stopping (throwing AnalysisStopped) when it asks.
FrameDistances
JensenShannonDistances(VeskTensorView<const double, 2> points, Index threads = 0,
                       const AnalysisProgress& progress = {},
                       FrameDistances::Layout layout = FrameDistances::Layout::kWhole);

} // namespace vesk::algorithm
