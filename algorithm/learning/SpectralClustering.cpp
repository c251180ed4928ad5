#include "algorithm/learning/SpectralClustering.hpp"

#include "algorithm/graph/GraphComponents.hpp"
#include "algorithm/learning/SpectralEmbedding.hpp"
#include "algorithm/parallel/ParallelFor.hpp"

#include <Eigen/SparseCore>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <vector>

namespace vesk::algorithm {

VeskTensor<std::int64_t, 1>
SpectralClustering::cluster(const Eigen::Ref<const Eigen::ArrayXXd>& distances, Index nClusters) {
  return clusterByAffinity(distances, nClusters, {}, 0, {});
}

VeskTensor<std::int64_t, 1> SpectralClustering::cluster(const FrameDistances& distances,
                                                        Index nClusters, const Check& check,
                                                        Index threads,
                                                        const AnalysisProgress& progress) {
  return clusterByAffinity(distances, nClusters, check, threads, progress);
}

namespace {

Index clusteringDimensions(Index frames, Index nClusters) {
  return nClusters > 0 ? nClusters : std::min(frames, SpectralClustering::kMaxAutoDimensions);
}

// The frames the embedding is made of: those of the components of at least `minimum` frames,
// in order (none, standing for all, when that is every frame or fewer than `least`), and the
// sizes of the components they form.
struct EmbeddedFrames {
  std::vector<Index> frames;
  std::vector<Index> componentSizes;
};

EmbeddedFrames framesOfLargeComponents(GraphComponents& components, Index minimum, Index least) {
  const Index n = components.size();
  std::vector<Index> component;
  std::vector<Index> size(static_cast<std::size_t>(components.label(component)), 0);
  for (Index c : component)
    ++size[static_cast<std::size_t>(c)];
  EmbeddedFrames kept;
  for (Index v = 0; v < n; ++v)
    if (size[static_cast<std::size_t>(component[static_cast<std::size_t>(v)])] >= minimum)
      kept.frames.push_back(v);
  const auto m = static_cast<Index>(kept.frames.size());
  const bool all = m == n || m < least;
  for (Index c : size)
    if (all || c >= minimum) kept.componentSizes.push_back(c);
  if (all) kept.frames.clear();
  return kept;
}

// The pairs the affinity joins in column j of a distance matrix, rows j and below: those
// closer than kAffinityDistance, weighted 1 - distance.
class DecodedAffinity {
public:
  explicit DecodedAffinity(const Eigen::Ref<const Eigen::ArrayXXd>& distances)
      : mDistances(distances) {}

  // visit(row, weight) for each pair, rows ascending.
  template <typename Visit>
  void forEachPair(Index j, const Visit& visit) const {
    for (Index i = j; i < mDistances.rows(); ++i) {
      const double d = mDistances(i, j);
      if (d < SpectralClustering::kAffinityDistance) visit(i, static_cast<float>(1.0 - d));
    }
  }

private:
  const Eigen::Ref<const Eigen::ArrayXXd>& mDistances;
};

// The same pairs and weights read from the stored codes without decoding them: codes order
// as their distances, so the pairs are the codes below the first code not closer than the
// limit, and each of those codes has its weight in a table. Most codes are not below it, so
// they are tested a run at a time, as codes: a run of 32 compared in 16-bit lanes.
class CodedAffinity {
public:
  explicit CodedAffinity(const FrameDistances& distances) : mDistances(distances) {
    for (Index code = 0; code <= FrameDistances::kLargest; ++code) {
      const double d = distances.decode(static_cast<FrameDistances::Code>(code));
      if (!(d < SpectralClustering::kAffinityDistance)) break;
      mWeights.push_back(static_cast<float>(1.0 - d));
    }
  }

