/*
 * Turns frame magnitudes into distances, finds onset frames in a novelty curve, groups frames into
 * clusters and supplies the random numbers of a walk. Distances start from mel bands and take a
 * faster route for Jensen-Shannon. Clustering turns small distances into a sparse affinity, embeds
 * it spectrally, scales each frame's row to unit length, runs k-means and folds small clusters
 * into their neighbours. The walk and the clustering draw from separate generators fixed by one
 * seed, so clustering never shifts the walk's sequence.
 */
#include "algorithm/MeshRoamUtils.hpp"

#include "algorithm/DataSetIdSequence.hpp"
#include "algorithm/DistanceFuncs.hpp"
#include "algorithm/DistanceMatrix.hpp"
#include "algorithm/JensenShannonMatrix.hpp"
#include "algorithm/MelBands.hpp"
#include "algorithm/SpectralEmbedding.hpp"

#include <Eigen/SparseCore>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::algorithm {

namespace {

constexpr double kLowFreq = 20.0;
constexpr double kHighFreq = 5000.0;

// The clustering generator's seed is the walk's seed with its bits mixed, so that the two
// streams differ while one seed still fixes both.
std::uint32_t clusteringSeed(std::uint32_t seed) {
  // Exclusive or with a nonzero constant never returns the seed itself, and two different walk
  // seeds never give the same clustering seed.
  return seed ^ 0x9E3779B9u;
}

} // namespace

MeshRoamUtils::MeshRoamUtils() : MeshRoamUtils(randomDeviceSeed()) {}

MeshRoamUtils::MeshRoamUtils(std::uint32_t seed)
    : mGenerator(seed), mClusteringGenerator(clusteringSeed(seed)) {
  mMedianFilter.init(5);
}

// Both generators restart together; reseeding one alone would leave the clustering dependent on
// what ran before.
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
  // x2 supplies the high 32 bits and x1 the low ones: x1 = 0 with x2 = 2^31 gives 0.5.
  const double u = (static_cast<double>(x1) + static_cast<double>(x2) * 4294967296.0) * 0x1p-64;
  const double r = lower + (upper - lower) * u;
  return r < upper ? r : std::nextafter(upper, lower);
}

namespace {

void checkDistanceKind(Index distanceKind) {
  if (!DistanceFuncs::isValid(distanceKind))
    throw std::invalid_argument("computeDM: unknown distance kind " + std::to_string(distanceKind));
}

} // namespace

// computeDM and FrameAnalysis::of both get their filters here, so they describe frames by the same
// frequency range. The band count is checked before it reaches the MelBands constructor.
MelBands MeshRoamUtils::melBandsFor(Index nBands, Index nBins, double sampleRate, Index windowSize,
                                    Index fftSize) {
  if (nBands < 0)
    throw std::invalid_argument("computeDM: negative band count " + std::to_string(nBands));
  MelBands mel(nBands, fftSize);
  mel.init(kLowFreq, kHighFreq, nBands, nBins, sampleRate, windowSize);
  return mel;
}

Eigen::ArrayXXd MeshRoamUtils::computeDM(VeskTensorView<const double, 2> magnitudes, Index nBands,
                                         double sampleRate, Index windowSize, Index fftSize,
                                         Index distanceKind, Index threads) {
  // An unknown kind is refused before the costly band work starts.
  checkDistanceKind(distanceKind);
  const MelBands mel = melBandsFor(nBands, magnitudes.cols(), sampleRate, windowSize, fftSize);
  RealMatrix bands(magnitudes.rows(), nBands);
  mel.processFrames(magnitudes, bands.view(), true, false, false);

  if (static_cast<DistanceFuncs::Distance>(distanceKind) == DistanceFuncs::Distance::JensenShannon)
    return JensenShannonMatrix(bands.view(), threads);
  return DistanceMatrix(bands.asEigen(), distanceKind).array();
}

// Unlike computeDM, this takes bands already made and sets the diagonal to exactly 0, whatever
// rounding left there. Only the Jensen-Shannon route receives `threads` and `observer`; the other
// kinds run without reporting progress or being stopped through it.
FrameDistances MeshRoamUtils::frameDistances(VeskTensorView<const double, 2> bands,
                                             Index distanceKind, Index threads,
                                             const AnalysisObserver& observer) {
  checkDistanceKind(distanceKind);
  FrameDistances distances =
      static_cast<DistanceFuncs::Distance>(distanceKind) == DistanceFuncs::Distance::JensenShannon
          ? JensenShannonDistances(bands, threads, observer)
          : FrameDistances::fromArray(DistanceMatrix(bands.asEigen(), distanceKind).array());
  distances.zeroDiagonal();
  return distances;
}

// Overwrites the caller's novelty curve with what remains after subtracting its running median, so
// slow changes in level drop out and sudden rises stand clear for the peak detector. Pass a copy
// if the curve is needed afterwards.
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
    // The window reaches `radius` frames to either side: in a long sound, peak 10 with radius 2
    // marks frames 8 to 12. A peak at 1 starts at 0 rather than -1.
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
    // Clearing both the row and the column removes every pair the onset frame takes part in and
    // keeps a symmetric mask symmetric.
    mask.row(i).setZero();
    // A mask with fewer columns than rows is cleared as far as it reaches.
    if (i < mask.cols()) mask.col(i).setZero();
  }
}

