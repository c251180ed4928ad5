#include "algorithm/engines/MeshRoam.hpp"
#include "algorithm/distance/AutomaticThreshold.hpp"
#include "support/AllocationCounter.hpp"
#include "support/Signals.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <vector>

using namespace vesk;
using namespace vesk::algorithm;

namespace {

constexpr Index kWindow = 256, kHop = 128, kFFT = 256, kBands = 16;
constexpr std::int64_t kRate = 8000;

// Frames of the same tone are close, frames of different tones far apart.
std::vector<double> alternatingTones(Index segments, Index segmentLength) {
  return test::alternatingTones(segments, segmentLength, static_cast<double>(kRate));
}

MeshRoam analysed(const std::vector<double>& sound, double threshold, std::uint32_t seed = 1) {
  MeshRoam engine(seed);
  VeskTensorView<const double, 1> source(sound.data(), 0, {static_cast<Index>(sound.size())});
  engine.init(source, kRate, {kWindow, kHop, kFFT}, kBands, DistanceFuncs::Distance::JensenShannon,
              threshold);
  return engine;
}

// The walk as first described: an adjacency matrix rebuilt on every threshold change and a
// forget counter per ordered pair, lowered on every call. The engine must match it exactly.
struct ReferenceWalk {
  Eigen::ArrayXXd distances, adjacency, counters;
  Index frames, current = 0, lastStart = -1, run = 0;
  double threshold;
  RandomDraws draws;

  ReferenceWalk(const MeshRoam& e, double t, std::uint32_t seed)
      : distances(e.distanceMatrix().decoded()), frames(e.numFrames()), threshold(t), draws(seed) {
    counters = Eigen::ArrayXXd::Zero(frames, frames);
    rebuild();
  }
  void rebuild() { adjacency = (distances < threshold).cast<double>(); }
  Index count(Index f) const { return static_cast<Index>(adjacency.col(f).sum()); }

  Index step(double start, double t, Index minDur, Index minDist, Index forget) {
    if (t != threshold || std::isnan(t)) {
      threshold = t;
      rebuild();
    }
    counters = (counters - 1).max(0.0);
    Index s = std::lrint((frames - 1) * start);
    if (s != lastStart) {
      lastStart = s;
      current = s;
      for (Index tries = 0; count(current) == 0 && tries < frames; ++tries)
        current = (current + 1) % frames;
      if (count(current) == 0) current = s;
      run = 0;
    } else if (run < minDur) {
      current = (current + 1) % frames;
      ++run;
    } else {
      Index f = current, next;
      if (count(f) < 1) {
        next = (f + 1) % frames;
      } else {
        std::vector<Index> list;
        for (Index g = 0; g < frames; ++g)
          if (std::abs(g - f) > minDist && adjacency(f, g) > 0 && counters(f, g) <= 0)
            list.push_back(g);
        double u = draws.drawUniform();
        if (list.empty()) {
          next = (f + 1) % frames;
        } else {
          next = list[static_cast<std::size_t>(u * list.size())];
          run = 0;
          if (next == f) next = (f + 1) % frames;
        }
      }
      counters(f, next) = static_cast<double>(forget);
      current = next;
    }
    return current;
  }
};

struct Player {
  MeshRoam& engine;
  ComplexVector frame;
  RealVector position{1};
  explicit Player(MeshRoam& e) : engine(e), frame(kFFT / 2 + 1) {}
  Index operator()(double start, double threshold, Index minDur, Index minDist, Index forget,
                   double maxLevel = 0.0) {
    engine.processFrame(frame.view(), start, threshold, minDur, minDist, forget, position.view(),
                        maxLevel);
    return static_cast<Index>(position(0));
  }
};

// One tone, loud in its first half and `quieterBy` dB quieter in its second: frames of the
// two halves have the same band shape, so their distance is all but 0.
std::vector<double> toneAtTwoLevels(Index length, double quieterBy) {
  std::vector<double> x(static_cast<std::size_t>(length));
  const double quiet = std::pow(10.0, -quieterBy / 20.0);
  for (Index t = 0; t < length; ++t)
    x[static_cast<std::size_t>(t)] = (t < length / 2 ? 0.5 : 0.5 * quiet) *
                                     std::sin(2 * M_PI * 700.0 * static_cast<double>(t) / kRate);
  return x;
}

} // namespace

