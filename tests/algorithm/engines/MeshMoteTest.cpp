#include "algorithm/engines/MeshMote.hpp"
#include "algorithm/distance/AutomaticThreshold.hpp"
#include "algorithm/graph/GraphComponents.hpp"
#include "algorithm/learning/SpectralEmbedding.hpp"
#include "support/AllocationCounter.hpp"
#include "support/Signals.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <vector>

using namespace vesk;
using namespace vesk::algorithm;

namespace {

constexpr Index kWindow = 256, kHop = 128, kFFT = 256, kBands = 16;
constexpr Index kBins = kFFT / 2 + 1;
constexpr std::int64_t kRate = 8000;

// Segments cycling through `tones` pitches over a little seeded noise: frames of one pitch
// are close, of different pitches far apart, every change of pitch is an onset, and the
// noise keeps any two distances from being equal.
std::vector<double> cyclingTones(Index segments, Index segmentLength, int tones) {
  const double pitches[] = {440.0, 1900.0, 1000.0, 2800.0};
  std::mt19937 gen(7);
  std::normal_distribution<double> noise(0.0, 0.01);
  std::vector<double> x(static_cast<std::size_t>(segments * segmentLength));
  for (Index t = 0; t < static_cast<Index>(x.size()); ++t) {
    const double f = pitches[(t / segmentLength) % tones];
    x[static_cast<std::size_t>(t)] =
        0.5 * std::sin(2 * M_PI * f * static_cast<double>(t) / kRate) + noise(gen);
  }
  return x;
}

MeshMote analysed(const std::vector<double>& sound, double threshold, Index nClusters,
                  std::uint32_t seed = 1) {
  MeshMote engine(seed);
  VeskTensorView<const double, 1> source(sound.data(), 0, {static_cast<Index>(sound.size())});
  engine.init(source, kRate, {kWindow, kHop, kFFT}, kBands, DistanceFuncs::Distance::JensenShannon,
              threshold, nClusters);
  return engine;
}

struct Step {
  Index frame, cluster;
  bool operator==(const Step&) const = default;
};

struct Player {
  MeshMote& engine;
  ComplexVector frame{kBins};
  RealVector controls{2};
  explicit Player(MeshMote& e) : engine(e) {}
  Step operator()(double start, double threshold, Index forgetfulness, double randomness,
                  Index phase = 0, double maxLevel = 0.0) {
    engine.processFrame(frame.view(), start, threshold, forgetfulness, randomness, phase,
                        controls.view(), maxLevel);
    return {static_cast<Index>(controls(0)), static_cast<Index>(controls(1))};
  }
};

// The walk as first described, transcribed literally: distance, mask, adjacency and forget
// counter matrices, every counter lowered on every call, the adjacency rebuilt on every
// threshold change, the candidates collected and fully sorted; an empty candidate list hands
// over as a frame without neighbours does, and with RTPGHI phases the frame named is the one
// given to the phases the call before, which is the one sounding; with recorded phases a move
// (not playing on) is raised by the engine's recordedPhaseGain. It analyses nothing
// itself: it takes the engine's distances and spectra and makes its own mask and clusters.
struct LiteralMeshMote {
  Eigen::ArrayXXd distances, mask, adjacency, counters;
  VeskTensor<std::int64_t, 1> labels;
  ComplexMatrix spectrogram;
  RealMatrix magnitudes;
  Index frames, current = 0, lastStart = -1, givenToPhases = -1, played = -1;
  double threshold, recordedPhaseGain;
  RandomDraws draws;
  Onsets onsets;
  SpectralClustering clustering;
  RTPGHI phases;

