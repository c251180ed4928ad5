/*
 * Checks the loop engine from distance analysis to playback, mostly on synthetic sounds whose
 * right answer can be worked out independently. An engine is first analysed, which leaves its
 * distances readable, then fitted with a threshold and rules, which turns the distances into
 * candidate loops and releases them, and then played one frame per call; init does the first two
 * steps at once. Tests that need distances therefore copy them before fitting. Loops are pairs of
 * frames whose end is exclusive, so the last frame played before a wrap is end - 1.
 */
#include "algorithm/engines/MeshCycle.hpp"
#include "algorithm/graph/FrameAnalysis.hpp"

#include "algorithm/spectral/STFT.hpp"

#include "support/AllocationCounter.hpp"
#include "support/Signals.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <utility>
#include <vector>

using namespace vesk;
using namespace vesk::algorithm;

namespace {

// With these sizes frames overlap by half, and frame l is centred on sample l * 128: 8192 samples
// give 8192 / 128 + 1 = 65 frames.
constexpr Index kWindow = 256, kHop = 128, kFFT = 256, kBands = 16;
constexpr std::int64_t kRate = 8000;
constexpr auto kJensenShannon = DistanceFuncs::Distance::JensenShannon;

using Pair = std::pair<Index, Index>;

// Stops before fit, so the caller can still read the distances and choose the threshold and rules
// itself.
MeshCycle analysedOnly(const std::vector<double>& sound) {
  MeshCycle engine;
  engine.analyse(
      VeskTensorView<const double, 1>(sound.data(), 0, {static_cast<Index>(sound.size())}), kRate,
      {kWindow, kHop, kFFT}, kBands, kJensenShannon);
  return engine;
}

// Tones that change every `segment` samples: frames of one tone alike, of two tones apart.
std::vector<double> tones(Index segments = 8, Index segment = 1024) {
  return test::alternatingTones(segments, segment, static_cast<double>(kRate));
}

// The candidates as the engine's rule defines them, scanned over the distances: pairs of
// whole frames, the sound's own loop after the pairs of its first frame, and with a level
// rule only loops whose wrap from j - 1 to i keeps within it.
std::vector<Pair> expectedCandidates(const MeshCycle& e, const Eigen::ArrayXXd& distances,
                                     double threshold, bool quantize, double maxLevel = 0.0) {
  std::vector<Pair> out;
  // Quantized ends advance by whole periods from each start: with a period of 8, start 3 is tried
  // with 11, 19, 27 and so on.
  const Index step = quantize ? e.period() : 1;
  const Index first = e.firstLoopFrame(), end = e.loopFramesEnd();
  // The end is exclusive, so the wrap goes from frame j - 1 to frame i, and those are the two
  // levels that count. A maxLevel of 0 or less turns the rule off.
  auto wrapOk = [&](Index i, Index j) {
    return maxLevel <= 0 || std::abs(e.level(j - 1) - e.level(i)) <= maxLevel;
  };
  for (Index i = first; i < end; ++i) {
    // When quantizing, an onset at the start admits the pair whatever its distance; the level rule
    // still applies to it.
    for (Index j = i + step; j < end; j += step)
      if ((distances(i, j) < threshold || (quantize && e.onsets()[static_cast<std::size_t>(i)])) &&
          wrapOk(i, j))
        out.emplace_back(i, j);
    // The sound's own loop needs no distance below the threshold, but it must pass the level rule.
    // Its end lies past each j tried above, so adding it here keeps the list in order of start,
    // then end, without a duplicate.
    if (i == first && wrapOk(first, end)) out.emplace_back(first, end);
  }
  return out;
}

// The candidates in order of start, then end.
std::vector<Pair> candidatesInOrder(const MeshCycle& e) {
  // Nothing is sorted here: the list keeps the order in which the engine visits its candidates, so
  // comparing it with the expected list tests that order too.
  std::vector<Pair> out;
  e.candidates().forEach([&](Index start, Index end) { out.emplace_back(start, end); });
  return out;
}

// Plays the given number of frames with one unchanged request and returns their indices, as
// doubles. The engine keeps its position between calls, so a second call goes on where the first
// one stopped.
std::vector<double> playFrames(MeshCycle& e, Index start, Index end, Index frames) {
  std::vector<double> played;
  ComplexVector frame(e.fftSize() / 2 + 1);
  const ComplexMatrix spectrogram = e.spectrogram();
  for (Index n = 0; n < frames; ++n) {
    // Read before the call, because playFrame writes the current frame and then moves on.
    const Index current = e.currentFrame();
    e.playFrame(start, end, frame.view());
    EXPECT_EQ(frame(3), spectrogram(current, 3)) << "the frame played is the current one";
    played.push_back(static_cast<double>(current));
  }
  return played;
}

} // namespace

