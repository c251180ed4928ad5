#include "algorithm/engines/MeshRoamUtils.hpp"

#include "algorithm/graph/GraphComponents.hpp"
#include "algorithm/learning/DataSetIdSequence.hpp"
#include "algorithm/learning/SpectralEmbedding.hpp"
#include "algorithm/parallel/ParallelFor.hpp"

#include <Eigen/SparseCore>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::algorithm {

namespace {

// The clustering generator's seed is the walk's seed with its bits mixed, so that the two
// streams differ while one seed still fixes both.
std::uint32_t clusteringSeed(std::uint32_t seed) {
  return seed ^ 0x9E3779B9u;
}

} // namespace

MeshRoamUtils::MeshRoamUtils() : MeshRoamUtils(randomDeviceSeed()) {}

MeshRoamUtils::MeshRoamUtils(std::uint32_t seed)
    : mGenerator(seed), mClusteringGenerator(clusteringSeed(seed)) {
  mMedianFilter.init(5);
}

void MeshRoamUtils::seed(std::uint32_t seed) {
  mGenerator.seed(seed);
  mClusteringGenerator.seed(clusteringSeed(seed));
}

std::uint32_t MeshRoamUtils::randomDeviceSeed() {
#if defined(__linux__)
  std::random_device device("/dev/urandom");
#else
  std::random_device device; // the system's own source (rand_s on Windows)
#endif
  return static_cast<std::uint32_t>(device());
}

double MeshRoamUtils::uniformFromOutputs(std::uint32_t x1, std::uint32_t x2, double lower,
                                         double upper) {
  const double u = (static_cast<double>(x1) + static_cast<double>(x2) * 4294967296.0) * 0x1p-64;
  const double r = lower + (upper - lower) * u;
  return r < upper ? r : std::nextafter(upper, lower);
}

double MeshRoamUtils::automaticThreshold(const FrameDistances& distances, Index minApart,
                                         Index first, Index end, Index threads) {
  using Code = FrameDistances::Code;
  constexpr Index kRank = kAutoThresholdRank;
  first = std::max<Index>(first, 0);
  end = std::min(end, distances.rows());
  const Index count = std::max<Index>(end - first, 0);
  minApart = std::max<Index>(minApart, 1);
  // The kRank-th smallest code of each frame's column, or none. Codes order as the distances
  // they stand for, and the not-a-number code, the largest, never ranks.
  constexpr Code kNone = FrameDistances::kNotANumber;
  std::vector<Code> ranked(static_cast<std::size_t>(count), kNone);
  constexpr Index kColumnsPerItem = 64;
  const Index items = (count + kColumnsPerItem - 1) / kColumnsPerItem;
  if (threads <= 0) threads = availableCores();
  parallelFor(items, std::min(threads, std::max<Index>(items, 1)), [&](Index item) {
    const Index stop = std::min(first + (item + 1) * kColumnsPerItem, end);
    for (Index f = first + item * kColumnsPerItem; f < stop; ++f) {
      std::array<Code, static_cast<std::size_t>(kRank)> nearest;
      nearest.fill(kNone);
      const Code* column = distances.codes(f);
      auto scan = [&](Index begin, Index finish) {
        for (Index g = begin; g < finish; ++g) {
          const Code c = column[g];
          if (c >= nearest.back()) continue;
          std::size_t i = nearest.size() - 1;
          for (; i > 0 && nearest[i - 1] > c; --i)
            nearest[i] = nearest[i - 1];
          nearest[i] = c;
        }
      };
      scan(first, std::max(first, f - minApart + 1));
      scan(std::min(end, f + minApart), end);
      ranked[static_cast<std::size_t>(f - first)] = nearest.back();
    }
  });
  const auto kept = std::remove(ranked.begin(), ranked.end(), kNone);
  const auto n = static_cast<std::size_t>(kept - ranked.begin());
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  const auto upper = ranked.begin() + static_cast<std::ptrdiff_t>(n / 2);
  std::nth_element(ranked.begin(), upper, kept);
  double median = distances.decode(*upper);
  if (n % 2 == 0) {
    const Code lower = *std::max_element(ranked.begin(), upper);
    median = 0.5 * (median + distances.decode(lower));
  }
  return median;
}