  LiteralMeshMote(const MeshMote& e, double t, Index nClusters, std::uint32_t seed)
      : distances(e.distanceMatrix().decoded()), frames(e.numFrames()), threshold(t),
        recordedPhaseGain(e.recordedPhaseGain()), draws(seed), clustering(seed),
        phases(e.phaseGenerator()) {
    spectrogram.resize(frames, kBins);
    spectrogram.asEigenArray() = e.spectrogram().asEigenArray();
    magnitudes.resize(frames, kBins);
    // The magnitudes as the analysis takes them: sqrt(re^2 + im^2).
    magnitudes.asEigenArray() = spectrogram.asEigenArray().abs2().sqrt();
    mask = Eigen::ArrayXXd::Ones(frames, frames);
    counters = Eigen::ArrayXXd::Zero(frames, frames);
    Eigen::ArrayXd novelty(frames - 1);
    for (Index i = 0; i + 1 < frames; ++i)
      novelty(i) = distances(i, i + 1);
    labels = VeskTensor<std::int64_t, 1>(frames);
    labels.fill(0);
    onsets.onsetDetection(novelty, mask, 2);
    if (nClusters != 1) {
      labels = clustering.cluster(distances, nClusters);
      for (Index j = 0; j < frames; ++j)
        for (Index k = 0; k < frames; ++k)
          if (labels(j) != labels(k)) mask(j, k) = mask(k, j) = 0.0;
    }
    rebuild();
  }
  void rebuild() { adjacency = (distances < threshold).cast<double>() * mask; }
  Index count(Index f) const { return static_cast<Index>(adjacency.col(f).sum()); }

  Index selectRand(double randomness) {
    const Index a = current;
    if (count(a) != 0) {
      std::vector<Index> candidates;
      for (Index g = 0; g < frames; ++g)
        if (g != a && adjacency(a, g) > 0 && counters(a, g) <= 0) candidates.push_back(g);
      std::sort(candidates.begin(), candidates.end(),
                [&](Index x, Index y) { return distances(a, x) < distances(a, y); });
      const auto m = static_cast<Index>(candidates.size());
      Index index = 0;
      if (randomness != 0) {
        const Index c = std::lrint(static_cast<double>(m) * randomness);
        index = static_cast<Index>(draws.drawUniform() * static_cast<double>(c));
      }
      if (m != 0) return candidates[static_cast<std::size_t>(index)];
    }
    counters.row(a) = 0.0;
    for (Index step = 1; step < frames; ++step)
      if (labels((a + step) % frames) == labels(a)) return (a + step) % frames;
    return (a + frames - 1) % frames;
  }

  Step step(double start, double t, Index forgetfulness, double randomness, Index phase,
            ComplexVectorView out) {
    if (t != threshold || std::isnan(t) || std::isnan(threshold)) {
      threshold = t;
      rebuild();
    }
    counters = (counters - 1).max(0.0);
    const Index s = std::lrint(static_cast<double>(frames - 1) * start);
    if (s == lastStart) {
      const Index p = current;
      current = selectRand(randomness);
      counters(p, current) = static_cast<double>(forgetfulness);
    } else {
      lastStart = s;
      current = s;
      for (Index tries = 0; count(current) == 0 && tries < frames; ++tries)
        current = (current + 1) % frames;
    }
    Index sounding = current;
    if (phase > 0) {
      // The first frame is given twice, so that it sounds at once.
      if (givenToPhases < 0)
        phases.processFrame(magnitudes.row(current), out, kWindow, kFFT, kHop, 1e-5);
      phases.processFrame(magnitudes.row(current), out, kWindow, kFFT, kHop, 1e-5);
      if (givenToPhases >= 0) sounding = givenToPhases;
      givenToPhases = current;
    } else {
      const double gain = played >= 0 && current != played + 1 ? recordedPhaseGain : 1.0;
      for (Index k = 0; k < kBins; ++k)
        out(k) = gain * spectrogram(current, k);
    }
    played = current;
    return {sounding, labels(sounding)};
  }
};

} // namespace