// Each lag averages its own diagonal: lag 1 has the distances 0.2 and 0.4, mean 0.3, similarity
// 0.7; lag 2 has the single distance 0.6, similarity 0.4. Lag 0 compares frames with themselves
// and gives 1.
TEST(MeshCycle, LagProfileIsTheMeanSimilarityPerLag) {
  Eigen::ArrayXXd d(3, 3);
  d << 0, 0.2, 0.6, 0.2, 0, 0.4, 0.6, 0.4, 0;
  const auto profile = MeshCycle::lagProfileOf(d);
  ASSERT_EQ(profile.size(), 3u);
  EXPECT_DOUBLE_EQ(profile[0], 1.0);
  EXPECT_DOUBLE_EQ(profile[1], 1.0 - (0.2 + 0.4) / 2);
  EXPECT_DOUBLE_EQ(profile[2], 1.0 - 0.6);
}

TEST(MeshCycle, PeriodIsTheSmallestLagOfTheThreeHighestPeaks) {
  struct Case {
    const char* what;
    std::vector<std::pair<Index, double>> peaks; // lag, height
    Index frames;
    Index period;
  };
  // In the first case the peak at 10 has the smallest lag but ranks fourth in height, so the
  // answer is 20, the smallest among 40, 20 and 60. With 50 frames the search ends at lag 25, so
  // the peak at 30 is not seen and the period falls back to 1.
  const Case cases[] = {
      {"peaks at 40, 20, 60, highest first", {{40, 0.9}, {20, 0.8}, {60, 0.7}, {10, 0.6}}, 200, 20},
      {"a fourth, lower peak does not count",
       {{30, 0.9}, {45, 0.8}, {60, 0.7}, {15, 0.1}},
       200,
       30},
      {"one peak", {{7, 0.5}}, 40, 7},
      {"no peak", {}, 40, 1},
      {"peaks beyond F/2 are not looked at", {{30, 0.9}}, 50, 1},
      {"fewer than 6 frames", {}, 5, 1},
      {"a single frame", {}, 1, 1},
  };
  for (const Case& c : cases) {
    // A profile of zeros makes each listed lag an isolated peak. Lag 0 is set to 1, as in a real
    // profile, and must not be taken for a period although it is the highest value.
    std::vector<double> profile(static_cast<std::size_t>(c.frames), 0.0);
    if (!profile.empty()) profile[0] = 1.0;
    for (const auto& [lag, height] : c.peaks)
      profile[static_cast<std::size_t>(lag)] = height;
    EXPECT_EQ(MeshCycle::periodOf(profile), c.period) << c.what;
  }
}

TEST(MeshCycle, OnsetsAreWhereConsecutiveFramesSuddenlyDiffer) {
  const Index frames = 20;
  Eigen::ArrayXXd d = Eigen::ArrayXXd::Constant(frames, frames, 0.05);
  d.matrix().diagonal().setZero();
  // The mark belongs on frame i, the last one before the change, and not on i + 1. Both mirrored
  // elements are set to keep the matrix symmetric.
  for (Index i : {6, 13}) // frames i and i + 1 far apart
    d(i, i + 1) = d(i + 1, i) = 0.8;
  const auto onsets = MeshCycle::onsetsOf(d);
  for (Index i = 0; i < frames; ++i)
    EXPECT_EQ(onsets[static_cast<std::size_t>(i)], i == 6 || i == 13 ? 1 : 0) << "frame " << i;
  // A single frame has no successor to differ from, and still gets its one entry, 0.
  EXPECT_EQ(MeshCycle::onsetsOf(Eigen::ArrayXXd::Zero(1, 1)), std::vector<std::int32_t>{0});
}

