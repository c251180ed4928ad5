#pragma once

// Cluster labels of points by k-means: the best of a few trainings from means spread over
// the points, small clusters then merged into their nearest neighbour.

#include "algorithm/learning/KMeans.hpp"
#include "core/VeskTensor.hpp"

#include <cstdint>

namespace vesk::algorithm {

class KMeansClustering {
public:
  using Generator = KMeans::Generator;

  // The trainings' generator is seeded with `seed` mixed, so that a seed shared with a walk's
  // draws (RandomDraws) gives a stream of its own.
  explicit KMeansClustering(std::uint32_t seed) : mGenerator(mixedSeed(seed)) {}
  void seed(std::uint32_t seed) { mGenerator.seed(mixedSeed(seed)); }

  // k-means labels (k >= 1, at most kMaxIterations iterations) of the rows of `points`: the
  // best of kStarts trainings from means spread over the points (k-means++) by their
  // within-cluster sum of squares; clusters of 1 to kMinClusterSize - 1 points are then
  // merged into the cluster with the nearest mean. Label values are not renumbered, so some
  // may be missing.
  VeskTensor<std::int64_t, 1> labels(VeskTensorView<const double, 2> points, Index k);

  // How many clusters the last labels() found empty; a client reports each as
  // "Warning: empty cluster".
  Index emptyClusterCount() const { return mEmptyClusters; }

  const KMeans& model() const { return mKMeans; }

  static constexpr Index kStarts = 4;
  static constexpr Index kMaxIterations = 100;
  static constexpr Index kMinClusterSize = 10;

private:
  static std::uint32_t mixedSeed(std::uint32_t seed) { return seed ^ 0x9E3779B9u; }

  // Plain values, so copies and moves carry the model and the generator.
  KMeans mKMeans;
  Index mEmptyClusters = 0;
  Generator mGenerator;
};

} // namespace vesk::algorithm
