#pragma once

// The toolbox every graph engine owns: the distances between the frames of a sound, the
// engine's own random generators for its walk and its clustering, and the onset masking and
// spectral clustering that cut the frame graph apart.

#include "algorithm/distance/FrameDistances.hpp"
#include "algorithm/learning/KMeans.hpp"
#include "algorithm/parallel/AnalysisProgress.hpp"
#include "algorithm/spectral/MedianFilter.hpp"
#include "algorithm/spectral/PeakDetection.hpp"
#include "core/VeskTensor.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace vesk::algorithm {

class MeshRoamUtils {
public:
  using Generator = KMeans::Generator;

  // Seeds the generators with one 32-bit value from the operating system's random device
  // ("/dev/urandom" on Linux), so every new engine walks and clusters differently.
  MeshRoamUtils();
  // Seeds the generators with `seed`, for a reproducible walk and clustering.
  explicit MeshRoamUtils(std::uint32_t seed);

  // Restarts both generators from `seed`.
  void seed(std::uint32_t seed);

  // A uniform real in [0, 1) from two successive 32-bit generator outputs x1, x2:
  // (x1 + x2 * 2^32) * 2^-64. Allocates nothing; safe on the audio thread.
  double drawUniform() {
    const auto x1 = static_cast<std::uint32_t>(mGenerator());
    const auto x2 = static_cast<std::uint32_t>(mGenerator());
    return uniformFromOutputs(x1, x2, mDistribution.lower, mDistribution.upper);
  }

  // The mapping drawUniform applies to two generator outputs, scaled to [lower, upper).
  // In doubles the largest outputs round up to exactly `upper`; such a draw becomes the
  // largest double below `upper` (1 - 2^-53 for [0, 1)), so callers that scale a draw
  // to pick a list position never step past the end. Every other draw is unchanged.
  static double uniformFromOutputs(std::uint32_t x1, std::uint32_t x2, double lower = 0.0,
                                   double upper = 1.0);

  // One 32-bit value from the operating system's random device.
  static std::uint32_t randomDeviceSeed();

  // The threshold that gives a typical frame a handful of neighbours: the median over the
  // frames f of [first, end) of the distance from f to its kAutoThresholdRank-th nearest
  // frame g of [first, end) with |g - f| >= minApart (the mean of the middle two for an even
  // count). Frames with fewer such frames are left out; not a number when every frame is.
  // One pass over the stored distances, spread over `threads` threads (0: every core), with
  // storage for one value per frame.
  static constexpr Index kAutoThresholdRank = 5;
  static double automaticThreshold(const FrameDistances& distances, Index minApart, Index first,
                                   Index end, Index threads = 0);

  // The frames around every onset of a novelty curve (one value per frame step), out of
  // `frames`. The curve is high-passed in place by a running median over 5 values (whose
  // history lives on in these utilities); every peak above 0.1 at position p marks frames
  // max(0, p - radius) .. min(p + radius + 1, frames - 1) - 1 (so the last frame never).
  std::vector<bool> onsetFrames(Eigen::Ref<Eigen::ArrayXd> novelty, Index frames, Index radius);

  // Clears the connections of the onset frames of a novelty curve (onsetFrames over the R
  // rows of the mask): their rows and columns of the mask are set to 0.
  void onsetDetection(Eigen::Ref<Eigen::ArrayXd> novelty, Eigen::Ref<Eigen::ArrayXXd> mask,
                      Index radius);

  // Called with the bytes a clustering will take once its affinity is counted, before any
  // of it is allocated; it may throw to stop the clustering.
  using ClusteringCheck = std::function<void(double bytes)>;

  // Cluster label of each of the F frames, from the spectral embedding of the affinity
  // 1 - distance of the pairs closer than 0.25 (kept sparse: its lower triangle in single
  // precision, built and multiplied on `threads` threads, 0 for every core the process may
  // use). nClusters 0 (or below) chooses the count from the largest gap between the
  // embedding's eigenvalues. Throws EigenSolverError when F is too small for the dimensions
  // asked for (F < 2 nDims + 3, nDims = nClusters, or min(F, 50) when choosing).
  VeskTensor<std::int64_t, 1> spectralClustering(const Eigen::Ref<const Eigen::ArrayXXd>& distances,
                                                 Index nClusters);
  // `progress` may stop it between its steps (AnalysisStopped).
  VeskTensor<std::int64_t, 1> spectralClustering(const FrameDistances& distances, Index nClusters,
                                                 const ClusteringCheck& check = {},
                                                 Index threads = 0,
                                                 const AnalysisProgress& progress = {});

  // Bytes spectralClustering holds at its peak for F frames and an affinity of
  // `lowerEntries` entries in its lower triangle (diagonal included): the affinity, the
  // embedding's working set and the k-means data.
  static double clusteringBytes(Index frames, double lowerEntries, Index nClusters);

  // k-means labels (k >= 1, at most 100 iterations) of the rows of `points`: the best of a
  // few trainings from means spread over the points (k-means++), drawn from the clustering
  // generator, by their within-cluster sum of squares; clusters of 1 to 9 points
  // are then merged into the cluster with the nearest mean. Label values are not
  // renumbered, so some may be missing.
  VeskTensor<std::int64_t, 1> kmeans(VeskTensorView<const double, 2> points, Index k);

  // How many clusters the last kmeans() (or spectralClustering()) that ran to the end found
  // empty; a client reports each as "Warning: empty cluster".
  Index emptyClusterCount() const { return mEmptyClusters; }

  // The eigenvalues of the embedding the last spectralClustering() clustered in, increasing.
  const Eigen::VectorXd& clusteringEigenvalues() const { return mEigenvalues; }

  // Trainings kmeans() keeps the best of, and its iterations per training.
  static constexpr Index kStarts = 4;
  static constexpr Index kMaxIterations = 100;
  // Clusters smaller than this (and not empty) are merged by kmeans().
  static constexpr Index kMinClusterSize = 10;
  // Frames closer than this are connected in the affinity graph of spectralClustering().
  static constexpr double kAffinityDistance = 0.25;
  // Embedding dimensions used when spectralClustering() chooses the cluster count.
  static constexpr Index kMaxAutoDimensions = 50;

  const MedianFilter& medianFilter() const { return mMedianFilter; }
  const KMeans& kmeansModel() const { return mKMeans; }

private:
  template <typename Distances>
  VeskTensor<std::int64_t, 1> clusterByAffinity(const Distances& distances, Index nClusters,
                                                const ClusteringCheck& check, Index threads,
                                                const AnalysisProgress& progress);

  struct UniformBounds {
    double lower = 0.0;
    double upper = 1.0;
  };

  // Every member is a plain value, so copies and moves of the utilities carry their complete
  // state: median history, k-means model and generators.
  MedianFilter mMedianFilter;
  PeakDetection mPeakDetection;
  KMeans mKMeans;
  Index mEmptyClusters = 0;
  Eigen::VectorXd mEigenvalues;
  // Only drawUniform() draws from mGenerator, so a seed gives the same walk whether or not
  // the engine clusters, and the same labels however far the walk has gone.
  Generator mGenerator;
  Generator mClusteringGenerator;
  UniformBounds mDistribution;
};

} // namespace vesk::algorithm