// The engine keeps the lower triangle only; what it makes of it is what the whole matrix
// gives: lag profile, period, onsets, automatic thresholds and candidates.
TEST(MeshCycle, TheLowerTriangleAloneGivesWhatTheWholeMatrixGives) {
  // Segments of 700 samples are no multiple of the hop of 128, so the tone changes fall at varying
  // places within the frames.
  const auto sound = tones(12, 700);
  const VeskTensorView<const double, 1> source(sound.data(), 0, {static_cast<Index>(sound.size())});
  MeshCycle lower = analysedOnly(sound);
  ASSERT_EQ(lower.distanceMatrix().layout(), FrameDistances::Layout::kLower);
  MeshCycle whole;
  whole.analyse(FrameAnalysis::of({source,
                                   kRate,
                                   {kWindow, kHop, kFFT},
                                   kBands,
                                   kJensenShannon,
                                   FrameDistances::Layout::kWhole}));
  // These are compared exactly, without a tolerance: reading a distance from the other side of the
  // diagonal must not change even the rounding of the sums.
  EXPECT_EQ(lower.lagProfile(), whole.lagProfile());
  EXPECT_EQ(lower.period(), whole.period());
  EXPECT_EQ(lower.onsets(), whole.onsets());
  for (bool quantize : {false, true})
    EXPECT_EQ(lower.automaticThreshold(quantize), whole.automaticThreshold(quantize));
  // Fitting comes after the other comparisons because it releases the distances.
  lower.fit(0.3, true);
  whole.fit(0.3, true);
  EXPECT_EQ(candidatesInOrder(lower), candidatesInOrder(whole));

  // A minute at these sizes has about 5168 frames. The whole matrix would take about 53.4 MB and
  // the limit is 0.6 of that, 32 MB; a lower triangle with its diagonal takes about 26.7 MB, which
  // leaves some 5 MB for the rest of the analysis. The samples are subtracted because they are
  // needed with either layout.
  const FrameSizes sizes{1024, 512, 1024};
  const Index minute = 60 * 44100;
  const double frames = static_cast<double>(sizes.numFrames(minute));
  const double samples = static_cast<double>(minute) * sizeof(double);
  EXPECT_LT(MeshCycle::analysisBytes(minute, sizes) - samples, 0.6 * frames * frames * 2)
      << "no whole F x F matrix of 16-bit codes";
}

TEST(MeshCycle, CandidatesFollowThresholdAndQuantizeInOrderOfStartThenEnd) {
  const auto sound = tones();
  struct Case {
    double threshold;
    bool quantize;
  };
  // No distance is below 0, so the case of 0.0 with quantizing leaves the pairs that start at an
  // onset, plus the sound's own loop.
  for (const Case c : {Case{0.3, false}, Case{0.3, true}, Case{0.0, true}, Case{1.0, false}}) {
    SCOPED_TRACE(::testing::Message()
                 << "threshold " << c.threshold << ", quantize " << c.quantize);
    MeshCycle e = analysedOnly(sound);
    // The decoded values are those the engine compares with the threshold. Distances computed
    // afresh would lack the rounding of the 16-bit codes and could fall on the other side of it.
    const Eigen::ArrayXXd distances = e.distanceMatrix().decoded();
    const auto expected = expectedCandidates(e, distances, c.threshold, c.quantize);
    // Counting must agree with what fit then stores, and it has to come first, while the distances
    // are still there.
    EXPECT_EQ(e.countCandidates(c.threshold, c.quantize), static_cast<Index>(expected.size()));
    e.fit(c.threshold, c.quantize);
    EXPECT_EQ(candidatesInOrder(e), expected) << "candidates in order of start, then end";
    EXPECT_EQ(e.distanceMatrix().size(), 0) << "the distances are released once fitted";
    const Index step = c.quantize ? e.period() : 1;
    for (const auto& [i, j] : expected)
      if (j != e.loopFramesEnd()) { // the sound's own loop has the sound's length
        ASSERT_EQ((j - i) % step, 0) << "quantized lengths are multiples of the period";
      }
  }
}