VeskTensor<std::int64_t, 1>
MeshRoamUtils::spectralClustering(const Eigen::Ref<const Eigen::ArrayXXd>& distances,
                                  Index nClusters) {
  return clusterByAffinity(distances, nClusters);
}

VeskTensor<std::int64_t, 1> MeshRoamUtils::spectralClustering(const FrameDistances& distances,
                                                              Index nClusters) {
  return clusterByAffinity(distances, nClusters);
}

template <typename Distances>
VeskTensor<std::int64_t, 1> MeshRoamUtils::clusterByAffinity(const Distances& distances,
                                                             Index nClusters) {
  const Index frames = distances.rows();
  if (distances.cols() != frames)
    throw std::invalid_argument("spectral clustering needs a square distance matrix");
  // An nClusters of 0 or less asks for the cluster count to be chosen below; the embedding then
  // gets as many dimensions as there are frames, up to kMaxAutoDimensions.
  const Index nDims = nClusters > 0 ? nClusters : std::min(frames, kMaxAutoDimensions);

  // Column by column, rows ascending: the affinity is built straight into sparse storage.
  SpectralEmbedding::SparseMatrix affinity(frames, frames);
  {
    // Counting first lets the storage be reserved exactly. The filling loop must use the same test
    // as this one, or inserts would outgrow their columns and force costly reallocation. A
    // not-a-number distance fails the test and so gives no affinity.
    Eigen::VectorXi perColumn(frames);
    for (Index j = 0; j < frames; ++j) {
      perColumn(j) = 0;
      for (Index i = 0; i < frames; ++i)
        perColumn(j) += distances(i, j) < kAffinityDistance;
    }
    affinity.reserve(perColumn);
    for (Index j = 0; j < frames; ++j)
      for (Index i = 0; i < frames; ++i)
        if (distances(i, j) < kAffinityDistance) affinity.insert(i, j) = 1.0 - distances(i, j);
    affinity.makeCompressed();
  }

  SpectralEmbedding embedding;
  embedding.train(std::move(affinity), nDims);
  const Eigen::MatrixXd& vectors = embedding.embedding();
  const Eigen::MatrixXd& values = embedding.eigenvalues();
  const Index m = values.rows();

  Index k = nClusters;
  if (nClusters <= 0) {
    if (m < 4) {
      k = std::min<Index>(nDims, 2);
    } else {
      // Looks for the widest gap between neighbouring eigenvalues, the earliest one on a tie.
      // Values 0, 0.1, 0.7, 0.8 have gaps 0.1 and 0.6 at 0 and 1, so largest is 1 and k is 4, or
      // nDims if that is less. The gap before the last eigenvalue is not considered.
      Index largest = 0;
      for (Index i = 1; i <= m - 3; ++i)
        if (values(i + 1) - values(i) > values(largest + 1) - values(largest)) largest = i;
      k = std::min<Index>(nDims, 2 * largest + 2);
    }
  }

  // When the solver found fewer eigenvectors than clusters, cluster in what there is. A row
  // of norm 0 (a frame outside every component the kept eigenvectors cover) stays at the
  // origin instead of becoming NaN.
  const Index columns = std::min(k, vectors.cols());
  RealMatrix X(frames, columns);
  for (Index i = 0; i < frames; ++i) {
    const double norm = vectors.row(i).head(columns).norm();
    for (Index j = 0; j < columns; ++j)
      X(i, j) = norm > 0.0 ? vectors(i, j) / norm : 0.0;
  }
  return kmeans(X.view(), k);
}

// Clusters the rows of `points` and returns one label per row, in row order. Labels are not
// renumbered after small clusters are merged, so the numbers in use may have gaps.
VeskTensor<std::int64_t, 1> MeshRoamUtils::kmeans(VeskTensorView<const double, 2> points, Index k) {
  const Index n = points.rows();
  KMeans::DataSet set(points.cols());
  DataSetIdSequence ids("", 0, 0);
  for (Index i = 0; i < n; ++i)
    set.add(ids.next(), points.row(i));

  mKMeans.clear();
  mEmptyClusters = mKMeans.train(set, k, 100, mClusteringGenerator);

  const std::vector<std::int32_t>& assigned = mKMeans.assignments();
  VeskTensor<std::int64_t, 1> labels(n);
  for (Index i = 0; i < n; ++i)
    labels(i) = assigned[static_cast<std::size_t>(i)];

  const Index clusters = mKMeans.k();
  std::vector<Index> counts(static_cast<std::size_t>(clusters), 0);
  for (std::int32_t a : assigned)
    if (a >= 0 && a < clusters) ++counts[static_cast<std::size_t>(a)];

  // Distances are taken between the means as trained; they are not updated while clusters merge
  // below.
  RealMatrix meanDistances(clusters, clusters);
  const Eigen::MatrixXd& means = mKMeans.means();
  RealMatrix meanPoints(clusters, mKMeans.dims());
  meanPoints.asEigen() = means;
  mKMeans.getDistances(meanPoints.view(), meanDistances.view());

  for (Index c = 0; c < clusters; ++c) {
    const Index count = counts[static_cast<std::size_t>(c)];
    // An empty cluster has no labels to move, and one of at least kMinClusterSize points stands on
    // its own.
    if (count < 1 || count >= kMinClusterSize) continue;
    Index nearest = -1;
    double best = std::numeric_limits<double>::infinity();
    for (Index o = 0; o < clusters; ++o) {
      // A cluster is at distance 0 from itself, so without the first test it would always be its
      // own nearest.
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
