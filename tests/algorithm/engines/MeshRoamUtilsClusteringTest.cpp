// Onset masking and spectral clustering of MeshRoamUtils.

#include "algorithm/distance/JensenShannonMatrix.hpp"
#include "algorithm/engines/MeshRoamUtils.hpp"
#include "algorithm/graph/FrameAnalysis.hpp"
#include "algorithm/learning/SpectralEmbedding.hpp"
#include "algorithm/spectral/MelBands.hpp"
#include "algorithm/spectral/STFT.hpp"

#include "support/AllocationCounter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

namespace vesk::algorithm {
namespace {

constexpr std::uint32_t kSeed = 1234;

// Rows of `mask` that are entirely 0.
std::set<Index> clearedRows(const Eigen::ArrayXXd& mask) {
  std::set<Index> rows;
  for (Index i = 0; i < mask.rows(); ++i)
    if ((mask.row(i) == 0.0).all()) rows.insert(i);
  return rows;
}

std::set<Index> range(Index first, Index last) {
  std::set<Index> s;
  for (Index i = first; i <= last; ++i)
    s.insert(i);
  return s;
}

// Jensen-Shannon distances between the 40-band mel spectra of a sound's frames, with a zero
// diagonal.
Eigen::ArrayXXd soundDistances(const RealVector& sound, double sr, Index W, Index H, Index N) {
  STFT stft({W, H, N});
  const Index frames = stft.numFrames(sound.size());
  ComplexMatrix spectrum(frames, N / 2 + 1);
  stft.process(sound.view(), spectrum.view());
  RealMatrix magnitudes(frames, N / 2 + 1);
  magnitudes.asEigenArray() = spectrum.asEigenArray().abs();
  const MelBands mel = FrameAnalysis::melBandsFor(40, N / 2 + 1, sr, W, N);
  RealMatrix bands(frames, 40);
  mel.processFrames(magnitudes.view(), bands.view(), true, false, false);
  Eigen::ArrayXXd D = JensenShannonMatrix(bands.view());
  D.matrix().diagonal().setZero();
  return D;
}

// Jensen-Shannon distances of a sound made of two textures: a steady harmonic tone on 220 Hz,
// then noise band-limited to roughly 2-4 kHz. Returns the distance matrix with a zero
// diagonal and the number of frames of the first texture.
Eigen::ArrayXXd twoTextureDistances(Index& firstTextureFrames) {
  const double sr = 44100.0;
  const Index W = 1024, H = 512, N = 1024;
  const Index half = static_cast<Index>(2.0 * sr);
  RealVector sound(2 * half);
  for (Index i = 0; i < half; ++i) {
    double x = 0.0;
    for (int h = 1; h <= 6; ++h)
      x += std::sin(2.0 * M_PI * 220.0 * h * i / sr) / h;
    sound(i) = 0.3 * x;
  }
  // Noise through a crude band-pass: the difference of two one-pole low-passes.
  std::mt19937 gen(7);
  std::normal_distribution<double> white(0.0, 1.0);
  double lowA = 0.0, lowB = 0.0;
  for (Index i = half; i < 2 * half; ++i) {
    const double w = white(gen);
    lowA += 0.45 * (w - lowA); // corner near 4.4 kHz
    lowB += 0.25 * (w - lowB); // corner near 2 kHz
    sound(i) = lowA - lowB;
  }
  firstTextureFrames = half / H;
  return soundDistances(sound, sr, W, H, N);
}

// Jensen-Shannon distances of four sounds joined one after the other, each 1.5 s with a
// tenth of a second of silence after it, as recordings joined into one source are: a
// harmonic tone on 220 Hz, noise band-limited to roughly 2-4 kHz, a pure tone on 1500 Hz and
// noise below about 300 Hz. `starts` receives the first frame of each sound.
Eigen::ArrayXXd fourSoundDistances(std::vector<Index>& starts) {
  const double sr = 44100.0;
  const Index W = 1024, H = 512, N = 1024;
  const Index length = static_cast<Index>(1.5 * sr), gap = static_cast<Index>(0.1 * sr);
  RealVector sound(4 * (length + gap));
  sound.fill(0.0);
  std::mt19937 gen(7);
  std::normal_distribution<double> white(0.0, 1.0);
  double lowA = 0.0, lowB = 0.0, low = 0.0;
  starts.clear();
  for (Index s = 0; s < 4; ++s) {
    const Index at = s * (length + gap);
    starts.push_back(at / H);
    for (Index i = 0; i < length; ++i) {
      const double t = static_cast<double>(i) / sr;
      double x = 0.0;
      if (s == 0) {
        for (int h = 1; h <= 6; ++h)
          x += 0.3 * std::sin(2.0 * M_PI * 220.0 * h * t) / h;
      } else if (s == 1) {
        const double w = white(gen);
        lowA += 0.45 * (w - lowA);
        lowB += 0.25 * (w - lowB);
        x = lowA - lowB;
      } else if (s == 2) {
        x = 0.5 * std::sin(2.0 * M_PI * 1500.0 * t);
      } else {
        low += 0.04 * (white(gen) - low);
        x = 2.0 * low;
      }
      sound(at + i) = x;
    }
  }
  return soundDistances(sound, sr, W, H, N);
}

// Points spread evenly at random over the unit square: with no groups to find, the labels
// k-means settles on depend on the initial ones.
RealMatrix scatteredPoints(Index n) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> coordinate(0.0, 1.0);
  RealMatrix points(n, 2);
  for (Index i = 0; i < n; ++i)
    for (Index j = 0; j < 2; ++j)
      points(i, j) = coordinate(gen);
  return points;
}

std::vector<std::int64_t> kmeansLabels(MeshRoamUtils& utils, const RealMatrix& points, Index k) {
  const VeskTensor<std::int64_t, 1> labels = utils.kmeans(points.view(), k);
  return {labels.data(), labels.data() + labels.size()};
}

} // namespace