TEST(MeshCycle, QuantizedOnsetPairsAreCandidatesHoweverFarApart) {
  const auto sound = tones();
  MeshCycle e = analysedOnly(sound);
  ASSERT_GT(e.period(), 1) << "the alternating tones repeat";
  // Without an onset, find returns the end and this index equals the number of flags, which the
  // assertion on the next line catches.
  const Index onset = std::find(e.onsets().begin(), e.onsets().end(), 1) - e.onsets().begin();
  ASSERT_LT(onset, e.numFrames()) << "the tone changes are onsets";
  // A threshold of 0 admits no pair by its distance, so the pairs found below owe their place to
  // the onset rule.
  e.fit(0.0, true);
  std::set<Pair> got;
  for (const auto& [i, j] : candidatesInOrder(e))
    got.emplace(i, j);
  for (Index j = onset + e.period(); j < e.numFrames(); j += e.period())
    EXPECT_TRUE(got.count({onset, j})) << "(" << onset << ", " << j << ")";
}

TEST(MeshCycle, TheProgressGivenToItsStepsStopsThem) {
  const auto sound = tones();
  const FrameAnalysis::Input input{
      VeskTensorView<const double, 1>(sound.data(), 0, {static_cast<Index>(sound.size())}),
      kRate,
      {kWindow, kHop, kFFT},
      kBands};
  const AnalysisProgress stop([](double) { return false; });
  MeshCycle engine;
  // The analysis of the frames runs to its end here, as it is given no progress; the stop is taken
  // in the engine's own part of the work.
  EXPECT_THROW(engine.analyse(FrameAnalysis::of(input), stop), AnalysisStopped);
  engine.analyse(FrameAnalysis::of(input));
  // A stopped fit leaves the engine uninitialised but keeps the analysis: the next fit succeeds
  // without another call of analyse.
  EXPECT_THROW(engine.fit(0.3, false, 0.0, false, 0, stop), AnalysisStopped);
  EXPECT_FALSE(engine.initialized());
  engine.fit(0.3, false);
  EXPECT_TRUE(engine.initialized());
}

TEST(MeshCycle, InitWritesTheWholeSoundAsTheLoop) {
  const auto sound = tones();
  for (double threshold : {0.0, 0.3}) {
    MeshCycle e;
    RealVector status(4);
    e.init(VeskTensorView<const double, 1>(sound.data(), 0, {static_cast<Index>(sound.size())}),
           kRate, {kWindow, kHop, kFFT}, kBands, kJensenShannon, threshold, false, status.view());
    EXPECT_TRUE(e.initialized());
    // 65 frames of 256 samples at a hop of 128: the first and the last are half padding.
    EXPECT_EQ(status(0), 1.0);
    // The end is exclusive: with 65 frames it is 64, and frame 63 is the last one played.
    EXPECT_EQ(status(1), static_cast<double>(e.numFrames() - 1));
    EXPECT_EQ(status(2), static_cast<double>(e.period()));
    EXPECT_EQ(status(3), static_cast<double>(e.candidateCount()));
    // Compares two truth values, so it holds both ways: exactly one candidate at threshold 0, and
    // some other number at 0.3.
    EXPECT_EQ(e.candidateCount() == 1, threshold == 0.0)
        << "no distance is below 0, leaving the sound's own loop; many below 0.3";
  }
}

TEST(MeshCycle, FindsTheCandidateNearestToTheRequest) {
  const auto sound = tones();
  MeshCycle e = analysedOnly(sound);
  e.fit(0.3, false);
  const auto candidates = candidatesInOrder(e);
  ComplexVector frame(kFFT / 2 + 1);
  const Index frames = e.numFrames();
  // The grid includes requests the engine has no candidate for, such as an empty loop with start
  // equal to end, or frame 0 as the start.
  for (Index start = 0; start <= frames; start += 3)
    for (Index end = start; end <= frames; end += 5) {
      e.playFrame(start, end, frame.view());
      double best = std::numeric_limits<double>::infinity();
      for (const auto& [i, j] : candidates)
        best = std::min(best, std::hypot(i - start, j - end));
      // Compares how far the loop is from the request and not which loop it is, since several can
      // be equally near: for the request (10, 10), loops (9, 10) and (10, 11) are both 1 away.
      ASSERT_EQ(std::hypot(e.loopStart() - start, e.loopEnd() - end), best)
          << "request (" << start << ", " << end << ")";
    }
}

