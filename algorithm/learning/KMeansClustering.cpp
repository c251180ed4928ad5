/*
 * Labels the rows of a point matrix by copying them into a data set in row order, keeping the best
 * of several trainings, and then moving the points of undersized clusters to a neighbour.
 */
#include "algorithm/learning/KMeansClustering.hpp"

#include "algorithm/learning/DataSetIdSequence.hpp"

#include <cstddef>
#include <limits>
#include <vector>

namespace vesk::algorithm {

VeskTensor<std::int64_t, 1> KMeansClustering::labels(VeskTensorView<const double, 2> points,
                                                     Index k) {
  const Index n = points.rows();
  KMeans::DataSet set(points.cols());
  DataSetIdSequence ids("", 0, 0);
  for (Index i = 0; i < n; ++i)
    set.add(ids.next(), points.row(i));

  mKMeans.clear();
  mEmptyClusters = mKMeans.trainFromSpreadMeans(set, k, kMaxIterations, kStarts, mGenerator);

  const std::vector<std::int32_t>& assigned = mKMeans.assignments();
  VeskTensor<std::int64_t, 1> labels(n);
  for (Index i = 0; i < n; ++i)
    labels(i) = assigned[static_cast<std::size_t>(i)];

  const Index clusters = mKMeans.k();
  // Sizes as trained, not updated by the merges below: with sizes 3, 4 and 20, cluster 0 may join
  // 1, which still counts 4, so all 7 points move on together.
  std::vector<Index> counts(static_cast<std::size_t>(clusters), 0);
  for (std::int32_t a : assigned)
    if (a >= 0 && a < clusters) ++counts[static_cast<std::size_t>(a)];

  RealMatrix meanDistances(clusters, clusters);
  const Eigen::MatrixXd& means = mKMeans.means();
  RealMatrix meanPoints(clusters, mKMeans.dims());
  meanPoints.asEigen() = means;
  // The means serve as the points too, giving a k x k table; its distances are squared, which
  // leaves the nearest one the same.
  mKMeans.getDistances(meanPoints.view(), meanDistances.view());

  for (Index c = 0; c < clusters; ++c) {
    const Index count = counts[static_cast<std::size_t>(c)];
    if (count < 1 || count >= kMinClusterSize) continue;
    Index nearest = -1;
    double best = std::numeric_limits<double>::infinity();
    for (Index o = 0; o < clusters; ++o) {
      // Strict, so a tie keeps the lower index and a NaN distance is never chosen.
      if (o != c && meanDistances(c, o) < best) {
        best = meanDistances(c, o);
        nearest = o;
      }
    }
    if (nearest < 0) continue; // k = 1, or no comparable mean
    for (Index i = 0; i < n; ++i)
      if (labels(i) == c) labels(i) = nearest;
  }
  return labels;
}

} // namespace vesk::algorithm