  template <typename Visit>
  void forEachPair(Index j, const Visit& visit) const {
    constexpr Index kRun = 32;
    const FrameDistances::Code* codes = mDistances.codes(j);
    const Index rows = mDistances.rows();
    // The table holds at most kLargest + 1 weights, so its length is a code too.
    const auto limit = static_cast<FrameDistances::Code>(mWeights.size());
    auto take = [&](Index begin, Index end) {
      for (Index i = begin; i < end; ++i)
        if (codes[i] < limit) visit(i, mWeights[codes[i]]);
    };
    Index i = j;
    for (; i + kRun <= rows; i += kRun) {
      int any = 0;
      for (Index k = 0; k < kRun; ++k)
        any |= codes[i + k] < limit;
      if (any) take(i, i + kRun);
    }
    take(i, rows);
  }

private:
  const FrameDistances& mDistances;
  std::vector<float> mWeights; // by code
};

DecodedAffinity affinityOf(const Eigen::Ref<const Eigen::ArrayXXd>& distances) {
  return DecodedAffinity(distances);
}
CodedAffinity affinityOf(const FrameDistances& distances) {
  return CodedAffinity(distances);
}

} // namespace

double SpectralClustering::bytes(Index frames, double lowerEntries, Index nClusters,
                                 std::span<const Index> componentSizes) {
  const double F = static_cast<double>(frames);
  const Index nDims = clusteringDimensions(frames, nClusters);
  // The affinity with the embedding's working set; then, the affinity freed, the embedding,
  // its normalised copy, the k-means data set and the model of each training with its best
  // so far (points of up to nDims + 1 values, labels).
  const double affinity = lowerEntries * (sizeof(float) + sizeof(int)) + (F + 1) * sizeof(int);
  const double embedding =
      affinity + SpectralEmbedding::workingBytes(frames, lowerEntries, nDims, componentSizes);
  const double kmeans = F * (4.0 * static_cast<double>(nDims + 1) * sizeof(double) + 32.0);
  return std::max(embedding, kmeans);
}

template <typename Distances>
VeskTensor<std::int64_t, 1>
SpectralClustering::clusterByAffinity(const Distances& distances, Index nClusters,
                                      const Check& check, Index threads,
                                      const AnalysisProgress& progress) {
  const Index frames = distances.rows();
  if (distances.cols() != frames)
    throw std::invalid_argument("spectral clustering needs a square distance matrix");
  const Index nDims = clusteringDimensions(frames, nClusters);
  const Index cores = threads > 0 ? threads : availableCores();

  // The affinity's lower triangle, column by column, rows ascending: one pass counts the
  // entries of every column and joins the frames they connect, so that the memory is known
  // before it is taken, and a second fills them in place. Columns go out in blocks, the
  // longest (first) ones first.
  const auto pairs = affinityOf(distances);
  GraphComponents components(frames);
  std::vector<int> perColumn(static_cast<std::size_t>(frames), 0);
  progress.stopIfAsked();
  parallelForRuns(frames, cores, [&](Index j) {
    int count = 0;
    pairs.forEachPair(j, [&](Index i, float) {
      ++count;
      if (i != j) components.join(i, j);
    });
    perColumn[static_cast<std::size_t>(j)] = count;
  });
  double entries = 0.0;
  for (int c : perColumn)
    entries += c;

  // Frames of components too small to make a cluster of their own would otherwise take
  // eigenvalues 0 of their own, one each, ahead of everything that tells the rest apart: the
  // embedding is made of the larger components only (unless too few frames are left for
  // it), and the frames left out stay at the origin. Every pair of a kept frame lies in its
  // component, so its rows are kept too, renumbered.
  const EmbeddedFrames kept = framesOfLargeComponents(components, KMeansClustering::kMinClusterSize,
                                                      SpectralEmbedding::minimumNodes(nDims));
  const std::vector<Index>& embedded = kept.frames;
  if (check) {
    const auto bytesAt = [&](Index n) {
      const double scale = static_cast<double>(n) / static_cast<double>(frames);
      std::vector<Index> sizes;
      for (const Index size : kept.componentSizes)
        sizes.push_back(static_cast<Index>(std::lround(static_cast<double>(size) * scale)));
      return bytes(
          n, entries * scale * (static_cast<double>(n) + 1.0) / (static_cast<double>(frames) + 1.0),
          nClusters, sizes);
    };
    check(bytes(frames, entries, nClusters, kept.componentSizes), bytesAt);
  }
  if (entries > static_cast<double>(std::numeric_limits<int>::max()))
    throw std::length_error("spectral clustering: the affinity has more entries than it can index");
  const Index nodes = embedded.empty() ? frames : static_cast<Index>(embedded.size());
  auto frameOf = [&](Index node) {
    return embedded.empty() ? node : embedded[static_cast<std::size_t>(node)];
  };
  std::vector<int> nodeOf;
  if (!embedded.empty()) {
    nodeOf.assign(static_cast<std::size_t>(frames), -1);
    for (Index c = 0; c < nodes; ++c)
      nodeOf[static_cast<std::size_t>(embedded[static_cast<std::size_t>(c)])] = static_cast<int>(c);
  }

  SpectralEmbedding::LowerMatrix affinity(nodes, nodes);
  int* outer = affinity.outerIndexPtr();
  outer[0] = 0;
  for (Index c = 0; c < nodes; ++c)
    outer[c + 1] = outer[c] + perColumn[static_cast<std::size_t>(frameOf(c))];
  affinity.resizeNonZeros(outer[nodes]);
  int* inner = affinity.innerIndexPtr();
  float* weights = affinity.valuePtr();
  progress.stopIfAsked();
  parallelForRuns(nodes, cores, [&](Index c) {
    Index at = outer[c];
    pairs.forEachPair(frameOf(c), [&](Index i, float weight) {
      inner[at] = nodeOf.empty() ? static_cast<int>(i) : nodeOf[static_cast<std::size_t>(i)];
      weights[at] = weight;
      ++at;
    });
  });

  SpectralEmbedding embedding;
  embedding.trainLower(affinity, nDims, cores, progress);
  SpectralEmbedding::LowerMatrix().swap(affinity); // the Laplacian is no longer needed
  const Eigen::MatrixXd& vectors = embedding.embedding();
  const Eigen::MatrixXd& values = embedding.eigenvalues();
  const Index m = values.rows();
  mEigenvalues = values.col(0);

  Index k = nClusters;
  if (nClusters <= 0) {
    if (m < 4) {
      k = std::min<Index>(nDims, 2);
    } else {
      Index largest = 0;
      for (Index i = 1; i <= m - 3; ++i)
        if (values(i + 1) - values(i) > values(largest + 1) - values(largest)) largest = i;
      k = std::min<Index>(nDims, 2 * largest + 2);
    }
  }

  // When the solver found fewer eigenvectors than clusters, cluster in what there is. A row
  // of norm 0 (a frame outside every component the kept eigenvectors cover) stays at the
  // origin instead of becoming NaN.
  const Index columns = std::min<Index>(k, vectors.cols());
  RealMatrix X(frames, columns);
  X.fill(0.0);
  for (Index r = 0; r < vectors.rows(); ++r) {
    const Index i = embedded.empty() ? r : embedded[static_cast<std::size_t>(r)];
    const double norm = vectors.row(r).head(columns).norm();
    for (Index j = 0; j < columns; ++j)
      X(i, j) = norm > 0.0 ? vectors(r, j) / norm : 0.0;
  }
  return mKMeans.labels(X.view(), k);
}

} // namespace vesk::algorithm