TEST(MeshCycle, ShortLoopsAreFoundWhereTheSoundHasThem) {
  // One steady tone: neighbouring frames are alike, so loops of a frame or two exist anywhere.
  std::vector<double> tone(16000);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = 0.5 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / kRate);
  MeshCycle e = analysedOnly(tone);
  e.fit(0.3, false);
  ComplexVector frame(kFFT / 2 + 1);
  // Each request is itself a candidate, at distance 0 from what is asked, so the search has to
  // return exactly that loop.
  for (Index start : {5, 40, 100}) {
    e.playFrame(start, start + 2, frame.view());
    EXPECT_EQ(e.loopStart(), start);
    EXPECT_EQ(e.loopEnd(), start + 2);
  }
}

TEST(MeshCycle, PlaysOnToTheLoopsEndThenCycles) {
  const auto sound = tones();
  MeshCycle e = analysedOnly(sound);
  e.fit(0.3, false);
  const Index frames = e.numFrames();
  // Playback starts at the first whole frame and runs on into the loop nearest to the request.
  const Index w = e.firstLoopFrame();
  ASSERT_GT(w, 0);
  const auto first = playFrames(e, 20, 30, 60);
  const Index a = e.loopStart(), b = e.loopEnd();
  ASSERT_LT(a, b);
  for (Index n = 0; n < 60; ++n) {
    // Playback is linear from frame w up to the loop's end, then cycles with the loop's length.
    // For w = 1 and a loop from 20 to 30, n = 28 plays frame 29 and n = 29 plays 20 + 0 % 10 = 20.
    const Index expected = n + w < b ? n + w : a + (n + w - b) % (b - a);
    ASSERT_EQ(first[static_cast<std::size_t>(n)], expected) << "frame " << n;
  }
  // A request whose loop ends before the current frame returns to its start at once.
  const Index current = e.currentFrame();
  e.playFrame(0, 5, ComplexVector(kFFT / 2 + 1).view());
  ASSERT_LE(e.loopEnd(), current);
  EXPECT_EQ(e.currentFrame(), e.loopStart());

  // No candidate but the sound's own loop: the whole frames cycle.
  MeshCycle none = analysedOnly(sound);
  none.fit(0.0, false);
  const Index wholeEnd = frames - 1;
  const auto whole = playFrames(none, 10, 20, 2 * frames + 3);
  // With 65 frames the loop runs from 1 to 64, which is 63 frames: n = 62 plays frame 63 and n =
  // 63 is back at frame 1. The 133 frames played cover two wraps.
  for (Index n = 0; n < 2 * frames + 3; ++n)
    ASSERT_EQ(whole[static_cast<std::size_t>(n)], 1 + n % (wholeEnd - 1)) << "frame " << n;
  EXPECT_EQ(none.loopStart(), 1);
  EXPECT_EQ(none.loopEnd(), wholeEnd);
}