TEST(MeshRoamUtilsOnsets, ClearsTheRowsAndColumnsAroundEachPeak) {
  struct Case {
    Index peak;
    std::set<Index> cleared;
  };
  // 20 frames, radius 2; the last frame (19) is never cleared.
  const std::vector<Case> cases = {{10, range(8, 12)}, {18, range(16, 18)}, {1, range(0, 3)}};
  for (const auto& c : cases) {
    MeshRoamUtils utils(kSeed);
    Eigen::ArrayXd novelty = Eigen::ArrayXd::Zero(20);
    novelty(c.peak) = 1.0;
    Eigen::ArrayXXd mask = Eigen::ArrayXXd::Ones(20, 20);
    utils.onsetDetection(novelty, mask, 2);
    EXPECT_EQ(clearedRows(mask), c.cleared) << "peak at " << c.peak;
    EXPECT_EQ(clearedRows(mask.transpose()), c.cleared) << "columns, peak at " << c.peak;
    for (Index i = 0; i < 20; ++i)
      for (Index j = 0; j < 20; ++j)
        if (!c.cleared.count(i) && !c.cleared.count(j)) {
          EXPECT_EQ(mask(i, j), 1.0) << "(" << i << ", " << j << ") untouched, peak at " << c.peak;
        }
  }
}

TEST(MeshRoamUtilsOnsets, HighPassesTheCurveAndKeepsTheMedianHistory) {
  // A step from 0 to 1: after the running median (5 values, starting from zeros) catches up
  // the curve is 0 again, so the step gives a short plateau, not a lasting offset.
  MeshRoamUtils utils(kSeed);
  Eigen::ArrayXd novelty(8);
  novelty << 0, 0, 1, 1, 1, 1, 1, 1;
  Eigen::ArrayXXd mask = Eigen::ArrayXXd::Ones(9, 9);
  utils.onsetDetection(novelty, mask, 1);
  Eigen::ArrayXd expected(8);
  expected << 0, 0, 1, 1, 0, 0, 0, 0;
  EXPECT_TRUE(novelty.isApprox(expected)) << novelty.transpose();
  EXPECT_TRUE((mask == 1.0).all()) << "a flat top is no onset";

  // A copy carries the filter's history: both continue identically, and differently from
  // fresh utilities.
  MeshRoamUtils copy = utils;
  MeshRoamUtils moved = std::move(MeshRoamUtils(copy));
  Eigen::ArrayXd a = Eigen::ArrayXd::Constant(3, 0.5), b = a, c = a;
  Eigen::ArrayXXd m = Eigen::ArrayXXd::Ones(4, 4);
  utils.onsetDetection(a, m, 0);
  moved.onsetDetection(b, m, 0);
  MeshRoamUtils(kSeed).onsetDetection(c, m, 0);
  EXPECT_TRUE((a == b).all()) << "history travels with copies and moves";
  EXPECT_FALSE((a == c).all()) << "history matters: window {1,1,1,1,0.5} vs zeros";
}

