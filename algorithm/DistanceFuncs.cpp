#include "algorithm/DistanceFuncs.hpp"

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

double symmetricKL(Array a, Array b) {
  Array logA = a.max(kEps).log();
  Array logB = b.max(kEps).log();
  return ((logA - logB) * a).sum() + ((logB - logA) * b).sum();
}

double cosine(Array a, Array b) {
  return 1.0 - (a * b).sum() / (std::sqrt(a.square().sum()) * std::sqrt(b.square().sum()));
}

DistanceFuncs::Table makeTable() {
  using D = DistanceFuncs::Distance;
  DistanceFuncs::Table t;
  t[D::Manhattan] = [](Array a, Array b) { return (a - b).abs().sum(); };
  t[D::Euclidean] = [](Array a, Array b) { return std::sqrt((a - b).square().sum()); };
  t[D::SquaredEuclidean] = [](Array a, Array b) { return (a - b).square().sum(); };
  t[D::Chebyshev] = [](Array a, Array b) { return (a - b).abs().maxCoeff(); };
  t[D::MinAbsolute] = [](Array a, Array b) { return (a - b).abs().minCoeff(); };
  t[D::SymmetricKL] = symmetricKL;
  t[D::Cosine] = cosine;
  t[D::JensenShannon] = jensenShannon;
  return t;
}

} // namespace

// Never destroyed: an analysis thread may build it first and still use it while the
// process's exit handlers run, which would destroy it before any of them waits for the thread.
const DistanceFuncs::Table& DistanceFuncs::map() {
  static const Table& table = *new Table(makeTable());
  return table;
}

} // namespace vesk::algorithm