TEST(MeshCycle, LoopsRunOnlyThroughWholeFrames) {
  // Frame l holds samples [l H - W / 2, l H + W / 2): whole frames by window and hop.
  struct Case {
    Index samples, window, hop, first, end;
  };
  // For 8192 samples, window 256 and hop 64, frame 2 is the first to start at sample 0 or later,
  // and frame 126 ends exactly at 8192, so the exclusive end is 127. A sound of 100 samples holds
  // no whole window; the range is then 0 to 1, so that there is still a frame to loop.
  for (Case c :
       {Case{8192, 256, 128, 1, 64}, Case{8192, 256, 64, 2, 127}, Case{8000, 1024, 512, 1, 15},
        Case{8192, 2048, 512, 2, 15}, Case{300, 256, 128, 1, 2}, Case{100, 256, 128, 0, 1}}) {
    const auto [first, end] = MeshCycle::wholeFrames(c.samples, {c.window, c.hop, c.window});
    EXPECT_EQ(first, c.first) << c.samples << " samples, window " << c.window;
    EXPECT_EQ(end, c.end) << c.samples << " samples, window " << c.window;
  }
  // The whole sound asked for is the sound's own loop, however near its half-padded ends
  // sound to each other.
  const auto sound = tones();
  MeshCycle e = analysedOnly(sound);
  e.fit(0.9, false);
  for (const auto& [i, j] : candidatesInOrder(e)) {
    ASSERT_GE(i, 1) << "no loop starts at the half-padded frame 0";
    ASSERT_LE(j, e.numFrames() - 1) << "nor runs through the last frame";
  }
  ComplexVector frame(kFFT / 2 + 1);
  // The request from 0 to 65 lies outside the whole frames; the loop from 1 to 64 is one frame off
  // at either end, and no allowed loop is nearer.
  e.playFrame(0, e.numFrames(), frame.view());
  EXPECT_EQ(e.loopStart(), 1);
  EXPECT_EQ(e.loopEnd(), e.numFrames() - 1);
}

TEST(MeshCycle, LevelRuleKeepsEveryWrapWithinMaxLevel) {
  // A tone decaying over 40 dB: loops over the whole decay wrap from quiet to loud.
  std::vector<double> decay(12000);
  for (std::size_t t = 0; t < decay.size(); ++t)
    decay[t] = 0.5 * std::pow(10.0, -2.0 * static_cast<double>(t) / 12000.0) *
               std::sin(2 * M_PI * 440.0 * static_cast<double>(t) / kRate);
  // The tone loses about 0.43 dB per hop, so a limit of 3 dB leaves about 7 hops between a loop's
  // first and last frame. The sound's own loop wraps over nearly 39 dB and is dropped by the rule
  // as well.
  for (double maxLevel : {0.0, 3.0}) {
    MeshCycle e = analysedOnly(decay);
    const auto expected = expectedCandidates(e, e.distanceMatrix().decoded(), 0.3, false, maxLevel);
    e.fit(0.3, false, maxLevel);
    ASSERT_EQ(candidatesInOrder(e), expected);
    double largest = 0.0;
    // The expected list was just found equal to the engine's candidates, so measuring it measures
    // them.
    for (const auto& [i, j] : expected)
      largest = std::max(largest, std::abs(e.level(j - 1) - e.level(i)));
    if (maxLevel > 0)
      EXPECT_LE(largest, maxLevel);
    else
      EXPECT_GT(largest, 20.0) << "without the rule loops wrap across the decay";
  }
}

TEST(MeshCycle, SearchesOnlyWhenTheRequestChangesAndAllocatesNothing) {
  const auto sound = tones();
  MeshCycle e = analysedOnly(sound);
  e.fit(0.5, false);
  ComplexVector frame(kFFT / 2 + 1);
  Index changes = 0;
  // No request is negative, so the first one counts as a change.
  Pair last{-1, -1};
  // Created after the engine, its fit and the output frame, whose allocations are allowed; from
  // here on playback may not allocate.
  test::AllocationCounter counter;
  for (Index n = 0; n < 500; ++n) {
    // The start changes every 50 frames and the end every 70, together at 350, which makes 16
    // changes with the first request. Alignment is switched on at 260, where neither changes, so
    // its search comes on top: 17.
    const Pair request{n / 50, e.numFrames() - n / 70};
    changes += request != last;
    last = request;
    // Aligned and entered at once for half of the time.
    e.playFrame(request.first, request.second, frame.view(), n >= 260, n >= 260);
  }
  EXPECT_EQ(counter.count(), 0u);
  EXPECT_EQ(e.loopSearches(), changes + 1) << "the first request, each change and the alignment's";
  EXPECT_GT(changes, 10);
}

