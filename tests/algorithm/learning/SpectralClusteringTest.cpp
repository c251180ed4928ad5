#include "algorithm/learning/SpectralClustering.hpp"
#include "algorithm/distance/JensenShannonMatrix.hpp"
#include "algorithm/graph/FrameAnalysis.hpp"
#include "algorithm/learning/SpectralEmbedding.hpp"
#include "algorithm/spectral/MelBands.hpp"
#include "algorithm/spectral/STFT.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

namespace vesk::algorithm {
namespace {

constexpr std::uint32_t kSeed = 1234;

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

} // namespace

TEST(SpectralClustering, TwoTexturesFallInDifferentClusters) {
  Index split = 0;
  const Eigen::ArrayXXd D = twoTextureDistances(split);
  const Index frames = D.rows();
  for (Index nClusters : {2, 3, 10, 0}) {
    SpectralClustering clustering(kSeed);
    const VeskTensor<std::int64_t, 1> labels = clustering.cluster(D, nClusters);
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
    const Index k = nClusters > 0 ? nClusters : clustering.kmeans().model().k();
    for (Index f = 0; f < frames; ++f) {
      EXPECT_TRUE(labels(f) >= 0 && labels(f) < k) << "nClusters " << nClusters << ", frame " << f;
    }
  }
}

TEST(SpectralClustering, FourJoinedSoundsEachGetTheirOwnMajorityLabel) {
  // The silences and the frames across each join are alike to nothing: taken into the
  // embedding, each of them would claim an eigenvalue 0 of its own ahead of the four sounds.
  std::vector<Index> starts;
  const Eigen::ArrayXXd D = fourSoundDistances(starts);
  const Index frames = D.rows();
  const Index soundFrames = starts[1] - starts[0] - 10; // the sound without its silence
  for (std::uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    SpectralClustering clustering(seed);
    const VeskTensor<std::int64_t, 1> labels = clustering.cluster(D, 4);
    ASSERT_EQ(labels.size(), frames);
    EXPECT_EQ(clustering.emptyClusterCount(), 0) << "seed " << seed;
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

TEST(SpectralClustering, FramesAlikeToNothingDoNotTakeTheClusters) {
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
  SpectralClustering clustering(kSeed);
  const VeskTensor<std::int64_t, 1> labels = clustering.cluster(D, 4);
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
  const Eigen::VectorXd& values = clustering.eigenvalues();
  ASSERT_EQ(values.size(), 5);
  for (Index j = 0; j < 4; ++j)
    EXPECT_NEAR(values(j), 0.0, 1e-6) << "eigenvalue " << j;
  EXPECT_GT(values(4), 0.5);
}

TEST(SpectralClustering, ManyDisconnectedPiecesGiveFiniteMeans) {
  // 30 pieces of 4 identical frames: with 3 clusters only a few pieces are covered by the
  // eigenvectors kept, and the rows of the others are zero; they must not turn into NaN.
  const Index pieces = 30, size = 4, frames = pieces * size;
  Eigen::ArrayXXd D = Eigen::ArrayXXd::Constant(frames, frames, 0.8);
  for (Index p = 0; p < pieces; ++p)
    D.block(p * size, p * size, size, size).setZero();
  SpectralClustering clustering(kSeed);
  const VeskTensor<std::int64_t, 1> labels = clustering.cluster(D, 3);
  EXPECT_TRUE(clustering.kmeans().model().means().allFinite());
  for (Index f = 0; f < frames; ++f)
    EXPECT_TRUE(labels(f) >= 0 && labels(f) < 3) << "frame " << f;
}

TEST(SpectralClustering, TooFewFramesIsTheSolversRefusal) {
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
    SpectralClustering clustering(kSeed);
    if (c.refused) {
      EXPECT_THROW(clustering.cluster(D, c.nClusters), EigenSolverError)
          << c.frames << " frames, nClusters " << c.nClusters;
    } else {
      EXPECT_EQ(clustering.cluster(D, c.nClusters).size(), c.frames);
    }
  }
}

} // namespace vesk::algorithm