TEST(MeshMote, MatchesTheLiteralWalkUnderAScriptOfChanges) {
  struct Case {
    int tones;
    Index nClusters;
    std::uint32_t seed;
  };
  // Three pitches give onsets at every change and three clusters; with clustering off the
  // mask is the onsets alone.
  for (Case c : {Case{3, 3, 3}, Case{3, 1, 11}, Case{2, 2, 5}}) {
    SCOPED_TRACE(testing::Message() << "tones " << c.tones << ", clusters " << c.nClusters);
    const auto sound = cyclingTones(12, 700, c.tones);
    const double thresholds[] = {0.3, 0.05, 0.6, 0.9, 0.0, std::nan(""), 0.2};
    const Index forgets[] = {100, 0, 1, 3, 20, 900};
    const double randomness[] = {0.1, 0.0, 1.0, 0.5, 0.03, 0.7};
    MeshMote engine = analysed(sound, thresholds[0], c.nClusters, c.seed);
    LiteralMeshMote literal(engine, thresholds[0], c.nClusters, c.seed);
    ASSERT_TRUE(std::equal(literal.labels.data(), literal.labels.data() + engine.numFrames(),
                           engine.clusterLabels().data()))
        << "both cluster the same";
    Index onsets = 0;
    for (Index f = 0; f < engine.numFrames(); ++f)
      onsets += engine.inOnsetRegion(f);
    ASSERT_GT(onsets, 5) << "the source has onsets";

    Player play(engine);
    ComplexVector expected(kBins);
    std::mt19937 script(c.seed);
    double start = 0.0, threshold = thresholds[0], random = 0.1;
    Index forgetfulness = 100, phase = 1;
    std::vector<Index> visits(static_cast<std::size_t>(engine.numFrames()), 0);
    for (int call = 0; call < 4000; ++call) {
      if (call % 97 == 0) threshold = thresholds[(call / 97) % 7];
      if (call % 251 == 0) start = std::uniform_real_distribution<double>(0, 1)(script);
      if (call % 61 == 0) forgetfulness = forgets[script() % 6];
      if (call % 43 == 0) random = randomness[script() % 6];
      if (call % 149 == 0) phase = 1 - phase;
      const Step want =
          literal.step(start, threshold, forgetfulness, random, phase, expected.view());
      const Step got = play(start, threshold, forgetfulness, random, phase);
      ASSERT_EQ(got, want) << "call " << call;
      ++visits[static_cast<std::size_t>(got.frame)];
      for (Index k = 0; k < kBins; ++k)
        ASSERT_EQ(play.frame(k), expected(k)) << "call " << call << ", bin " << k;
    }
    const auto visited = std::count_if(visits.begin(), visits.end(), [](Index v) { return v; });
    EXPECT_GT(visited, engine.numFrames() / 2) << "the script walks most of the graph";
  }
}

TEST(MeshMote, FirstCallHandsOutTheStartFrameOrTheNextWithANeighbour) {
  const auto sound = cyclingTones(4, 1024, 2);
  MeshMote probe = analysed(sound, 0.3, 1);
  const Index last = probe.numFrames() - 1;
  Index firstOnset = 0;
  while (!probe.inOnsetRegion(firstOnset))
    ++firstOnset;
  Index afterOnset = firstOnset;
  while (probe.inOnsetRegion(afterOnset))
    ++afterOnset;
  struct Case {
    double start;
    Index expected;
  };
  const double toOnset = static_cast<double>(firstOnset) / static_cast<double>(last);
  for (Case c : {Case{0.0, 0}, Case{1.0, last}, Case{toOnset, afterOnset}, Case{-2.0, 0},
                 Case{std::nan(""), 0}}) {
    MeshMote engine = analysed(sound, 0.3, 1);
    Player play(engine);
    EXPECT_EQ(play(c.start, 0.3, 100, 0.1).frame, c.expected) << "start " << c.start;
    const ComplexMatrix spectrogram = engine.spectrogram();
    auto row = spectrogram.row(c.expected);
    for (Index k = 0; k < kBins; ++k)
      ASSERT_EQ(play.frame(k), row(k)) << "phase 0 hands out the recorded spectrum";
  }
}