TEST(MeshRoam, AnalysisBuildsSymmetricZeroDiagonalGraph) {
  auto sound = alternatingTones(6, 1024);
  MeshRoam engine = analysed(sound, 0.3);
  ASSERT_TRUE(engine.initialized());
  EXPECT_EQ(engine.numFrames(), (static_cast<Index>(sound.size()) + kHop) / kHop);
  const Eigen::ArrayXXd d = engine.distanceMatrix().decoded();
  EXPECT_TRUE((d.matrix().diagonal().array() == 0).all());
  EXPECT_TRUE((d == d.transpose()).all()) << "distances must be exactly symmetric";
  // Frames in the middle of two A segments are close, an A and a B frame are far apart.
  Index a1 = 4, a2 = 2 * 1024 / kHop + 4, b = 1024 / kHop + 4;
  EXPECT_LT(d(a1, a2), 0.1);
  EXPECT_GT(d(a1, b), 0.5);
}

TEST(MeshRoam, FirstCallHandsOutTheStartFrameRoundedHalvesToEven) {
  auto sound = alternatingTones(2, 1024); // F = 17
  struct Case {
    double start;
    Index expected;
  };
  MeshRoam probe = analysed(sound, 0.3);
  const Index last = probe.numFrames() - 1;
  ASSERT_EQ(last, 16);
  // Frames 0 and 16 are half padding: a start there is taken to the nearest whole frame.
  for (Case c : {Case{0.0, 1}, Case{1.0, last - 1}, Case{0.5, 8}, Case{2.5 / 16, 2},
                 Case{3.5 / 16, 4}, Case{-3.0, 1}, Case{7.0, last - 1}, Case{std::nan(""), 1}}) {
    MeshRoam engine = analysed(sound, 0.3);
    Player play(engine);
    EXPECT_EQ(play(c.start, 0.3, 10, 10, 1), c.expected) << "start " << c.start;
    const ComplexMatrix spectrogram = engine.spectrogram();
    auto row = spectrogram.row(c.expected);
    for (Index k = 0; k < row.size(); ++k)
      ASSERT_EQ(play.frame(k), row(k));
  }
}

TEST(MeshRoam, RunsOfMinDurThenJumpFarAway) {
  auto sound = alternatingTones(8, 1024);
  MeshRoam engine = analysed(sound, 0.3);
  Player play(engine);
  const Index frames = engine.numFrames(), minDur = 10, minDist = 12;
  Index s = play(0.25, 0.3, minDur, minDist, 1);
  ASSERT_EQ(s, std::lrint((frames - 1) * 0.25));
  for (Index i = 1; i <= minDur; ++i)
    EXPECT_EQ(play(0.25, 0.3, minDur, minDist, 1), (s + i) % frames);
  Index from = (s + minDur) % frames;
  Index to = play(0.25, 0.3, minDur, minDist, 1);
  EXPECT_GT(std::abs(to - from), minDist);
  EXPECT_LT(engine.distanceMatrix()(from, to), 0.3);
}

TEST(MeshRoam, JumpsWithoutATargetPlayOnAndTryAgain) {
  auto sound = alternatingTones(2, 1024);
  MeshRoam engine = analysed(sound, 0.3);
  Player play(engine);
  const Index last = engine.numFrames() - 1;
  // minDist beyond the sound: no jump has a candidate.
  EXPECT_EQ(play(1.0, 0.3, 1, 1000, 1), last - 1) << "the last whole frame";
  EXPECT_EQ(play(1.0, 0.3, 1, 1000, 1), last);
  EXPECT_EQ(play(1.0, 0.3, 1, 1000, 1), 0) << "the run wraps after the last frame";
  // The failed attempt leaves the run counter alone, so every call from here tries again.
  for (Index expected = 1; expected <= last; ++expected)
    ASSERT_EQ(play(1.0, 0.3, 1, 1000, 1), expected) << "no candidate: the walk plays on";
  EXPECT_EQ(play(1.0, 0.3, 1, 1000, 1), 0) << "and wraps";
}