// Of the 3 frames only frame 1 is whole, so the sound's own loop is a single frame long.
// Quantizing advances by the period, which must therefore never be 0, or the search for ends would
// not finish.
TEST(MeshCycle, ShortSourcesAndPeriodOneStillLoop) {
  // 3 frames: no peak in the profile, so the period is 1, and quantizing still ends.
  const std::vector<double> shortSound(300, 0.25);
  for (bool quantize : {false, true}) {
    MeshCycle e;
    RealVector status(4);
    e.init(VeskTensorView<const double, 1>(shortSound.data(), 0, {300}), kRate,
           {kWindow, kHop, kFFT}, kBands, kJensenShannon, 0.3, quantize, status.view());
    EXPECT_EQ(e.numFrames(), 3);
    EXPECT_EQ(e.period(), 1);
    const auto played = playFrames(e, 0, 3, 9);
    for (double f : played) {
      EXPECT_GE(f, 0);
      EXPECT_LT(f, 3);
    }
  }
}

TEST(MeshCycle, KeepsASummaryOfTheDistancesItReleases) {
  // 65 frames: every distance kept; 641 frames: shared out among the blocks.
  for (const Index segments : {Index{8}, Index{80}}) {
    MeshCycle e = analysedOnly(tones(segments));
    const Eigen::ArrayXXd distances = e.distanceMatrix().decoded();
    // Copied before either fit, so that both engines start from the same distances, one asked for
    // a summary and one not.
    MeshCycle without = e;
    without.fit(0.3, false);
    EXPECT_EQ(without.distanceSummary().blocks(), 0) << "no summary unless one is asked for";
    e.fit(0.3, false, 0.0, true);
    const DistanceSummary& kept = e.distanceSummary();
    // Made from the whole decoded matrix, while the engine makes its summary from the lower
    // triangle it keeps; the two have to agree on both sides of the diagonal.
    const DistanceSummary expected = DistanceSummary::of(distances, MeshCycle::kSummaryBlocks);
    ASSERT_EQ(kept.blocks(), std::min(e.numFrames(), MeshCycle::kSummaryBlocks));
    for (Index r = 0; r < kept.blocks(); r += 7)
      for (Index c = 0; c < kept.blocks(); c += 5) {
        ASSERT_EQ(kept.minimum(r, c), expected.minimum(r, c)) << r << "," << c;
        ASSERT_EQ(kept.mean(r, c), expected.mean(r, c)) << r << "," << c;
      }
  }
}

namespace {

// Seeded noise repeating every `period` samples: exactly periodic material.
std::vector<double> periodicNoise(Index period, Index repeats) {
  // The fixed seed gives the same pattern on each run, so the limits in dB below are met or missed
  // repeatably.
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  std::vector<double> pattern(static_cast<std::size_t>(period));
  for (double& v : pattern)
    v = u(gen);
  std::vector<double> x(static_cast<std::size_t>(period * repeats));
  for (std::size_t t = 0; t < x.size(); ++t)
    x[t] = pattern[t % pattern.size()];
  return x;
}

// Energy of the difference between two spectra against the second's, in dB.
double residualDb(VeskTensorView<const std::complex<double>, 1> a,
                  VeskTensorView<const std::complex<double>, 1> b) {
  double difference = 0.0, energy = 0.0;
  for (Index k = 0; k < a.size(); ++k) {
    difference += std::norm(a(k) - b(k));
    energy += std::norm(b(k));
  }
  // The floor keeps the logarithm finite when the spectra are identical. The second spectrum must
  // have some energy, as it is the divisor.
  return 10.0 * std::log10(std::max(difference, 1e-300) / energy);
}

} // namespace