// Randomness 0 always takes the nearest allowed frame: from one of two mutually nearest
// frames the walk alternates between them until forgetfulness bars the way back.
TEST(MeshMote, NearestMovesAlternateUntilForgetfulnessBarsThem) {
  const auto sound = cyclingTones(4, 1024, 2);
  MeshMote probe = analysed(sound, 0.3, 1);
  const Index frames = probe.numFrames();
  const auto& d = probe.distanceMatrix();
  auto nearest = [&](Index f) {
    Index best = -1;
    for (Index g = 0; g < frames; ++g)
      if (g != f && !probe.inOnsetRegion(g) && d(f, g) < 0.3 && (best < 0 || d(f, g) < d(f, best)))
        best = g;
    return best;
  };
  Index a = 0;
  while (probe.inOnsetRegion(a) || nearest(nearest(a)) != a)
    ++a;
  const Index b = nearest(a);
  const double start = static_cast<double>(a) / static_cast<double>(frames - 1);

  // A move at call t with forgetfulness f is barred at calls t + 1 .. t + f - 1: a -> b at
  // call 2 comes up again at call 4.
  for (Index forgetfulness : {0, 1, 2, 3}) {
    MeshMote engine = analysed(sound, 0.3, 1);
    Player play(engine);
    ASSERT_EQ(play(start, 0.3, forgetfulness, 0.0).frame, a);
    ASSERT_EQ(play(start, 0.3, forgetfulness, 0.0).frame, b);
    ASSERT_EQ(play(start, 0.3, forgetfulness, 0.0).frame, a);
    const Index fourth = play(start, 0.3, forgetfulness, 0.0).frame;
    if (forgetfulness < 3)
      EXPECT_EQ(fourth, b) << "forgetfulness " << forgetfulness << " lets a -> b again";
    else
      EXPECT_NE(fourth, b) << "forgetfulness 3 still bars a -> b two calls later";
  }
}

TEST(MeshMote, WithoutNeighboursTheWalkAdvancesThroughItsCluster) {
  // Threshold 0: no frame has a neighbour, not even itself. The start stays where it is put
  // and every later call hands over to the next frame of the same cluster.
  const auto sound = cyclingTones(12, 700, 3);
  MeshMote engine = analysed(sound, 0.0, 3);
  Player play(engine);
  const Index frames = engine.numFrames();
  const auto& labels = engine.clusterLabels();
  Index current = play(0.5, 0.0, 100, 0.1).frame;
  EXPECT_EQ(current, std::lrint(0.5 * static_cast<double>(frames - 1)));
  for (int call = 0; call < 3 * frames; ++call) {
    Index expected = (current + 1) % frames;
    while (labels(expected) != labels(current))
      expected = (expected + 1) % frames;
    const Step step = play(0.5, 0.0, 100, 0.1);
    ASSERT_EQ(step.frame, expected) << "call " << call;
    ASSERT_EQ(step.cluster, labels(current)) << "the walk stays in its cluster";
    current = step.frame;
  }
}

TEST(MeshMote, MovesStayInsideTheirClusterAndOutOfOnsets) {
  const auto sound = cyclingTones(12, 700, 3);
  MeshMote engine = analysed(sound, 0.6, 3, 9);
  Player play(engine);
  const auto& labels = engine.clusterLabels();
  const Index frames = engine.numFrames();
  auto nextOfCluster = [&](Index a) {
    Index g = (a + 1) % frames;
    while (labels(g) != labels(a))
      g = (g + 1) % frames;
    return g;
  };
  Step previous = play(0.2, 0.6, 5, 1.0);
  for (int call = 0; call < 2000; ++call) {
    const Step step = play(0.2, 0.6, 5, 1.0);
    ASSERT_EQ(step.cluster, labels(step.frame)) << "controls[1] is the frame's cluster";
    EXPECT_EQ(step.cluster, previous.cluster) << "the walk never crosses clusters";
    if (step.frame != nextOfCluster(previous.frame)) {
      EXPECT_FALSE(engine.inOnsetRegion(step.frame)) << "a chosen move never lands in an onset";
    }
    previous = step;
  }
}

TEST(MeshMote, OneFrameSourceAlwaysPlaysFrameZero) {
  MeshMote engine = analysed({0.25}, 0.3, 1);
  ASSERT_EQ(engine.numFrames(), 1);
  Player play(engine);
  for (double threshold : {0.3, 0.0}) {
    for (Index phase : {0, 1}) {
      for (int call = 0; call < 5; ++call) {
        EXPECT_EQ(play(0.0, threshold, 100, 0.5, phase), (Step{0, 0}));
        for (Index k = 0; k < kBins; ++k)
          ASSERT_TRUE(std::isfinite(std::abs(play.frame(k))));
      }
    }
  }
}

