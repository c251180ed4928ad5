/*
 * Groups points into clusters by computing means from labels and labels from means in turn, until
 * the labels stand still or the passes run out. train begins from random labels, or from means
 * already held if they have the data's length; seedSpreadMeans provides such means, and
 * trainFromSpreadMeans repeats seeding and training and keeps the run with the smallest sum of
 * squared distances. The steps share mMeans, mAssignments and mEmpty: computeMeans reads the
 * labels and writes means and empty marks, while assignClusters reads the means and returns new
 * labels for train to store.
 */
#include "algorithm/learning/KMeans.hpp"

#include "algorithm/distance/DistanceFuncs.hpp"
#include "algorithm/distance/DistanceMatrix.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <vector>

namespace vesk::algorithm {

// Maps r in [0, 2^31) to u in [0, 1] and rounds u * (k - 1): r = 2^30 with k = 5 gives u = 0.5 and
// label 2. Rounding gives the two end labels half the share of the inner ones when k is above 2.
std::int32_t KMeans::initialLabel(int r, Index k) {
  const float rf = static_cast<float>(r);
  const float u = ((rf + rf) * 0x1p-31f - 1.0f) * 0.5f + 0.5f;
  const auto label = static_cast<std::int32_t>(std::roundf(u * static_cast<float>(k - 1)));
  // Only an r beyond 2^31 - 1 could step outside; keep the label valid anyway.
  return std::clamp<std::int32_t>(label, 0, static_cast<std::int32_t>(k - 1));
}

// k counts only for a cold start; a warm one keeps mK and the means it has.
Index KMeans::train(const DataSet& dataset, Index k, Index maxIter, Generator& generator) {
  const auto X = dataset.data().view();
  const Index n = dataset.size();

  // A warm start needs means of the data's length; otherwise start cold.
  if (!mTrained || dataset.dims() != mDims || mK < 1) {
    if (k < 1) throw std::invalid_argument("k-means needs at least one cluster");
    mK = k;
    mDims = dataset.dims();
    mMeans = Eigen::MatrixXd::Zero(mK, mDims);
    mEmpty.assign(static_cast<std::size_t>(mK), false);
    mAssignments.resize(static_cast<std::size_t>(n));
    for (Index i = 0; i < n; ++i)
      mAssignments[static_cast<std::size_t>(i)] =
          initialLabel(static_cast<int>(generator() >> 1), mK);
  } else {
    // The old labels may belong to other points, so new ones are taken from the held means before
    // computeMeans uses them.
    mAssignments = assignClusters(X);
  }

  Index emptyClusters = 0;
  for (Index iter = 0; iter < maxIter; ++iter) {
    if (computeMeans(X)) ++emptyClusters;
    std::vector<std::int32_t> next = assignClusters(X);
    if (n == 0) break;
    std::int64_t changed = 0;
    for (std::size_t i = 0; i < next.size(); ++i)
      changed += std::abs(static_cast<std::int64_t>(next[i]) - mAssignments[i]);
    // The sum is of label differences, not of moved points (a move from 1 to 4 adds 3), but only
    // zero matters: the same labels would give the same means again.
    if (changed < 1) break;
    mAssignments = std::move(next);
  }
  mTrained = true;
  return emptyClusters;
}

namespace {

// A uniform real in [0, 1) from two 32-bit generator outputs (53 random bits).
double uniform(KMeans::Generator& generator) {
  // The two parts fill the 53 bits a double holds exactly, so the result stays below 1.
  const auto high = static_cast<std::uint64_t>(generator() >> 5); // 27 bits
  const auto low = static_cast<std::uint64_t>(generator() >> 6);  // 26 bits
  return static_cast<double>((high << 26) | low) * 0x1p-53;
}

double squaredDistance(VeskTensorView<const double, 1> point, const Eigen::MatrixXd& means,
                       Index c) {
  double sum = 0.0;
  for (Index j = 0; j < point.size(); ++j) {
    const double d = point(j) - means(c, j);
    sum += d * d;
  }
  return sum;
}

} // namespace

// Draws the first mean uniformly from the points and each further one with a chance proportional
// to its squared distance from the nearest mean so far.
void KMeans::seedSpreadMeans(const DataSet& dataset, Index k, Generator& generator) {
  if (k < 1) throw std::invalid_argument("k-means needs at least one cluster");
  const auto X = dataset.data().view();
  const Index n = dataset.size();
  mK = k;
  mDims = dataset.dims();
  mMeans = Eigen::MatrixXd::Zero(mK, mDims);
  mEmpty.assign(static_cast<std::size_t>(mK), false);
  mAssignments.clear();
  // Lets a following train on data of this length take its warm branch, which assigns labels from
  // these means.
  mTrained = true;
  if (n == 0) return;

  // nearest[i]: squared distance from point i to the nearest mean chosen so far.
  std::vector<double> nearest(static_cast<std::size_t>(n), std::numeric_limits<double>::infinity());
  auto choose = [&](Index c, Index point) {
    for (Index j = 0; j < mDims; ++j)
      mMeans(c, j) = X(point, j);
    for (Index i = 0; i < n; ++i) {
      const double d = squaredDistance(X.row(i), mMeans, c);
      // The chosen point's own distance drops to 0, so it is not drawn by weight again. A NaN
      // distance fails the comparison and leaves the entry infinite, which the draw skips.
      if (d < nearest[static_cast<std::size_t>(i)]) nearest[static_cast<std::size_t>(i)] = d;
    }
  };
  auto uniformPoint = [&] {
    return std::min<Index>(static_cast<Index>(uniform(generator) * static_cast<double>(n)), n - 1);
  };

  choose(0, uniformPoint());
  for (Index c = 1; c < mK; ++c) {
    double total = 0.0;
    for (double d : nearest)
      if (std::isfinite(d)) total += d;
    Index point = -1;
    if (total > 0.0) {
      // With squared distances 0, 1 and 3 the total is 4: a target below 1 picks the second point,
      // one from 1 up the third, so their chances are 1/4 and 3/4.
      const double target = uniform(generator) * total;
      double sum = 0.0;
      for (Index i = 0; i < n && point < 0; ++i) {
        const double d = nearest[static_cast<std::size_t>(i)];
        if (!std::isfinite(d) || d <= 0.0) continue;
        sum += d;
        if (sum > target) point = i;
      }
      // Rounding can leave the target at the very end: take the last point with weight.
      for (Index i = n - 1; point < 0 && i >= 0; --i)
        if (std::isfinite(nearest[static_cast<std::size_t>(i)]) &&
            nearest[static_cast<std::size_t>(i)] > 0.0)
          point = i;
    }
    // Without any weight left, as when there are more clusters than distinct points, a uniform
    // draw repeats a point.
    choose(c, point >= 0 ? point : uniformPoint());
  }
}

Index KMeans::trainFromSpreadMeans(const DataSet& dataset, Index k, Index maxIter, Index starts,
                                   Generator& generator) {
  const auto X = dataset.data().view();
  Index bestEmpty = 0;
  double bestSum = std::numeric_limits<double>::infinity();
  // The starts differ because they draw on from one generator. The first run is kept whatever its
  // sum, and of equal sums the earlier run stays.
  for (Index s = 0; s < std::max<Index>(starts, 1); ++s) {
    KMeans run;
    run.seedSpreadMeans(dataset, k, generator);
    const Index empty = run.train(dataset, k, maxIter, generator);
    const double sum = run.withinClusterSum(X);
    if (s == 0 || sum < bestSum) {
      bestSum = sum;
      bestEmpty = empty;
      *this = std::move(run);
    }
  }
  return bestEmpty;
}

// Uses the stored labels without assigning anew, so the points have to be the trained ones in the
// same order.
double KMeans::withinClusterSum(VeskTensorView<const double, 2> points) const {
  double sum = 0.0;
  const Index n = std::min<Index>(points.rows(), static_cast<Index>(mAssignments.size()));
  for (Index i = 0; i < n; ++i) {
    const std::int32_t c = mAssignments[static_cast<std::size_t>(i)];
    if (c < 0 || c >= mK) continue;
    const double d = squaredDistance(points.row(i), mMeans, c);
    if (std::isfinite(d)) sum += d;
  }
  return sum;
}

// Returns the distance itself, not its square. Equal distances go to the lower cluster, and a
// point with a NaN coordinate gets cluster 0 at infinite distance, since no comparison succeeds.
std::pair<Index, double> KMeans::assignPoint(VeskTensorView<const double, 1> point) const {
  if (point.size() != mDims) {
    throw std::invalid_argument("k-means point of length " + std::to_string(point.size()) +
                                ", expected " + std::to_string(mDims));
  }
  if (mK < 1) return {-1, std::numeric_limits<double>::infinity()};
  Index best = 0;
  double bestDistance = std::numeric_limits<double>::infinity();
  for (Index c = 0; c < mK; ++c) {
    double sum = 0.0;
    for (Index j = 0; j < mDims; ++j) {
      const double d = point(j) - mMeans(c, j);
      sum += d * d;
    }
    const double distance = std::sqrt(sum);
    if (distance < bestDistance) {
      best = c;
      bestDistance = distance;
    }
  }
  return {best, bestDistance};
}

std::vector<std::int32_t> KMeans::assignClusters(VeskTensorView<const double, 2> points) const {
  std::vector<std::int32_t> labels(static_cast<std::size_t>(points.rows()));
  for (Index i = 0; i < points.rows(); ++i)
    labels[static_cast<std::size_t>(i)] =
        static_cast<std::int32_t>(assignPoint(points.row(i)).first);
  return labels;
}

// Returns true at the first cluster newly found without points; the clusters after it keep their
// former means in this call. A cluster once marked empty is passed over in later calls, its mean
// unchanged, until the marks are reset.
bool KMeans::computeMeans(VeskTensorView<const double, 2> points) {
  if (points.cols() != mDims) {
    throw std::invalid_argument("k-means points of length " + std::to_string(points.cols()) +
                                ", expected " + std::to_string(mDims));
  }
  const Index n = std::min<Index>(points.rows(), static_cast<Index>(mAssignments.size()));
  Eigen::RowVectorXd sum(mDims);
  for (Index c = 0; c < mK; ++c) {
    if (mEmpty[static_cast<std::size_t>(c)]) continue;
    sum.setZero();
    Index count = 0;
    for (Index i = 0; i < n; ++i) {
      if (mAssignments[static_cast<std::size_t>(i)] != c) continue;
      for (Index j = 0; j < mDims; ++j)
        sum(j) += points(i, j);
      ++count;
    }
    if (count == 0) {
      mEmpty[static_cast<std::size_t>(c)] = true;
      return true;
    }
    mMeans.row(c) = sum / static_cast<double>(count);
  }
  return false;
}

void KMeans::getDistances(VeskTensorView<const double, 2> points,
                          VeskTensorView<double, 2> out) const {
  // Fills just the part that out, the points and the clusters have in common; other entries of out
  // are left as they were. The values are squared, unlike those of assignPoint.
  const Index rows = std::min(out.rows(), points.rows());
  const Index cols = std::min(out.cols(), mK);
  if (rows == 0 || cols == 0) return;
  const Eigen::ArrayXXd a = points(Slice(0, rows), Slice(0)).asEigen().array();
  const Eigen::ArrayXXd b = mMeans.topRows(cols).array();
  const Eigen::MatrixXd d =
      DistanceMatrix(a, b, static_cast<Index>(DistanceFuncs::Distance::SquaredEuclidean));
  for (Index i = 0; i < rows; ++i)
    for (Index c = 0; c < cols; ++c)
      out(i, c) = d(i, c);
}

void KMeans::clear() {
  mMeans.setZero();
  std::fill(mAssignments.begin(), mAssignments.end(), 0);
  // The next train starts cold and sets the cluster count, length and empty marks, which are left
  // standing here.
  mTrained = false;
}

} // namespace vesk::algorithm
