/*
 * Turns a set of points, one per row, into coded distances between every pair, under a measure
 * picked from a fixed table. Each table entry holds a function for one pair and, for some
 * measures, a function that builds the whole matrix. Where the matrix function is absent, the
 * points are copied into padded columns and the pair function runs twice per pair: once to find
 * the largest finite distance, once to encode against it. Both routes end by zeroing the diagonal.
 */
#include "algorithm/distance/DistanceFuncs.hpp"

#include "algorithm/distance/JensenShannonMatrix.hpp"
#include "algorithm/distance/PairColumns.hpp"
#include "algorithm/parallel/ParallelFor.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

namespace vesk::algorithm {

namespace {

using Array = Eigen::ArrayXd;
using Map = DistanceFuncs::PointMap;
using D = DistanceFuncs::Distance;
constexpr double kEps = DistanceFuncs::kEpsilon;

// Flooring comes before normalising, so a zero entry still has a finite logarithm and an all-zero
// point becomes uniform instead of dividing by zero. For (1, 0) against (0, 1) the mean is (0.5,
// 0.5), each half-sum is about ln 2, and the result is sqrt(0.693), about 0.83.
double jensenShannon(const Map& pointA, const Map& pointB) {
  Array a = pointA.max(kEps);
  Array b = pointB.max(kEps);
  a /= a.sum();
  b /= b.sum();
  Array m = 0.5 * a + 0.5 * b;
  Array logM = m.log();
  double j = ((a.log() - logM) * a).sum();
  double k = ((b.log() - logM) * b).sum();
  // For nearly equal distributions rounding can leave the divergence a few ulps below
  // zero; it is zero then, not a not-a-number distance.
  const double divergence = (j + k) * 0.5;
  // A not-a-number divergence fails this comparison and passes through the square root unchanged.
  return divergence < 0.0 ? 0.0 : std::sqrt(divergence);
}

// Symmetric Kullback-Leibler from the points and their floored logarithms, which a caller
// comparing many pairs takes once per point.
Array flooredLogs(const Map& a) {
  return a.max(kEps).log();
}

// The weights are the raw values, neither floored nor normalised; only the logarithms are floored.
// For (0.5, 0.5) against (0.25, 0.75) the sums add up to about 0.275.
double symmetricKLOfLogs(const Map& a, const Map& logA, const Map& b, const Map& logB) {
  return ((logA - logB) * a).sum() + ((logB - logA) * b).sum();
}

double symmetricKL(const Map& a, const Map& b) {
  const Array logA = flooredLogs(a);
  const Array logB = flooredLogs(b);
  return symmetricKLOfLogs(a, Map(logA.data(), logA.size()), b, Map(logB.data(), logB.size()));
}

// A point of all zeros gives 0 / 0, hence not a number; opposite directions give 2.
double cosine(const Map& a, const Map& b) {
  return 1.0 - (a * b).sum() / (std::sqrt(a.square().sum()) * std::sqrt(b.square().sum()));
}

double manhattan(const Map& a, const Map& b) {
  return (a - b).abs().sum();
}
double euclidean(const Map& a, const Map& b) {
  return std::sqrt((a - b).square().sum());
}
double squaredEuclidean(const Map& a, const Map& b) {
  return (a - b).square().sum();
}
double chebyshev(const Map& a, const Map& b) {
  return (a - b).abs().maxCoeff();
}
// One matching coordinate is enough for zero: (1, 5) and (4, 5) are at distance 0.
double minAbsolute(const Map& a, const Map& b) {
  return (a - b).abs().minCoeff();
}

// The points as columns, each starting on the alignment a vector of its own would have.
struct PaddedPoints {
  // Row counts are rounded up to a multiple of this, so 13 values take 16 rows. The extra rows are
  // never filled, and the maps stop at length to keep them out of every sum.
  static constexpr Index kPad = 8;
  explicit PaddedPoints(VeskTensorView<const double, 2> points)
      : length(points.cols()), columns((points.cols() + kPad - 1) / kPad * kPad, points.rows()) {
    for (Index f = 0; f < points.rows(); ++f)
      for (Index i = 0; i < length; ++i)
        columns(i, f) = points(f, i);
  }
  // Also serves other matrices with the same padded row count, such as the logarithms.
  Map operator()(const Eigen::ArrayXXd& m, Index f) const { return Map(m.col(f).data(), length); }
  Map operator()(Index f) const { return (*this)(columns, f); }