TEST(MeshMote, OutOfRangeControlsGiveFramesOfTheSource) {
  // Values the parameters never deliver still give a frame of the source; forgetfulness far
  // beyond the source bars every move in turn and the walk still goes on.
  const auto sound = cyclingTones(12, 700, 3);
  MeshMote engine = analysed(sound, 0.5, 3);
  Player play(engine);
  const Index frames = engine.numFrames();
  const double randomness[] = {2.5, -1.0, std::nan(""), std::numeric_limits<double>::infinity(),
                               1e300};
  std::vector<Index> visits(static_cast<std::size_t>(frames), 0);
  for (int call = 0; call < 3000; ++call) {
    const Step step = play(call < 1500 ? 0.3 : 7.0, 0.5, 1'000'000'000, randomness[call % 5], 1);
    ASSERT_GE(step.frame, 0);
    ASSERT_LT(step.frame, frames);
    ++visits[static_cast<std::size_t>(step.frame)];
    for (Index k = 0; k < kBins; ++k)
      ASSERT_TRUE(std::isfinite(std::abs(play.frame(k))));
  }
  EXPECT_GT(std::count_if(visits.begin(), visits.end(), [](Index v) { return v > 0; }), 3);
}

TEST(MeshMote, SourcesTooShortForTheClustersAreRefused) {
  EXPECT_EQ(MeshMote::minimumFrames(1), 1);
  EXPECT_EQ(MeshMote::minimumFrames(10), 23);
  EXPECT_EQ(MeshMote::minimumFrames(0), 103);
  const auto sound = cyclingTones(3, 700, 3); // 17 frames
  for (Index nClusters : {10, 0}) {
    MeshMote engine(1);
    VeskTensorView<const double, 1> source(sound.data(), 0, {static_cast<Index>(sound.size())});
    EXPECT_THROW(engine.init(source, kRate, {kWindow, kHop, kFFT}, kBands,
                             DistanceFuncs::Distance::JensenShannon, 0.3, nClusters),
                 EigenSolverError);
    EXPECT_FALSE(engine.initialized());
  }
  EXPECT_TRUE(analysed(sound, 0.3, 5).initialized()) << "17 frames take 5 clusters (13 needed)";
}

TEST(MeshMote, AnalysisBytesHoldNoOtherFrameByFrameMatrix) {
  const FrameSizes sizes{2048, 512, 2048};
  const Index minute = 60 * 44100;
  const double frames = static_cast<double>(sizes.numFrames(minute));
  const double plain = MeshMote::analysisBytes(minute, sizes);
  // The sound the engine plays its frames from (the bands are counted apart, by their number).
  const double samples = static_cast<double>(minute) * sizeof(double);
  EXPECT_GT(plain - samples, frames * frames * 2) << "the 16-bit distances";
  EXPECT_LT(plain - samples, 1.01 * frames * frames * 2) << "and no other F x F matrix";
}

TEST(MeshMote, ClusteringIsCheckedForTheAffinityItBuilds) {
  // The check hears the bytes of the pairs actually closer than the affinity's limit and of
  // the components they form, once the distances are known; a check that throws stops the
  // analysis.
  const auto sound = cyclingTones(12, 700, 3);
  VeskTensorView<const double, 1> source(sound.data(), 0, {static_cast<Index>(sound.size())});
  std::vector<double> heard;
  std::array<double, 3> estimates{};
  MeshMote engine(1);
  engine.init(source, kRate, {kWindow, kHop, kFFT}, kBands, DistanceFuncs::Distance::JensenShannon,
              0.3, 3, [&](double bytes, const std::function<double(Index)>& bytesAt) {
                heard.push_back(bytes);
                estimates = {bytesAt(200), bytesAt(400), bytesAt(engine.distanceMatrix().rows())};
              });
  ASSERT_EQ(heard.size(), 1u);
  const FrameDistances& d = engine.distanceMatrix();
  const Index frames = d.rows();
  // The estimate for another length is the clustering's own at this one, and grows with it.
  EXPECT_EQ(estimates[2], heard[0]);
  EXPECT_LT(estimates[0], estimates[1]);
  double lower = 0.0;
  GraphComponents components(frames);
  for (Index j = 0; j < frames; ++j)
    for (Index i = j; i < frames; ++i)
      if (d(i, j) < SpectralClustering::kAffinityDistance) {
        ++lower;
        components.join(i, j);
      }
  ASSERT_LT(lower, 0.5 * static_cast<double>(frames * frames)) << "a sparse affinity";
  std::vector<Index> component;
  std::vector<Index> sizes(static_cast<std::size_t>(components.label(component)), 0);
  for (Index c : component)
    ++sizes[static_cast<std::size_t>(c)];
  for (Index size : sizes)
    ASSERT_GE(size, KMeansClustering::kMinClusterSize) << "every component embedded";
  EXPECT_EQ(heard[0], SpectralClustering::bytes(frames, lower, 3, sizes));

  heard.clear();
  MeshMote plain(1);
  plain.init(source, kRate, {kWindow, kHop, kFFT}, kBands, DistanceFuncs::Distance::JensenShannon,
             0.3, 1, [&](double bytes, const auto&) { heard.push_back(bytes); });
  EXPECT_TRUE(heard.empty()) << "no clustering, nothing to check";

  struct Refused {};
  MeshMote refused(1);
  EXPECT_THROW(refused.init(source, kRate, {kWindow, kHop, kFFT}, kBands,
                            DistanceFuncs::Distance::JensenShannon, 0.3, 3,
                            [](double, const auto&) { throw Refused{}; }),
               Refused);
  EXPECT_FALSE(refused.initialized());
}

TEST(MeshMote, TheProgressGivenToInitStopsTheClustering) {
  // The analysis is made without a stop; the clustering after it hears the progress given to
  // init, and stops when it asks.
  const auto sound = cyclingTones(12, 700, 3);
  const FrameAnalysis::Input input{
      VeskTensorView<const double, 1>(sound.data(), 0, {static_cast<Index>(sound.size())}),
      kRate,
      {kWindow, kHop, kFFT},
      kBands};
  int asked = 0;
  MeshMote going(1);
  going.init(FrameAnalysis::of(input), 0.3, 3, {}, [&](double) { return ++asked > 0; });
  EXPECT_TRUE(going.initialized());
  EXPECT_GT(asked, 0) << "the clustering asks whether to stop";

  MeshMote stopped(1);
  EXPECT_THROW(stopped.init(FrameAnalysis::of(input), 0.3, 3, {}, [](double) { return false; }),
               AnalysisStopped);
  EXPECT_FALSE(stopped.initialized());
}

TEST(MeshMote, CopiesContinueTheSameWalkAndPhases) {
  const auto sound = cyclingTones(12, 700, 3);
  MeshMote a = analysed(sound, 0.4, 3);
  Player pa(a);
  for (int i = 0; i < 50; ++i)
    pa(0.1, 0.4, 7, 0.5, 1);
  MeshMote b = a;
  MeshMote c;
  c = std::move(b);
  Player pc(c);
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(pa(0.1, 0.4, 7, 0.5, i % 50 < 25), pc(0.1, 0.4, 7, 0.5, i % 50 < 25));
    for (Index k = 0; k < kBins; ++k)
      ASSERT_EQ(pa.frame(k), pc.frame(k));
  }
}

