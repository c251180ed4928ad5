#include "algorithm/distance/DistanceFuncs.hpp"

#include <algorithm>
#include <cmath>

namespace vesk::algorithm {

namespace {

using Array = Eigen::ArrayXd;
constexpr double kEps = DistanceFuncs::kEpsilon;

double jensenShannon(Array a, Array b) {
  a = a.max(kEps);
  b = b.max(kEps);
  a /= a.sum();
  b /= b.sum();
  Array m = 0.5 * a + 0.5 * b;
  Array logM = m.log();
  double j = ((a.log() - logM) * a).sum();
  double k = ((b.log() - logM) * b).sum();
  // For nearly equal distributions rounding can leave the divergence a few ulps below
  // zero; it is zero then, not a not-a-number distance.
  const double divergence = (j + k) * 0.5;
  return divergence < 0.0 ? 0.0 : std::sqrt(divergence);
}

// The kinds other than Jensen-Shannon, on any two arrays of doubles (copies or maps alike:
// the same expressions give the same values).
template <typename A>
double symmetricKL(const A& a, const A& b) {
  using Map = DistanceFuncs::PointMap;
  const Array logA = DistanceFuncs::flooredLogs(a);
  const Array logB = DistanceFuncs::flooredLogs(b);
  return DistanceFuncs::symmetricKLOfLogs(a, Map(logA.data(), logA.size()), b,
                                          Map(logB.data(), logB.size()));
}

template <typename A>
double cosine(const A& a, const A& b) {
  return 1.0 - (a * b).sum() / (std::sqrt(a.square().sum()) * std::sqrt(b.square().sum()));
}

template <typename A>
double manhattan(const A& a, const A& b) {
  return (a - b).abs().sum();
}
template <typename A>
double euclidean(const A& a, const A& b) {
  return std::sqrt((a - b).square().sum());
}
template <typename A>
double squaredEuclidean(const A& a, const A& b) {
  return (a - b).square().sum();
}
template <typename A>
double chebyshev(const A& a, const A& b) {
  return (a - b).abs().maxCoeff();
}
template <typename A>
double minAbsolute(const A& a, const A& b) {
  return (a - b).abs().minCoeff();
}

DistanceFuncs::Table makeTable() {
  using D = DistanceFuncs::Distance;
  DistanceFuncs::Table t;
  for (int kind = 0; kind <= 7; ++kind)
    if (static_cast<D>(kind) != D::JensenShannon) {
      const D d = static_cast<D>(kind);
      t[d] = [f = DistanceFuncs::pairFunction(d)](Array a, Array b) {
        return f(DistanceFuncs::PointMap(a.data(), a.size()),
                 DistanceFuncs::PointMap(b.data(), b.size()));
      };
    }
  t[D::JensenShannon] = jensenShannon;
  return t;
}

} // namespace

Eigen::ArrayXd DistanceFuncs::flooredLogs(const PointMap& a) {
  return a.max(kEps).log();
}

double DistanceFuncs::symmetricKLOfLogs(const PointMap& a, const PointMap& logA, const PointMap& b,
                                        const PointMap& logB) {
  return ((logA - logB) * a).sum() + ((logB - logA) * b).sum();
}

DistanceFuncs::PairFunction DistanceFuncs::pairFunction(Distance kind) {
  using D = Distance;
  switch (kind) {
  case D::Manhattan:
    return manhattan<PointMap>;
  case D::Euclidean:
    return euclidean<PointMap>;
  case D::SquaredEuclidean:
    return squaredEuclidean<PointMap>;
  case D::Chebyshev:
    return chebyshev<PointMap>;
  case D::MinAbsolute:
    return minAbsolute<PointMap>;
  case D::SymmetricKL:
    return symmetricKL<PointMap>;
  case D::Cosine:
    return cosine<PointMap>;
  case D::JensenShannon:
    break;
  }
  return nullptr;
}

// Never destroyed: an analysis thread may build it first and still use it while the
// process's exit handlers run, which would destroy it before any of them waits for the thread.
const DistanceFuncs::Table& DistanceFuncs::map() {
  static const Table& table = *new Table(makeTable());
  return table;
}

} // namespace vesk::algorithm