std::vector<bool> MeshRoamUtils::onsetFrames(Eigen::Ref<Eigen::ArrayXd> novelty, Index frames,
                                             Index radius) {
  for (Index i = 0; i < novelty.size(); ++i) {
    const double x = novelty(i);
    novelty(i) = x - mMedianFilter.processSample(x);
  }

  const VeskTensorView<const double, 1> curve(novelty.data(), 0, novelty.size(), {novelty.size()},
                                              {novelty.innerStride()});
  const auto peaks = mPeakDetection.process(curve, 0, 0.1, false, false);

  std::vector<bool> onset(static_cast<std::size_t>(std::max<Index>(frames, 0)), false);
  for (const auto& peak : peaks) {
    const auto p = static_cast<Index>(peak.first);
    const Index s = std::max<Index>(0, p - radius);
    const Index e = std::min(p + radius + 1, frames - 1);
    for (Index i = s; i < e; ++i)
      onset[static_cast<std::size_t>(i)] = true;
  }
  return onset;
}

void MeshRoamUtils::onsetDetection(Eigen::Ref<Eigen::ArrayXd> novelty,
                                   Eigen::Ref<Eigen::ArrayXXd> mask, Index radius) {
  const std::vector<bool> onset = onsetFrames(novelty, mask.rows(), radius);
  for (Index i = 0; i < mask.rows(); ++i) {
    if (!onset[static_cast<std::size_t>(i)]) continue;
    mask.row(i).setZero();
    // A mask with fewer columns than rows is cleared as far as it reaches.
    if (i < mask.cols()) mask.col(i).setZero();
  }
}

VeskTensor<std::int64_t, 1>
MeshRoamUtils::spectralClustering(const Eigen::Ref<const Eigen::ArrayXXd>& distances,
                                  Index nClusters) {
  return clusterByAffinity(distances, nClusters, {}, 0, {});
}

VeskTensor<std::int64_t, 1> MeshRoamUtils::spectralClustering(const FrameDistances& distances,
                                                              Index nClusters,
                                                              const ClusteringCheck& check,
                                                              Index threads,
                                                              const AnalysisProgress& progress) {
  return clusterByAffinity(distances, nClusters, check, threads, progress);
}

namespace {

Index clusteringDimensions(Index frames, Index nClusters) {
  return nClusters > 0 ? nClusters : std::min(frames, MeshRoamUtils::kMaxAutoDimensions);
}

// The frames of the components of at least `minimum` frames, in order; none (standing for
// all) when that is every frame or fewer than `least`.
std::vector<Index> framesOfLargeComponents(GraphComponents& components, Index minimum,
                                           Index least) {
  const Index n = components.size();
  std::vector<Index> component;
  std::vector<Index> size(static_cast<std::size_t>(components.label(component)), 0);
  for (Index c : component)
    ++size[static_cast<std::size_t>(c)];
  std::vector<Index> kept;
  for (Index v = 0; v < n; ++v)
    if (size[static_cast<std::size_t>(component[static_cast<std::size_t>(v)])] >= minimum)
      kept.push_back(v);
  const auto m = static_cast<Index>(kept.size());
  if (m == n || m < least) return {};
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
      if (d < MeshRoamUtils::kAffinityDistance) visit(i, static_cast<float>(1.0 - d));
    }
  }

private:
  const Eigen::Ref<const Eigen::ArrayXXd>& mDistances;
};

// The same pairs and weights read from the stored codes without decoding them: codes order
// as their distances, so the pairs are the codes below the first code not closer than the
// limit, and each of those codes has its weight in a table. Most codes are not below it, so
// they are tested a run at a time.
class CodedAffinity {
public:
  explicit CodedAffinity(const FrameDistances& distances) : mDistances(distances) {
    for (Index code = 0; code <= FrameDistances::kLargest; ++code) {
      const double d = distances.decode(static_cast<FrameDistances::Code>(code));
      if (!(d < MeshRoamUtils::kAffinityDistance)) break;
      mWeights.push_back(static_cast<float>(1.0 - d));
    }
  }