TEST(MeshMote, WalkingAllocatesNothing) {
  const auto sound = cyclingTones(12, 700, 3);
  MeshMote engine = analysed(sound, 0.5, 3);
  Player play(engine);
  test::AllocationCounter counter;
  for (int i = 0; i < 3000; ++i)
    play(i % 500 == 0 ? i / 3000.0 : 0.5, i % 300 < 150 ? 0.5 : 0.0, 50, i % 7 ? 0.1 : 1.0,
         (i / 100) % 2);
  // With the level rule, the floor, the alignment and the bar on repeats.
  for (int i = 0; i < 1000; ++i)
    engine.playFrame(play.frame.view(), {0.5, 0.5, 50, 0.3, (i / 100) % 2, 6.0, -20.0, true, true},
                     play.controls.view());
  EXPECT_EQ(counter.count(), 0u);
}

TEST(MeshMote, AFrameWithoutCandidatesHandsOverToTheNextFrameOfItsCluster) {
  // A threshold just above 0 leaves every frame its own only neighbour: no candidate
  // anywhere, so every call hands over to the next frame of the cluster instead of sitting
  // on one frame.
  const auto sound = cyclingTones(12, 700, 3);
  for (Index nClusters : {1, 3}) {
    MeshMote engine = analysed(sound, 1e-9, nClusters);
    Player play(engine);
    const auto& labels = engine.clusterLabels();
    const Index frames = engine.numFrames();
    Step previous = play(0.0, 1e-9, 100, 0.1);
    for (int call = 0; call < 2 * frames; ++call) {
      Index expected = (previous.frame + 1) % frames;
      while (labels(expected) != labels(previous.frame))
        expected = (expected + 1) % frames;
      const Step step = play(0.0, 1e-9, 100, 0.1);
      ASSERT_EQ(step.frame, expected) << "nClusters " << nClusters << ", call " << call;
      previous = step;
    }
  }
}