  Index length;
  Eigen::ArrayXXd columns;
};

// Two passes over the pairs: the largest finite distance, then the codes of a range that
// holds them all. `distance(i, j)` takes the later point first, as DistanceMatrix does.
template <typename Distance>
FrameDistances codedInTwoPasses(Index frames, Index threads, const AnalysisProgress& progress,
                                FrameDistances::Layout layout, const Distance& distance) {
  const Index useThreads = threads > 0 ? threads : std::min<Index>(availableCores(), frames);
  // One slot per column, so threads never write to the same element and the maximum needs no lock.
  std::vector<double> largest(static_cast<std::size_t>(frames), 0.0);
  forEachLowerColumn(frames, useThreads, progress.part(0.0, 0.5), [&](Index i) {
    double most = 0.0;
    for (Index j = i; j < frames; ++j) {
      const double d = distance(i, j);
      // Infinite and not-a-number distances are skipped, or one of them would spoil the range for
      // every pair.
      if (std::isfinite(d)) most = std::max(most, d);
    }
    largest[static_cast<std::size_t>(i)] = most;
  });
  double range = 0.0;
  for (double most : largest)
    range = std::max(range, most);
  // With no frames, identical points or no finite distance the maximum stays 0, and the codes
  // still need a positive range.
  if (!(range > 0.0)) range = 1.0;

  FrameDistances distances(frames, range, layout);
  // Distances are computed again rather than kept from the first pass, which stored just one
  // double per frame.
  forEachLowerColumn(frames, useThreads, progress.part(0.5, 1.0), [&](Index i) {
    FrameDistances::Code* column = distances.codes(i);
    for (Index j = i; j < frames; ++j)
      column[j] = distances.encode(distance(i, j));
  });
  // Column i has been written only from row i down, so this has to wait until the second pass is
  // complete.
  distances.mirror(useThreads);
  return distances;
}

// Symmetric Kullback-Leibler with its logarithms once per point rather than once per pair.
FrameDistances symmetricKLMatrix(VeskTensorView<const double, 2> points, Index threads,
                                 const AnalysisProgress& progress, FrameDistances::Layout layout) {
  const PaddedPoints padded(points);
  Eigen::ArrayXXd logs(padded.columns.rows(), points.rows());
  for (Index f = 0; f < points.rows(); ++f)
    Eigen::Map<Eigen::ArrayXd, Eigen::AlignedMax>(logs.col(f).data(), padded.length) =
        flooredLogs(padded(f));
  return codedInTwoPasses(points.rows(), threads, progress, layout, [&](Index i, Index j) {
    return symmetricKLOfLogs(padded(j), padded(logs, j), padded(i), padded(logs, i));
  });
}

FrameDistances jensenShannonMatrix(VeskTensorView<const double, 2> points, Index threads,
                                   const AnalysisProgress& progress,
                                   FrameDistances::Layout layout) {
  return JensenShannonDistances(points, threads, progress, layout);
}

} // namespace

// Entries must stand in the order of their enum values, because find uses the number as an index.
// The table is static, so the returned span stays valid.
std::span<const DistanceFuncs::Kind> DistanceFuncs::kinds() {
  static const Kind table[] = {
      {D::Manhattan, "manhattan", 0.0, manhattan, nullptr},
      {D::Euclidean, "euclidean", 0.0, euclidean, nullptr},
      {D::SquaredEuclidean, "squared euclidean", 0.0, squaredEuclidean, nullptr},
      {D::Chebyshev, "chebyshev", 0.0, chebyshev, nullptr},
      {D::MinAbsolute, "min absolute", 0.0, minAbsolute, nullptr},
      {D::SymmetricKL, "symmetric kullback-leibler", 0.0, symmetricKL, symmetricKLMatrix},
      {D::Cosine, "cosine", 0.0, cosine, nullptr},
      {D::JensenShannon, "jensen-shannon", kJensenShannonRange, jensenShannon, jensenShannonMatrix},
  };
  return table;
}

const DistanceFuncs::Kind* DistanceFuncs::find(std::int64_t number) {
  const auto all = kinds();
  if (number < 0 || number >= static_cast<std::int64_t>(all.size())) return nullptr;
  const Kind& kind = all[static_cast<std::size_t>(number)];
  // The id check turns an entry out of step with its number into null rather than the wrong
  // measure.
  return static_cast<std::int64_t>(kind.id) == number ? &kind : nullptr;
}

FrameDistances DistanceFuncs::distances(VeskTensorView<const double, 2> points, Distance id,
                                        const AnalysisProgress& progress, Index threads,
                                        FrameDistances::Layout layout) {
  const Kind& k = kind(id);
  if (k.matrix) {
    FrameDistances distances = k.matrix(points, threads, progress, layout);
    distances.zeroDiagonal();
    return distances;
  }
  const PaddedPoints padded(points);
  FrameDistances distances =
      codedInTwoPasses(points.rows(), threads, progress, layout,
                       [&](Index i, Index j) { return k.pair(padded(j), padded(i)); });
  // A point compared with itself need not give exactly 0: cosine can leave a rounding residue, or
  // not a number for a zero point.
  distances.zeroDiagonal();
  return distances;
}

} // namespace vesk::algorithm