  template <typename Visit>
  void forEachPair(Index j, const Visit& visit) const {
    constexpr Index kRun = 16;
    const FrameDistances::Code* codes = mDistances.codes(j);
    const Index rows = mDistances.rows();
    const auto limit = static_cast<std::int32_t>(mWeights.size());
    auto take = [&](Index begin, Index end) {
      for (Index i = begin; i < end; ++i)
        if (static_cast<std::int32_t>(codes[i]) < limit) visit(i, mWeights[codes[i]]);
    };
    Index i = j;
    for (; i + kRun <= rows; i += kRun) {
      bool any = false;
      for (Index k = 0; k < kRun; ++k)
        any |= static_cast<std::int32_t>(codes[i + k]) < limit;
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

double MeshRoamUtils::clusteringBytes(Index frames, double lowerEntries, Index nClusters) {
  const double F = static_cast<double>(frames);
  const Index nDims = clusteringDimensions(frames, nClusters);
  // The affinity; the normalised embedding, the k-means data set and the model of each
  // training with its best so far (points of up to nDims + 1 values, labels).
  const double affinity = lowerEntries * (sizeof(float) + sizeof(int)) + (F + 1) * sizeof(int);
  const double kmeans = F * (3.0 * static_cast<double>(nDims + 1) * sizeof(double) + 32.0);
  return affinity + SpectralEmbedding::workingBytes(frames, lowerEntries, nDims) + kmeans;
}

template <typename Distances>
VeskTensor<std::int64_t, 1>
MeshRoamUtils::clusterByAffinity(const Distances& distances, Index nClusters,
                                 const ClusteringCheck& check, Index threads,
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
  if (check) check(clusteringBytes(frames, entries, nClusters));
  if (entries > static_cast<double>(std::numeric_limits<int>::max()))
    throw std::length_error("spectral clustering: the affinity has more entries than it can index");

  // Frames of components too small to make a cluster of their own would otherwise take
  // eigenvalues 0 of their own, one each, ahead of everything that tells the rest apart: the
  // embedding is made of the larger components only (unless too few frames are left for
  // it), and the frames left out stay at the origin. Every pair of a kept frame lies in its
  // component, so its rows are kept too, renumbered.
  const std::vector<Index> embedded =
      framesOfLargeComponents(components, kMinClusterSize, SpectralEmbedding::minimumNodes(nDims));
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
  embedding.trainLower(std::move(affinity), nDims, cores, progress);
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
  return kmeans(X.view(), k);
}

VeskTensor<std::int64_t, 1> MeshRoamUtils::kmeans(VeskTensorView<const double, 2> points, Index k) {
  const Index n = points.rows();
  KMeans::DataSet set(points.cols());
  DataSetIdSequence ids("", 0, 0);
  for (Index i = 0; i < n; ++i)
    set.add(ids.next(), points.row(i));

  mKMeans.clear();
  mEmptyClusters =
      mKMeans.trainFromSpreadMeans(set, k, kMaxIterations, kStarts, mClusteringGenerator);

  const std::vector<std::int32_t>& assigned = mKMeans.assignments();
  VeskTensor<std::int64_t, 1> labels(n);
  for (Index i = 0; i < n; ++i)
    labels(i) = assigned[static_cast<std::size_t>(i)];

  const Index clusters = mKMeans.k();
  std::vector<Index> counts(static_cast<std::size_t>(clusters), 0);
  for (std::int32_t a : assigned)
    if (a >= 0 && a < clusters) ++counts[static_cast<std::size_t>(a)];

  RealMatrix meanDistances(clusters, clusters);
  const Eigen::MatrixXd& means = mKMeans.means();
  RealMatrix meanPoints(clusters, mKMeans.dims());
  meanPoints.asEigen() = means;
  mKMeans.getDistances(meanPoints.view(), meanDistances.view());

  for (Index c = 0; c < clusters; ++c) {
    const Index count = counts[static_cast<std::size_t>(c)];
    if (count < 1 || count >= kMinClusterSize) continue;
    Index nearest = -1;
    double best = std::numeric_limits<double>::infinity();
    for (Index o = 0; o < clusters; ++o) {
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