TEST(MeshCycle, AlignedLoopsRepeatPeriodicMaterialToTheSample) {
  // A pattern of 1000 samples: the loop of 8 hops (1024 samples) is 24 samples too long.
  constexpr Index kPeriod = 1000;
  const auto sound = periodicNoise(kPeriod, 12);
  const VeskTensorView<const double, 1> source(sound.data(), 0, {static_cast<Index>(sound.size())});
  for (bool align : {false, true}) {
    MeshCycle e = analysedOnly(sound);
    e.fit(0.9, false);
    ComplexVector played(kFFT / 2 + 1);
    const Index start = 20, end = 28;
    // The sample at which the next frame would be centred if playback simply went on; -1 until a
    // frame has been played, so the first is not taken for a wrap.
    Index natural = -1;
    double worst = -400.0;
    // Playback starts at frame 1 and reaches the loop's end at 28 after 27 frames, then wraps
    // about every 8 frames, so 60 frames contain several wraps.
    for (Index n = 0; n < 60; ++n) {
      const Index centre = e.currentSample();
      e.playFrame(start, end, played.view(), align);
      if (natural >= 0 && centre != natural) { // a wrap: against the frame the sound would play
        ComplexVector expected(kFFT / 2 + 1);
        // Analyses the source where playback would have continued without the wrap. In periodic
        // material a jump back by exactly 1000 samples gives this same spectrum, while a jump by
        // 1024 is 24 samples off.
        STFT(e.frameSizes()).processAt(source, natural, expected.view());
        worst = std::max(worst, residualDb(played.view(), expected.view()));
      }
      natural = centre + kHop;
    }
    ASSERT_EQ(e.loopStart(), start);
    ASSERT_EQ(e.loopEnd(), end);
    if (align) {
      // 28 * 128 - 24 = 3560, and the start is at 20 * 128 = 2560, which makes a loop of exactly
      // 1000 samples.
      EXPECT_EQ(e.loopEndSample(), end * kHop - 24) << "the loop is the pattern's length";
      EXPECT_LE(worst, -40.0) << "the wrap continues the sound";
      RealVector status(MeshCycle::kRecordSize);
      e.writeStatus(status.view());
      // The end is given in hops and may be fractional: 3560 / 128 = 27.8125.
      EXPECT_DOUBLE_EQ(status(1), static_cast<double>(end * kHop - 24) / kHop)
          << "the record's end says its sample";
      e.playFrame(start, end, played.view(), false);
      EXPECT_EQ(e.loopEndSample(), end * kHop) << "turned off, the loop is whole hops again";
    } else {
      EXPECT_EQ(e.loopEndSample(), end * kHop);
      EXPECT_GT(worst, -10.0) << "a whole-hop loop wraps off the pattern";
    }
  }
}

TEST(MeshCycle, ImmediateEntersANewLoopAtTheNextFrame) {
  const auto sound = tones();
  for (bool immediate : {false, true}) {
    MeshCycle e = analysedOnly(sound);
    e.fit(0.3, false);
    ComplexVector frame(kFFT / 2 + 1);
    playFrames(e, 2, 6, 3); // in the loop asked for first
    const Index before = e.currentFrame();
    e.playFrame(40, 50, frame.view(), false, immediate);
    // Makes sure that the new loop lies ahead of playback. Otherwise entering it at once and
    // playing on towards it could not be told apart below.
    ASSERT_GT(e.loopStart(), before + 1);
    if (immediate)
      EXPECT_EQ(e.currentFrame(), e.loopStart() + 1) << "the loop's start played at once";
    else
      EXPECT_EQ(e.currentFrame(), before + 1) << "playback goes on until it reaches the loop";
  }
}

TEST(MeshCycle, NoLoopStartsBelowTheFloor) {
  // Loud and quiet (-40 dB) tones in turn.
  auto sound = tones(12);
  // Each stretch of 2048 samples covers two segments, so loud and quiet stretches alike contain
  // both tones, and a quiet frame can resemble a loud one in all but level.
  for (std::size_t t = 0; t < sound.size(); ++t)
    if ((t / 2048) % 2 == 1) sound[t] *= 0.01;
  MeshCycle e = analysedOnly(sound);
  const auto relative = e.levelsBelowLoudest();
  const Index all = e.countCandidates(0.5, false);
  // The first rule, 0.0, leaves wraps unlimited in level; the second is the floor in dB below the
  // loudest frame. At -20 it lies midway between the loud stretches and the quiet ones at -40.
  e.fit(0.5, false, MeshCycle::WrapRules(0.0, -20.0));
  ASSERT_GT(e.candidateCount(), 0);
  EXPECT_LT(e.candidateCount(), all) << "loops from quiet frames are left out";
  // The floor is checked for the start alone: a loop that starts loud may still run through quiet
  // frames.
  e.candidates().forEach([&](Index start, Index end) {
    EXPECT_GE(relative[static_cast<std::size_t>(start)], -20.0) << start << " " << end;
  });
}