TEST(MeshRoam, WalkLeavesAUniqueOpening) {
  // A rising sweep whose frames resemble only their close neighbours, then a long steady
  // tone: from the end of a run in the sweep no neighbour lies more than minDist away.
  const Index sweep = 24 * kHop, tone = 200 * kHop;
  std::vector<double> sound(static_cast<std::size_t>(sweep + tone));
  double phase = 0.0;
  for (Index i = 0; i < sweep + tone; ++i) {
    const double f = i < sweep ? 300.0 + 3200.0 * static_cast<double>(i) / sweep : 660.0;
    phase += 2.0 * M_PI * f / static_cast<double>(kRate);
    sound[static_cast<std::size_t>(i)] = 0.5 * std::sin(phase);
  }
  MeshRoam engine = analysed(sound, 0.3, 9);
  Player play(engine);
  const Index frames = engine.numFrames(), opening = sweep / kHop;
  std::vector<int> visits(static_cast<std::size_t>(frames), 0);
  for (int call = 0; call < 4000; ++call)
    ++visits[static_cast<std::size_t>(play(0.0, 0.3, 10, 10, 1))];
  Index visited = 0, inOpening = 0;
  for (Index g = 0; g < frames; ++g) {
    visited += visits[static_cast<std::size_t>(g)] > 0;
    if (g < opening) inOpening += visits[static_cast<std::size_t>(g)];
  }
  EXPECT_GT(visited, frames / 2) << "the walk reaches the rest of the sound";
  EXPECT_LT(inOpening, 1000) << "and does not keep returning to the opening";
}

TEST(MeshRoam, ThresholdOfZeroPlaysOnWithoutHanging) {
  auto sound = alternatingTones(2, 1024);
  MeshRoam engine = analysed(sound, 0.0);
  Player play(engine);
  const Index frames = engine.numFrames();
  Index s = play(0.5, 0.0, 2, 1, 3);
  EXPECT_EQ(s, 8) << "no frame has a neighbour: the walk stays at the start frame";
  for (Index i = 1; i < 3 * frames; ++i)
    EXPECT_EQ(play(0.5, 0.0, 2, 1, 3), (s + i) % frames);
}

TEST(MeshRoam, ForgetBarsATakenJumpForForgetMinusOneCalls) {
  auto sound = alternatingTones(2, 1024);
  // Everything is a neighbour; minDist leaves frame 0 the only target from the last frame.
  MeshRoam engine = analysed(sound, 0.9);
  Player play(engine);
  const Index last = engine.numFrames() - 1, minDist = last - 1;
  ASSERT_EQ(play(1.0, 0.9, 1, minDist, 5), last - 1) << "the last whole frame";
  ASSERT_EQ(play(1.0, 0.9, 0, minDist, 5), last);
  // minDur 0: every call from here on is a jump attempt.
  EXPECT_EQ(play(1.0, 0.9, 0, minDist, 5), 0);
  EXPECT_EQ(play(1.0, 0.9, 0, minDist, 5), last) << "from 0 the only target is the last frame";
  // Jump last -> 0 was taken 2 calls ago with forget 5: still barred, so the walk plays on,
  // wrapping to 0; from 0, the jump 0 -> last is barred too, so it plays on to frame 1.
  EXPECT_EQ(play(1.0, 0.9, 0, minDist, 5), 0);
  EXPECT_EQ(play(1.0, 0.9, 0, minDist, 5), 1);
}

TEST(MeshRoam, MatchesTheLiteralWalkUnderChangingParameters) {
  struct Case {
    Index segments, segmentLength;
    int calls;
    std::uint32_t seed;
  };
  // Small graphs for many calls, and one of several hundred frames so that candidate
  // selection crosses many chunks of the distance column.
  for (Case c : {Case{10, 700, 4000, 3}, Case{10, 700, 4000, 11}, Case{40, 2000, 500, 5}}) {
    auto sound = alternatingTones(c.segments, c.segmentLength);
    const double thresholds[] = {0.3, 0.05, 0.6, 0.9, 0.0, 0.3};
    MeshRoam engine = analysed(sound, thresholds[0], c.seed);
    ReferenceWalk reference(engine, thresholds[0], c.seed);
    Player play(engine);
    std::mt19937 params(c.seed);
    double start = 0.0, threshold = thresholds[0];
    Index minDur = 3, minDist = 4, forget = 20;
    const int period = c.calls / 40;
    for (int call = 0; call < c.calls; ++call) {
      if (call % (period + 1) == 0) threshold = thresholds[(call / (period + 1)) % 6];
      if (call % (3 * period + 1) == 0)
        start = std::uniform_real_distribution<double>(0, 1)(params);
      if (call % (period / 2 + 1) == 0) {
        minDur = std::uniform_int_distribution<Index>(1, 6)(params);
        minDist = std::uniform_int_distribution<Index>(1, 20 * c.segments)(params);
        forget = std::uniform_int_distribution<Index>(1, 400)(params);
      }
      Index expected = reference.step(start, threshold, minDur, minDist, forget);
      ASSERT_EQ(play(start, threshold, minDur, minDist, forget), expected)
          << "frames " << engine.numFrames() << ", call " << call;
    }
  }
}

