#pragma once

#include "algorithm/learning/VeskDataSet.hpp"
#include "core/VeskTensor.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace vesk::algorithm {

// Lloyd's k-means over the points of a data set. A cold training starts from labels drawn
// from the caller's generator; a trained model trains on from its means (warm start).
// trainFromSpreadMeans starts from means spread over the points instead (k-means++), which
// keeps distinct groups of points apart where a random partition, whose means all lie near
// the overall mean, lets most clusters collapse.
class KMeans {
public:
  using DataSet = VeskDataSet<std::string, double, 1>;
  using Generator = std::mt19937;

  // Fills means and assignments: at most maxIter rounds of (means, assignment), stopping
  // early when no label changes. k >= 1 (ignored on a warm start). A cold start labels
  // point i with initialLabel(generator() >> 1, k), one draw per point in order; a warm
  // start draws nothing. Returns how many clusters were found empty (and frozen) during
  // this training, each one worth an "empty cluster" warning to the caller. Throws
  // std::invalid_argument for k < 1 on a cold start.
  Index train(const DataSet& dataset, Index k, Index maxIter, Generator& generator);

  // The best of `starts` trainings (by withinClusterSum), each warm-started from means
  // spread over the points by seedSpreadMeans, all drawing from `generator`. Returns how
  // many clusters the kept training found empty. Throws std::invalid_argument for k < 1.
  Index trainFromSpreadMeans(const DataSet& dataset, Index k, Index maxIter, Index starts,
                             Generator& generator);

  // k-means++ seeding: the first mean a point drawn uniformly, each further one a point drawn
  // with probability proportional to its squared distance to the nearest mean so far (a
  // point drawn uniformly again once every point coincides with a mean). Leaves the model
  // trained on those means, with no assignments, so that train() starts warm from them.
  void seedSpreadMeans(const DataSet& dataset, Index k, Generator& generator);

  // Sum over the points of the squared distance to the mean of their assigned cluster
  // (points without a finite distance left out).
  double withinClusterSum(VeskTensorView<const double, 2> points) const;

  // (nearest cluster, Euclidean distance to its mean). Ties go to the lower index. A point
  // with no finite distance to any mean (NaN coordinates, say) gets cluster 0 at +infinity;
  // a model without clusters answers (-1, +infinity). Throws std::invalid_argument when
  // the point's length differs from dims.
  std::pair<Index, double> assignPoint(VeskTensorView<const double, 1> point) const;

  // assignPoint for every row of `points` (n x dims).
  std::vector<std::int32_t> assignClusters(VeskTensorView<const double, 2> points) const;

  // Recomputes the means from the current assignments. The first cluster found without
  // points has its mean frozen from then on (see emptyFlags), and the pass ends there;
  // returns whether that happened.
  bool computeMeans(VeskTensorView<const double, 2> points);

  // out(i, c) = squared Euclidean distance from point i to mean c, over the overlap of
  // out's shape with n x k.
  void getDistances(VeskTensorView<const double, 2> points, VeskTensorView<double, 2> out) const;

  // Back to untrained: means and assignments zeroed, so the next training starts cold.
  void clear();

  Index k() const { return mK; }
  Index dims() const { return mDims; }
  bool trained() const { return mTrained; }
  const Eigen::MatrixXd& means() const { return mMeans; }
  const std::vector<bool>& emptyFlags() const { return mEmpty; }
  const std::vector<std::int32_t>& assignments() const { return mAssignments; }

  // The initial label that a 31-bit value r (0 to 2^31 - 1, the range of the C library's
  // rand()) gives among k clusters, computed in single precision:
  // roundf((((r + r) * 2^-31 - 1) * 0.5 + 0.5) * (k - 1)).
  static std::int32_t initialLabel(int r, Index k);

private:
  Index mK = 0;
  Index mDims = 0;
  Eigen::MatrixXd mMeans;
  std::vector<bool> mEmpty;
  std::vector<std::int32_t> mAssignments;
  bool mTrained = false;
};

} // namespace vesk::algorithm
