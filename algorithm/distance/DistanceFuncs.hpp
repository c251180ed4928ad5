#pragma once

// The table of distance kinds between two vectors of doubles.

#include <Eigen/Core>

#include <cstdint>
#include <functional>
#include <map>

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

  // Each entry takes its own copies of the two vectors (some kinds modify them).
  using Function = std::function<double(Eigen::ArrayXd, Eigen::ArrayXd)>;
  using Table = std::map<Distance, Function>;

  // A point as the pair functions read it: contiguous doubles starting on the widest
  // alignment Eigen uses, so that a map computes exactly what a vector of its own would.
  using PointMap = Eigen::Map<const Eigen::ArrayXd, Eigen::AlignedMax>;
  using PairFunction = double (*)(const PointMap&, const PointMap&);
  // The function of a kind other than Jensen-Shannon (which has a fast path of its own,
  // JensenShannonDistances; nullptr for it), the same as its entry in map().
  static PairFunction pairFunction(Distance kind);

  // Symmetric Kullback-Leibler from the points and their flooredLogs, which a caller comparing
  // many pairs takes once per point: the same value as the kind's pair function.
  static Eigen::ArrayXd flooredLogs(const PointMap& a);
  static double symmetricKLOfLogs(const PointMap& a, const PointMap& logA, const PointMap& b,
                                  const PointMap& logB);

  // Logarithm floor of kinds 5 and 7: 2^-52.
  static constexpr double kEpsilon = 2.220446049250313e-16;

  // The eight kinds, built once on first use, never changed and never destroyed (threads
  // may read it until the process ends); safe to read from any thread.
  static const Table& map();

  // Whether `kind` names one of the eight kinds.
  static bool isValid(std::int64_t kind) { return kind >= 0 && kind <= 7; }
};

} // namespace vesk::algorithm