TEST(MeshRoam, CopiesContinueTheSameWalk) {
  auto sound = alternatingTones(6, 1024);
  MeshRoam a = analysed(sound, 0.4);
  Player pa(a);
  for (int i = 0; i < 50; ++i)
    pa(0.1, 0.4, 2, 3, 7);
  MeshRoam b = a;
  MeshRoam c;
  c = std::move(b);
  Player pc(c);
  for (int i = 0; i < 500; ++i)
    ASSERT_EQ(pa(0.1, 0.4, 2, 3, 7), pc(0.1, 0.4, 2, 3, 7));
}

TEST(MeshRoam, ShortAndLongOutputFrames) {
  auto sound = alternatingTones(2, 1024);
  MeshRoam engine = analysed(sound, 0.3);
  const Index bins = kFFT / 2 + 1;
  ComplexVector longer(bins + 3), shorter(5);
  for (Index k = 0; k < longer.size(); ++k)
    longer(k) = {-7.0, 0.0};
  RealVector pos(1);
  engine.processFrame(longer.view(), 0.0, 0.3, 10, 10, 1, pos.view());
  EXPECT_EQ(longer(bins - 1), engine.spectrogram()(1, bins - 1));
  EXPECT_EQ(longer(bins + 2), std::complex<double>(-7.0, 0.0)) << "extra elements are kept";
  engine.processFrame(shorter.view(), 0.0, 0.3, 10, 10, 1, pos.view());
  EXPECT_EQ(shorter(4), engine.spectrogram()(2, 4));
}

TEST(MeshRoam, WalkingAllocatesNothing) {
  auto sound = alternatingTones(6, 1024);
  MeshRoam engine = analysed(sound, 0.5);
  Player play(engine);
  play(0.0, 0.5, 1, 2, 50);
  test::AllocationCounter counter;
  for (int i = 0; i < 2000; ++i)
    play(i % 500 == 0 ? i / 2000.0 : 0.5, i % 300 < 150 ? 0.5 : 0.2, 1, 2, 50);
  // With the level rule, the floor, the alignment and the bar on repeats.
  for (int i = 0; i < 1000; ++i)
    engine.playFrame(play.frame.view(), {0.5, 0.5, 1, 2, 50, 6.0, -20.0, true, true},
                     play.position.view());
  EXPECT_EQ(counter.count(), 0u);
}

TEST(MeshRoam, StartMovedEveryFrameIsFollowedEveryFrame) {
  auto sound = alternatingTones(4, 1024);
  MeshRoam engine = analysed(sound, 0.3);
  Player play(engine);
  const Index last = engine.numFrames() - 1;
  for (Index i = 0; i < 200; ++i) {
    const Index frame = (i * 7) % (last + 1);
    double start = static_cast<double>(frame) / static_cast<double>(last);
    // The half-padded first and last frames give way to their whole neighbours.
    ASSERT_EQ(play(start, 0.3, 1, 1, 1), std::clamp<Index>(frame, 1, last - 1)) << "call " << i;
  }
}

TEST(MeshRoam, LevelRuleKeepsEveryJumpWithinMaxLevel) {
  // Without the rule jumps cross between the halves 20 dB apart; with it none does, and a
  // frame's run continues where no target is near enough in level.
  const auto sound = toneAtTwoLevels(40 * kHop, 20.0);
  struct Case {
    double maxLevel;
    bool crosses;
  };
  for (Case c : {Case{0.0, true}, Case{3.0, false}, Case{30.0, true}}) {
    MeshRoam engine = analysed(sound, 0.3, 5);
    Player play(engine);
    Index previous = play(0.0, 0.3, 2, 3, 1, c.maxLevel);
    double largest = 0.0;
    for (int call = 0; call < 600; ++call) {
      const Index frame = play(0.0, 0.3, 2, 3, 1, c.maxLevel);
      if (frame != (previous + 1) % engine.numFrames())
        largest = std::max(largest, std::abs(engine.level(frame) - engine.level(previous)));
      previous = frame;
    }
    if (c.crosses)
      EXPECT_GT(largest, 15.0) << "maxLevel " << c.maxLevel << " lets jumps cross levels";
    else
      EXPECT_LE(largest, c.maxLevel) << "every jump within maxLevel " << c.maxLevel;
  }
}

TEST(MeshRoam, AutomaticThresholdSkipsFramesWithinMinDist) {
  const auto sound = alternatingTones(6, 1000);
  MeshRoam engine = analysed(sound, 0.3);
  const auto& d = engine.distanceMatrix();
  for (Index minDist : {1, 10}) {
    EXPECT_EQ(engine.automaticThreshold(minDist),
              automaticThreshold(d, minDist + 1, 0, engine.numFrames()))
        << "partners lie more than minDist " << minDist << " frames away";
  }
}

