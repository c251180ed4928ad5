#pragma once

// The table of distance kinds between two vectors of doubles: every kind is declared here
// once, with its number, name, range, pair function and, for some, a faster way to compare
// many points at once. A new kind is one enumerator here and one row of the table in
// DistanceFuncs.cpp.
//
//   const DistanceFuncs::Kind& js = DistanceFuncs::kind(DistanceFuncs::Distance::JensenShannon);
//   double d = js.pair(a, b);                                   // two points
//   FrameDistances all = DistanceFuncs::distances(bands, js.id); // every pair of rows, coded

#include "algorithm/distance/FrameDistances.hpp"
#include "algorithm/parallel/AnalysisProgress.hpp"
#include "core/VeskTensor.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <span>

namespace vesk::algorithm {

class DistanceFuncs {
public:
  // The numbers are part of the interface: callers store and pass them as integers.
  enum class Distance {
    Manhattan = 0,
    Euclidean = 1,
    SquaredEuclidean = 2,
    Chebyshev = 3,
    MinAbsolute = 4,
    SymmetricKL = 5,
    Cosine = 6,
    JensenShannon = 7,
  };

  // A point as the pair functions read it: contiguous doubles starting on the widest
  // alignment Eigen uses, so that a map computes exactly what a vector of its own would.
  using PointMap = Eigen::Map<const Eigen::ArrayXd, Eigen::AlignedMax>;
  using PairFunction = double (*)(const PointMap&, const PointMap&);
  // The distances between every pair of rows of `points` (F points x length), coded as
  // distances() describes, on `threads` threads (0: every core available), reporting to
  // `progress` and stopping (throwing AnalysisStopped) when it asks. The diagonal is left as
  // computed.
  using MatrixFunction = FrameDistances (*)(VeskTensorView<const double, 2> points, Index threads,
                                            const AnalysisProgress& progress,
                                            FrameDistances::Layout layout);

  struct Kind {
    Distance id;
    const char* name;
    // The largest distance of the kind, which its codes cover; 0 for a kind without one,
    // whose codes cover the largest finite distance found among the points.
    double range;
    PairFunction pair;
    // A faster way to the same codes (nullptr: the pair function over every pair).
    MatrixFunction matrix;
  };

  // Every kind, in the order of their numbers; built once, never changed, safe to read from
  // any thread.
  static std::span<const Kind> kinds();
  // The kind numbered `number`, or nullptr when there is none.
  static const Kind* find(std::int64_t number);
  static const Kind& kind(Distance id) { return *find(static_cast<std::int64_t>(id)); }

  // The one way the analysis compares its frames: the `id` distances between the rows of
  // `points` (F frames x bands), with the diagonal 0, on `threads` threads (0: every core
  // available), reporting to `progress` and stopping (throwing AnalysisStopped) when it asks.
  // A kind with a range is coded over [0, range] as its distances are computed; the others
  // over [0, their largest finite distance], found in a first pass over the pairs, the codes
  // written in a second. Either way, what is held is the codes (bytes()) and a padded copy of
  // the points.
  // `layout` says which pairs are kept (FrameDistances).
  static FrameDistances distances(VeskTensorView<const double, 2> points, Distance id,
                                  const AnalysisProgress& progress = {}, Index threads = 0,
                                  FrameDistances::Layout layout = FrameDistances::Layout::kWhole);

  // Logarithm floor of the kinds that take logarithms (symmetric Kullback-Leibler and
  // Jensen-Shannon): 2^-52.
  static constexpr double kEpsilon = 2.220446049250313e-16;
};

} // namespace vesk::algorithm