TEST(MeshRoamUtilsOnsets, MovingTrainedUtilitiesAllocatesNothing) {
  // Engines are handed to the audio thread by moves; the onset and clustering state must
  // not make those allocate.
  MeshRoamUtils a(kSeed);
  Eigen::ArrayXd novelty = Eigen::ArrayXd::LinSpaced(12, 0.0, 1.0);
  Eigen::ArrayXXd mask = Eigen::ArrayXXd::Ones(13, 13);
  a.onsetDetection(novelty, mask, 2);
  std::vector<double> values = {0, 1, 10, 11};
  a.kmeans(VeskTensorView<const double, 2>(values.data(), 0, {4, 1}), 2);

  test::AllocationCounter counter;
  MeshRoamUtils b(std::move(a));
  a = std::move(b);
  std::swap(a, b);
  EXPECT_EQ(counter.count(), 0u) << "moves and swaps of the utilities allocate nothing";
}

TEST(MeshRoamUtilsKMeans, MergesClustersOfFewerThanTenPoints) {
  // Two far-apart groups and k = 2: k-means finds them; a group of 9 is then merged into the
  // other, a group of 10 is kept.
  for (int small : {9, 10}) {
    std::vector<double> values;
    for (int i = 0; i < 20; ++i)
      values.push_back(0.01 * i);
    for (int i = 0; i < small; ++i)
      values.push_back(100 + 0.01 * i);
    const Index n = static_cast<Index>(values.size());
    const VeskTensorView<const double, 2> points(values.data(), 0, {n, 1});
    MeshRoamUtils utils(kSeed);
    const VeskTensor<std::int64_t, 1> labels = utils.kmeans(points, 2);
    const auto& a = utils.kmeansModel().assignments();
    ASSERT_NE(a[0], a[20]) << "k-means separates the groups";
    for (Index i = 0; i < n; ++i) {
      const std::int32_t group = i < 20 ? a[0] : (small == 10 ? a[20] : a[0]);
      EXPECT_EQ(labels(i), group) << "group of " << small << ", point " << i;
    }
  }

  std::vector<double> nine(9, 1.0);
  MeshRoamUtils single(kSeed);
  const VeskTensor<std::int64_t, 1> one =
      single.kmeans(VeskTensorView<const double, 2>(nine.data(), 0, {9, 1}), 1);
  for (Index i = 0; i < 9; ++i)
    EXPECT_EQ(one(i), 0) << "k = 1 has nothing to merge into";
}

TEST(MeshRoamUtilsKMeans, LabelsDependOnTheToolboxSeedAlone) {
  const RealMatrix points = scatteredPoints(200);
  const Index k = 6;
  MeshRoamUtils first(kSeed), twin(kSeed), other(kSeed + 1);
  const auto labels = kmeansLabels(first, points, k);
  ASSERT_NE(kmeansLabels(other, points, k), labels) << "another seed starts elsewhere";
  for (int i = 0; i < 10; ++i)
    twin.drawUniform();
  EXPECT_EQ(kmeansLabels(twin, points, k), labels)
      << "same seed, with another toolbox clustering and the walk drawing in between";

  const MeshRoamUtils copy = first;
  const auto next = kmeansLabels(first, points, k);
  EXPECT_NE(next, labels) << "each clustering draws new initial labels";
  kmeansLabels(other, points, k);
  EXPECT_EQ(kmeansLabels(twin, points, k), next);
  MeshRoamUtils copied = copy;
  MeshRoamUtils moved = std::move(copied);
  EXPECT_EQ(kmeansLabels(moved, points, k), next) << "copies and moves carry the clustering state";

  first.seed(kSeed);
  EXPECT_EQ(kmeansLabels(first, points, k), labels) << "seed() restarts the clustering too";
}

