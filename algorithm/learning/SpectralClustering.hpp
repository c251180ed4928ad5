#pragma once

// Cluster labels of the frames of a sound from the spectral embedding of their affinity
// graph, the frames closer than kAffinityDistance joined by 1 - distance.
//
//   SpectralClustering clustering(seed);
//   VeskTensor<std::int64_t, 1> labels = clustering.cluster(distances, nClusters);

#include "algorithm/distance/FrameDistances.hpp"
#include "algorithm/learning/KMeansClustering.hpp"
#include "algorithm/parallel/AnalysisProgress.hpp"
#include "core/VeskTensor.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <functional>
#include <span>

namespace vesk::algorithm {

class SpectralClustering {
public:
  // Seeds the k-means trainings (KMeansClustering).
  explicit SpectralClustering(std::uint32_t seed) : mKMeans(seed) {}
  void seed(std::uint32_t seed) { mKMeans.seed(seed); }

  // Called with the bytes a clustering will take once its affinity is counted, before any
  // of it is allocated, and an estimate of them for a source of another number of frames
  // (the same share of its pairs connected); it may throw to stop the clustering.
  using Check =
      std::function<void(double bytes, const std::function<double(Index frames)>& bytesAt)>;

  // Cluster label of each of the F frames, from the spectral embedding of the affinity
  // 1 - distance of the pairs closer than kAffinityDistance (kept sparse: its lower triangle
  // in single precision, built and multiplied on `threads` threads, 0 for every core the
  // process may use), labelled by k-means. nClusters 0 (or below) chooses the count from the
  // largest gap between the embedding's eigenvalues. Throws EigenSolverError when F is too
  // small for the dimensions asked for (F < 2 nDims + 3, nDims = nClusters, or
  // min(F, kMaxAutoDimensions) when choosing).
  VeskTensor<std::int64_t, 1> cluster(const Eigen::Ref<const Eigen::ArrayXXd>& distances,
                                      Index nClusters);
  // `progress` may stop it between its steps (AnalysisStopped).
  VeskTensor<std::int64_t, 1> cluster(const FrameDistances& distances, Index nClusters,
                                      const Check& check = {}, Index threads = 0,
                                      const AnalysisProgress& progress = {});

  // Bytes cluster() holds at its peak for F frames and an affinity of `lowerEntries` entries
  // in its lower triangle (diagonal included) whose embedded frames form components of
  // `componentSizes` frames: the affinity, the embedding's working set and the k-means data.
  static double bytes(Index frames, double lowerEntries, Index nClusters,
                      std::span<const Index> componentSizes);

  // How many clusters the last clustering that ran to the end found empty.
  Index emptyClusterCount() const { return mKMeans.emptyClusterCount(); }
  // The eigenvalues of the embedding the last clustering clustered in, increasing.
  const Eigen::VectorXd& eigenvalues() const { return mEigenvalues; }
  const KMeansClustering& kmeans() const { return mKMeans; }

  // Frames closer than this are connected in the affinity graph.
  static constexpr double kAffinityDistance = 0.25;
  // Embedding dimensions used when the cluster count is chosen.
  static constexpr Index kMaxAutoDimensions = 50;

private:
  template <typename Distances>
  VeskTensor<std::int64_t, 1> clusterByAffinity(const Distances& distances, Index nClusters,
                                                const Check& check, Index threads,
                                                const AnalysisProgress& progress);

  KMeansClustering mKMeans;
  Eigen::VectorXd mEigenvalues;
};

} // namespace vesk::algorithm