TEST(MeshMote, LevelRuleKeepsEveryMoveWithinMaxLevel) {
  // The same tone loud, then 20 dB quieter: the band shapes match, the levels do not.
  std::vector<double> sound(60 * kHop);
  for (Index t = 0; t < static_cast<Index>(sound.size()); ++t)
    sound[static_cast<std::size_t>(t)] =
        (2 * t < static_cast<Index>(sound.size()) ? 0.5 : 0.05) *
        std::sin(2 * M_PI * 700.0 * static_cast<double>(t) / kRate);
  for (double maxLevel : {0.0, 3.0}) {
    MeshMote engine = analysed(sound, 0.3, 1, 4);
    Player play(engine);
    const Index frames = engine.numFrames();
    Step previous = play(0.3, 0.3, 1, 1.0, 0, maxLevel);
    double largest = 0.0;
    for (int call = 0; call < 1500; ++call) {
      const Step step = play(0.3, 0.3, 1, 1.0, 0, maxLevel);
      if (step.frame != (previous.frame + 1) % frames)
        largest =
            std::max(largest, std::abs(engine.level(step.frame) - engine.level(previous.frame)));
      previous = step;
    }
    if (maxLevel > 0)
      EXPECT_LE(largest, maxLevel) << "every move within maxLevel";
    else
      EXPECT_GT(largest, 15.0) << "without the rule moves cross the 20 dB step";
  }
}

TEST(MeshMote, AutomaticThresholdCountsEveryOtherFrame) {
  MeshMote engine = analysed(cyclingTones(6, 700, 3), 0.3, 1);
  EXPECT_EQ(engine.automaticThreshold(),
            automaticThreshold(engine.distanceMatrix(), 1, 0, engine.numFrames()));
}

TEST(MeshMote, FloorKeepsTheWalkOffQuietFramesAndNoRepeatBarsMovesForTheSoundsLength) {
  // Two pitches, every other pair of segments 40 dB quieter: one cluster holds both levels.
  auto sound = cyclingTones(16, 512, 2);
  for (std::size_t t = 0; t < sound.size(); ++t)
    if ((t / 1024) % 2 == 1) sound[t] *= 0.01;
  struct Case {
    double floor;
    bool noRepeat;
  };
  for (Case c : {Case{0.0, false}, Case{-20.0, false}, Case{0.0, true}}) {
    MeshMote engine = analysed(sound, 0.5, 1);
    const auto relative = engine.levelsBelowLoudest();
    ComplexVector frame(kBins);
    RealVector record(2);
    const MeshMote::Controls controls{0.3, 0.5, 1, 0.5, 0, 0.0, c.floor, false, c.noRepeat};
    Index quiet = 0, least = std::numeric_limits<Index>::max();
    std::map<std::pair<Index, Index>, Index> lastMove;
    Index previous = -1;
    for (Index n = 0; n < 2000; ++n) {
      engine.playFrame(frame.view(), controls, record.view());
      const Index f = engine.currentFrame();
      quiet += relative[static_cast<std::size_t>(f)] < -20.0;
      if (previous >= 0 && f != previous + 1 && f != 0) { // not a hand-over to the next frame
        const auto [at, fresh] = lastMove.try_emplace({previous, f}, n);
        if (!fresh) least = std::min(least, n - at->second), at->second = n;
      }
      previous = f;
    }
    if (c.floor < 0)
      EXPECT_EQ(quiet, 0) << "no move lands below the floor, nor does the start";
    else
      EXPECT_GT(quiet, 0) << "without a floor the walk plays the quiet frames";
    if (c.noRepeat)
      EXPECT_GE(least, engine.numFrames()) << "no move is made again within the sound's length";
    else
      EXPECT_LT(least, engine.numFrames()) << "forgetfulness 1 lets moves repeat at once";
  }
}