TEST(MeshRoamUtilsKMeans, ClusteringLeavesTheWalkAlone) {
  MeshRoamUtils clustering(kSeed), walking(kSeed);
  kmeansLabels(clustering, scatteredPoints(50), 3);
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(clustering.drawUniform(), walking.drawUniform()) << "draw " << i;
}

TEST(MeshRoamUtilsKMeans, EmptyClustersAreReportedToTheCallerNotPrinted) {
  // Identical points: both clusters start with some of them, so their means coincide, every
  // point then ties to cluster 0 and cluster 1 is found empty.
  RealMatrix same(20, 1);
  same.fill(1.0);
  MeshRoamUtils utils(kSeed);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const auto labels = kmeansLabels(utils, same, 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(utils.emptyClusterCount(), 1);
  EXPECT_EQ(labels, std::vector<std::int64_t>(20, 0));

  // Two far-apart groups leave no cluster empty; the count is the last clustering's own.
  RealMatrix groups(40, 1);
  for (Index i = 0; i < 40; ++i)
    groups(i, 0) = (i < 20 ? 0.0 : 100.0) + 0.01 * i;
  kmeansLabels(utils, groups, 2);
  EXPECT_EQ(utils.emptyClusterCount(), 0);
}

TEST(MeshRoamUtilsClustering, TwoTexturesFallInDifferentClusters) {
  Index split = 0;
  const Eigen::ArrayXXd D = twoTextureDistances(split);
  const Index frames = D.rows();
  for (Index nClusters : {2, 3, 10, 0}) {
    MeshRoamUtils utils(kSeed);
    const VeskTensor<std::int64_t, 1> labels = utils.spectralClustering(D, nClusters);
    ASSERT_EQ(labels.size(), frames);
    std::set<std::int64_t> first, second;
    // Frames whose window straddles the change of texture, or reaches past either end of
    // the sound, belong to neither.
    for (Index f = 2; f < split - 2; ++f)
      first.insert(labels(f));
    for (Index f = split + 3; f < frames - 2; ++f)
      second.insert(labels(f));
    for (std::int64_t l : first) {
      EXPECT_EQ(second.count(l), 0u)
          << "nClusters " << nClusters << ": label " << l << " in both textures";
    }
    const Index k = nClusters > 0 ? nClusters : utils.kmeansModel().k();
    for (Index f = 0; f < frames; ++f) {
      EXPECT_TRUE(labels(f) >= 0 && labels(f) < k) << "nClusters " << nClusters << ", frame " << f;
    }
  }
}

TEST(MeshRoamUtilsClustering, FourJoinedSoundsEachGetTheirOwnMajorityLabel) {
  // The silences and the frames across each join are alike to nothing: taken into the
  // embedding, each of them would claim an eigenvalue 0 of its own ahead of the four sounds.
  std::vector<Index> starts;
  const Eigen::ArrayXXd D = fourSoundDistances(starts);
  const Index frames = D.rows();
  const Index soundFrames = starts[1] - starts[0] - 10; // the sound without its silence
  for (std::uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    MeshRoamUtils utils(seed);
    const VeskTensor<std::int64_t, 1> labels = utils.spectralClustering(D, 4);
    ASSERT_EQ(labels.size(), frames);
    EXPECT_EQ(utils.emptyClusterCount(), 0) << "seed " << seed;
    std::set<std::int64_t> majorities;
    for (Index s = 0; s < 4; ++s) {
      std::vector<Index> count(4, 0);
      // Frames whose window reaches into a neighbouring silence belong to neither.
      for (Index f = starts[s] + 2; f < starts[s] + soundFrames - 2; ++f)
        ++count[static_cast<std::size_t>(labels(f))];
      const auto most = std::max_element(count.begin(), count.end());
      EXPECT_GT(*most, (soundFrames - 4) * 9 / 10) << "seed " << seed << ", sound " << s;
      majorities.insert(most - count.begin());
    }
    EXPECT_EQ(majorities.size(), 4u) << "seed " << seed << ": every sound its own label";
  }
}

TEST(MeshRoamUtilsClustering, FramesAlikeToNothingDoNotTakeTheClusters) {
  // Four groups of 40 alike frames, and six frames alike to no other (a click, the frame
  // across a join), the first of them ahead of every group: every one of those has an
  // eigenvalue 0 of its own, as each group has. The clusters still go to the groups.
  const std::vector<Index> isolated = {0, 1, 42, 83, 124, 165};
  const Index frames = 4 * 40 + static_cast<Index>(isolated.size());
  std::vector<Index> group(static_cast<std::size_t>(frames), -1);
  for (Index f = 0, g = 0, inGroup = 0; f < frames; ++f) {
    if (std::find(isolated.begin(), isolated.end(), f) != isolated.end()) continue;
    group[static_cast<std::size_t>(f)] = g;
    if (++inGroup == 40) ++g, inGroup = 0;
  }
  Eigen::ArrayXXd D = Eigen::ArrayXXd::Constant(frames, frames, 0.8);
  for (Index i = 0; i < frames; ++i)
    for (Index j = 0; j < frames; ++j)
      if (i == j || (group[i] >= 0 && group[i] == group[j])) D(i, j) = i == j ? 0.0 : 0.1;
  MeshRoamUtils utils(kSeed);
  const VeskTensor<std::int64_t, 1> labels = utils.spectralClustering(D, 4);
  std::set<std::int64_t> groupLabels;
  for (Index g = 0; g < 4; ++g) {
    std::set<std::int64_t> inside;
    for (Index f = 0; f < frames; ++f)
      if (group[static_cast<std::size_t>(f)] == g) inside.insert(labels(f));
    EXPECT_EQ(inside.size(), 1u) << "group " << g << " has one label";
    groupLabels.insert(*inside.begin());
  }
  EXPECT_EQ(groupLabels.size(), 4u) << "every group its own";
  // The eigenvalues clustered in are the groups' alone: four 0s, then a group's own.
  const Eigen::VectorXd& values = utils.clusteringEigenvalues();
  ASSERT_EQ(values.size(), 5);
  for (Index j = 0; j < 4; ++j)
    EXPECT_NEAR(values(j), 0.0, 1e-6) << "eigenvalue " << j;
  EXPECT_GT(values(4), 0.5);
}

TEST(MeshRoamUtilsClustering, ManyDisconnectedPiecesGiveFiniteMeans) {
  // 30 pieces of 4 identical frames: with 3 clusters only a few pieces are covered by the
  // eigenvectors kept, and the rows of the others are zero; they must not turn into NaN.
  const Index pieces = 30, size = 4, frames = pieces * size;
  Eigen::ArrayXXd D = Eigen::ArrayXXd::Constant(frames, frames, 0.8);
  for (Index p = 0; p < pieces; ++p)
    D.block(p * size, p * size, size, size).setZero();
  MeshRoamUtils utils(kSeed);
  const VeskTensor<std::int64_t, 1> labels = utils.spectralClustering(D, 3);
  EXPECT_TRUE(utils.kmeansModel().means().allFinite());
  for (Index f = 0; f < frames; ++f)
    EXPECT_TRUE(labels(f) >= 0 && labels(f) < 3) << "frame " << f;
}

TEST(MeshRoamUtilsClustering, TooFewFramesIsTheSolversRefusal) {
  struct Case {
    Index frames, nClusters;
    bool refused;
  };
  for (Case c : {Case{22, 10, true}, Case{23, 10, false}, Case{102, 0, true}, Case{103, 0, false},
                 Case{1, 0, true}}) {
    // A chain of frames, each close to the next.
    Eigen::ArrayXXd D(c.frames, c.frames);
    for (Index i = 0; i < c.frames; ++i)
      for (Index j = 0; j < c.frames; ++j)
        D(i, j) = std::min(0.8, 0.1 * std::abs(double(i - j)));
    MeshRoamUtils utils(kSeed);
    if (c.refused) {
      EXPECT_THROW(utils.spectralClustering(D, c.nClusters), EigenSolverError)
          << c.frames << " frames, nClusters " << c.nClusters;
    } else {
      EXPECT_EQ(utils.spectralClustering(D, c.nClusters).size(), c.frames);
    }
  }
}

} // namespace vesk::algorithm