namespace {

// The frame the walk plays on each of `calls` calls under `controls`.
std::vector<Index> walk(MeshRoam& engine, const MeshRoam::Controls& controls, Index calls,
                        std::vector<double>* centres = nullptr) {
  ComplexVector frame(kFFT / 2 + 1);
  RealVector position(1);
  std::vector<Index> played;
  for (Index n = 0; n < calls; ++n) {
    engine.playFrame(frame.view(), controls, position.view());
    played.push_back(engine.currentFrame());
    if (centres) centres->push_back(position(0) * kHop);
  }
  return played;
}

// Calls between a jump and its next repeat, the least over the walk (a large number if none).
Index leastRepeatGap(const std::vector<Index>& played) {
  std::map<std::pair<Index, Index>, Index> last;
  Index least = std::numeric_limits<Index>::max();
  for (Index n = 1; n < static_cast<Index>(played.size()); ++n) {
    const auto f = played[static_cast<std::size_t>(n - 1)], g = played[static_cast<std::size_t>(n)];
    if (g == f + 1 || g == 0) continue; // playing on
    const auto [at, fresh] = last.try_emplace({f, g}, n);
    if (!fresh) least = std::min(least, n - at->second), at->second = n;
  }
  return least;
}

} // namespace

TEST(MeshRoam, FloorKeepsJumpsAndStartsOffQuietFrames) {
  const auto sound = toneAtTwoLevels(8192, 40.0);
  for (double floor : {0.0, -20.0}) {
    MeshRoam engine = analysed(sound, 0.3);
    const auto relative = engine.levelsBelowLoudest();
    const auto played = walk(engine, {0.75, 0.3, 2, 4, 1, 0.0, floor}, 2000);
    Index quietTargets = 0;
    for (std::size_t n = 1; n < played.size(); ++n)
      if (played[n] != played[n - 1] + 1)
        quietTargets += relative[static_cast<std::size_t>(played[n])] < -20.0;
    if (floor < 0) {
      EXPECT_GE(relative[static_cast<std::size_t>(played[0])], floor) << "the start moves on";
      EXPECT_EQ(quietTargets, 0) << "no jump lands below the floor";
    } else {
      EXPECT_GT(quietTargets, 0) << "without a floor jumps cross into the quiet half";
    }
  }
}

TEST(MeshRoam, NoRepeatBarsEveryJumpForTheSoundsLength) {
  const auto sound = alternatingTones(8, 1024);
  for (bool noRepeat : {false, true}) {
    MeshRoam engine = analysed(sound, 0.3);
    const Index gap =
        leastRepeatGap(walk(engine, {0.0, 0.3, 1, 1, 1, 0.0, 0.0, false, noRepeat}, 3000));
    if (noRepeat)
      EXPECT_GE(gap, engine.numFrames()) << "a jump is not taken again within the sound's length";
    else
      EXPECT_LT(gap, engine.numFrames()) << "forget 1 lets jumps repeat at once";
  }
}

TEST(MeshRoam, AlignedJumpsLandWhereThePeriodicSoundContinues) {
  // Noise repeating every 100 samples: any target is within half a hop of a repeat.
  constexpr Index kPeriod = 100;
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  std::vector<double> pattern(kPeriod), sound(8192);
  for (double& v : pattern)
    v = u(gen);
  for (std::size_t t = 0; t < sound.size(); ++t)
    sound[t] = pattern[t % kPeriod];
  MeshRoam engine = analysed(sound, 0.5);
  std::vector<double> centres;
  const auto played = walk(engine, {0.3, 0.5, 2, 4, 1, 0.0, 0.0, true}, 400, &centres);
  Index jumps = 0;
  for (std::size_t n = 1; n < played.size(); ++n) {
    const auto continuation = std::lrint(centres[n - 1]) + kHop;
    const auto landing = std::lrint(centres[n]);
    if (played[n] == played[n - 1] + 1 || played[n] == 0) continue;
    ++jumps;
    // Frames at the sound's ends are partly silence, and align on what is there.
    const Index last = engine.numFrames() - 3;
    if (played[n] < 2 || played[n] > last || played[n - 1] > last) continue;
    EXPECT_EQ((landing - continuation) % kPeriod, 0) << "call " << n;
  }
  EXPECT_GT(jumps, 20);
}
