/*
 * Tests a client that analyses a source into frames, picks the candidate pair of frames nearest to
 * a requested start and end, and plays the sound round the loop between them. Except in the last
 * test, a test sets the source and parameters on its fixture, calls analyze(), then plays a block.
 * That block brings the new analysis into liveEngine(), so engine values are read only after it.
 * The checks look at rendered samples, at the four values written to the output buffer and at the
 * engine's counters. The last test takes the analysis through its separate steps under a memory
 * limit.
 */
#include "ClientTestSupport.hpp"

#include "objects/MeshCycleClient.hpp"

#include "support/AllocationCounter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace vesk;
using namespace vesk::client;
using namespace vesk::objects;
using Client = MeshCycleClient;

namespace {

constexpr double kRate = test::kClientRate;
// These must agree with the FFT settings the fixture sets (256, 128, 256), since sample positions
// below are worked out from them.
constexpr Index kHop = 128, kWindow = 256;
using ClientFixture = test::ClientFixture<Client>;

std::vector<double> tones() {
  return test::clientTones();
}

// n blocks of output, one after the other.
std::vector<double> render(ClientFixture& f, Index blocks) {
  // The result holds blocks times the fixture's block size, so callers convert from samples and
  // round up: 1000 samples in blocks of 64 need 1000 / 64 + 1 = 16 blocks.
  std::vector<double> out;
  for (Index b = 0; b < blocks; ++b) {
    const auto block = f.run();
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

// Checks that `out` repeats with `period` samples from sample `from` on.
void expectPeriodic(const std::vector<double>& out, Index from, Index period) {
  // A failing ASSERT here ends this helper but not the test that called it. The bound makes sure
  // that at least one full period is compared with the next.
  ASSERT_LT(from + 2 * period, static_cast<Index>(out.size())) << "render long enough";
  double energy = 0.0;
  for (Index t = from; t + period < static_cast<Index>(out.size()); ++t) {
    ASSERT_NEAR(out[static_cast<std::size_t>(t + period)], out[static_cast<std::size_t>(t)], 1e-9)
        << "sample " << t << " against one period later";
    // Silence would pass the comparison above, so the squares are summed to show that something
    // was played.
    energy += out[static_cast<std::size_t>(t)] * out[static_cast<std::size_t>(t)];
  }
  EXPECT_GT(energy, 1.0) << "and the loop is audible";
}

} // namespace

TEST(MeshCycleClient, ALoopOnceReachedRepeatsExactly) {
  ClientFixture f;
  f.setSource(tones());
  f.params.set<Client::kStart>(0.25);
  f.params.set<Client::kEnd>(0.5);
  ASSERT_EQ(f.client.analyze().status(), Result::kOk);
  // This block brings the finished analysis into play. It also means that sample 0 of the later
  // render is sample 64 of the stream.
  f.run();
  const auto& engine = f.client.liveEngine();
  const Index frames = engine.numFrames();
  // With 49 frames the start is 12.25, rounded to 12. The end is 24.5, which lrint takes to the
  // even neighbour, 24, so the expectation has to round the same way as the engine.
  EXPECT_EQ(engine.requestedStart(), std::lrint(frames * 0.25));
  EXPECT_EQ(engine.requestedEnd(), std::lrint(frames * 0.5));
  const Index i = engine.loopStart(), j = engine.loopEnd();
  ASSERT_LT(i, j);
  // Playback reaches the loop's end once, then cycles; a window later the output repeats.
  const Index settled = (j + 2) * kHop + kWindow;
  // Four periods after the settling point leave room for the two that expectPeriodic needs, and
  // the extra block makes up for the integer division.
  const auto out = render(f, (settled + 4 * (j - i) * kHop) / 64 + 1);
  expectPeriodic(out, settled, (j - i) * kHop);
}

TEST(MeshCycleClient, NoCandidateCyclesTheSoundsWholeFrames) {
  // 49 frames: frame 0 and frame 48 are half padding, so the sound's own loop, its only
  // candidate, is (1, 48).
  ClientFixture f;
  f.setSource(tones());
  // At threshold 0 no pair of frames qualifies as similar, which leaves only the loop that spans
  // the sound.
  f.params.set<Client::kThreshold>(0.0);
  auto record = MemoryBufferAdaptor::create("out", 4, 1, kRate);
  f.params.set<Client::kOutputBuffer>(record);
  ASSERT_EQ(f.client.analyze().status(), Result::kOk);
  // The 6144 samples give 6144 / 128 + 1 = 49 frames, and the loop from 1 to 48 is 47 frames long.
  const Index frames = 49, loop = 47;
  const auto out = render(f, (4 * frames * kHop + kWindow) / 64 + 1);
  const auto& engine = f.client.liveEngine();
  ASSERT_EQ(engine.numFrames(), frames);
  // The record holds loop start, loop end, period and number of candidates, in this order.
  EXPECT_EQ(record->channel(0), (std::vector<float>{1.0f, static_cast<float>(frames - 1),
                                                    static_cast<float>(engine.period()), 1.0f}));
  expectPeriodic(out, frames * kHop + kWindow, loop * kHop);
}

TEST(MeshCycleClient, AutomaticThresholdChoosesTheCandidates) {
  ClientFixture f;
  f.setSource(tones());
  // A threshold of 0 alone would leave one candidate, so finding more than one below shows that
  // the automatic value was used instead.
  f.params.set<Client::kThreshold>(0.0);
  f.params.set<Client::kAutoThreshold>(1);
  ASSERT_EQ(f.client.analyze().status(), Result::kOk);
  f.run();
  const double chosen = f.client.chosenThreshold();
  ASSERT_FALSE(std::isnan(chosen));
  // The same analysis with that threshold set by hand finds the same candidates.
  ClientFixture g;
  g.setSource(tones());
  g.params.set<Client::kThreshold>(chosen);
  ASSERT_EQ(g.client.analyze().status(), Result::kOk);
  g.run();
  EXPECT_GT(f.client.liveEngine().candidateCount(), 1);
  EXPECT_EQ(f.client.liveEngine().candidateCount(), g.client.liveEngine().candidateCount());
  EXPECT_TRUE(std::isnan(g.client.chosenThreshold())) << "off, nothing is chosen";
}

TEST(MeshCycleClient, RecordShowsTheCandidateNearestToTheRequest) {
  // 1000 frames at hop 128.
  auto sound = test::alternatingTones(125, 1024, kRate);
  // The 128000 samples are cut to 127872, which gives 127872 / 128 + 1 = 1000 frames. Requests
  // then map to round numbers: 0.25 is frame 250 and 0.5 is frame 500.
  sound.resize(999 * kHop);
  ClientFixture f(kHop); // one frame per block
  f.setSource(sound);
  f.params.set<Client::kStart>(0.25);
  f.params.set<Client::kEnd>(0.5);
  // The buffers start at -1, a value no record contains, so a write or its absence shows.
  auto record = MemoryBufferAdaptor::create("out", 4, 1, kRate, {-1, -1, -1, -1});
  auto tooShort = MemoryBufferAdaptor::create("out2", 2, 1, kRate, {-1, -1});
  f.params.set<Client::kOutputBuffer>(record);
  ASSERT_EQ(f.client.analyze().status(), Result::kOk);
  f.run();
  const auto& engine = f.client.liveEngine();
  ASSERT_EQ(engine.numFrames(), 1000);
  EXPECT_EQ(engine.requestedStart(), 250);
  EXPECT_EQ(engine.requestedEnd(), 500);
  // An exhaustive search gives the reference. Distances are compared, not the pairs, because two
  // candidates may be equally near.
  double best = std::numeric_limits<double>::infinity();
  engine.candidates().forEach([&](Index start, Index end) {
    best = std::min(best, std::hypot(start - 250.0, end - 500.0));
  });
  const auto got = record->channel(0);
  EXPECT_EQ(std::hypot(got[0] - 250.0, got[1] - 500.0), best);
  EXPECT_EQ(got[2], static_cast<float>(engine.period()));
  EXPECT_EQ(got[3], static_cast<float>(engine.candidateCount()));
  EXPECT_GT(engine.candidateCount(), 0);

  // A change that leaves both rounded frames as they are searches nothing.
  const Index searches = engine.loopSearches();
  // 0.2504 of 1000 frames is 250.4, which still rounds to 250.
  f.params.set<Client::kStart>(0.2504);
  f.run();
  EXPECT_EQ(engine.loopSearches(), searches);
  f.params.set<Client::kEnd>(1.0);
  f.run();
  EXPECT_EQ(engine.loopSearches(), searches + 1);
  EXPECT_EQ(engine.requestedEnd(), 1000) << "end 1 is the frame count, one past the last frame";

  f.params.set<Client::kOutputBuffer>(tooShort);
  f.run();
  EXPECT_EQ(tooShort->channel(0), (std::vector<float>{-1, -1})) << "a 2-frame buffer gets nothing";
}

// A request with equal ends has no length, yet the loop chosen must still end after it starts, or
// playback would have nothing to cycle through.
TEST(MeshCycleClient, ZeroLengthRequestsAndQuantizingPlayFiniteLoops) {
  struct Case {
    const char* what;
    double start, end;
    Index quantize;
  };
  const Case cases[] = {
      {"start = end", 0.5, 0.5, 0},
      {"start = end = 0", 0.0, 0.0, 0},
      {"start = end = 1", 1.0, 1.0, 1},
      {"quantized", 0.25, 0.75, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClientFixture f;
    f.setSource(tones());
    f.params.set<Client::kEnd>(c.end);
    f.params.set<Client::kStart>(c.start);
    f.params.set<Client::kQuantize>(c.quantize);
    ASSERT_EQ(f.client.analyze().status(), Result::kOk);
    double energy = 0.0;
    for (double v : render(f, 200)) {
      ASSERT_TRUE(std::isfinite(v));
      energy += v * v;
    }
    EXPECT_GT(energy, 1.0);
    const auto& engine = f.client.liveEngine();
    EXPECT_LT(engine.loopStart(), engine.loopEnd());
    // Quantized loops must be a whole number of periods long. With a step of 1 the remainder check
    // below holds for any length.
    const Index step = c.quantize ? engine.period() : 1;
    EXPECT_EQ((engine.loopEnd() - engine.loopStart()) % step, 0);
  }
}

TEST(MeshCycleClient, SteadyPlaybackAndLoopSearchesAllocateNothing) {
  ClientFixture f;
  f.setSource(tones());
  f.params.set<Client::kOutputBuffer>(MemoryBufferAdaptor::create("out", 4, 1, kRate));
  ASSERT_EQ(f.client.analyze().status(), Result::kOk);
  f.run();
  RealVectorView out = f.block.view();
  const Index searches = f.client.liveEngine().loopSearches();
  test::AllocationCounter counter;
  // Ten changes, 50 blocks apart, narrow the request from 0..1 towards 0.45..0.775. Each step
  // moves the rounded start, for example from 0 to 2 at block 50 (49 * 0.05 = 2.45), so searches
  // fall inside the counted span.
  for (int b = 0; b < 500; ++b) {
    if (b % 50 == 0) {
      f.params.set<Client::kStart>(b / 1000.0);
      f.params.set<Client::kEnd>(1.0 - b / 2000.0);
    }
    // process() is called directly because run() returns a new vector, which would itself be
    // counted.
    f.client.process<double>({}, std::span<const RealVectorView>(&out, 1), f.context);
  }
  EXPECT_EQ(counter.count(), 0u);
  EXPECT_GT(f.client.liveEngine().loopSearches(), searches + 5);
}

// Every pair of frames may be a candidate loop: the memory check made before any distance
// is computed counts the candidates' storage beside the distances, so what cannot hold them
// is refused at once, and what can runs without a later refusal.
TEST(MeshCycleClient, RefusesBeforeTheDistancesWhatTheCandidatesCannotFitBeside) {
  ClientFixture f;
  const auto sound = test::alternatingTones(40, 1024, kRate);
  f.setSource(sound);
  // At threshold 1 every pair of whole frames becomes a candidate, the largest storage the
  // estimate has to cover.
  f.params.set<Client::kThreshold>(1.0);
  const auto samples = static_cast<Index>(sound.size());
  const FrameSizes sizes = f.params.get<Client::kFFTSettings>().frameSizes();
  const double withoutCandidates =
      algorithm::FrameAnalysis::bytes(samples, sizes, Client::Engine::kDistanceLayout) +
      algorithm::FrameAnalysis::bandBytes(samples, sizes, f.params.get<Client::kNumBands>());
  const double candidates = Client::Engine::candidateBytes(sizes.numFrames(samples));

  // Half of the candidates' bytes puts the limit between the two totals, so only the candidates
  // can cause the refusal.
  limitMemoryTo(withoutCandidates + 0.5 * candidates);
  auto refused = f.client.makeAnalysis();
  EXPECT_EQ(refused.status(), Result::kError);
  EXPECT_NE(refused.message().find("Not enough memory"), std::string::npos) << refused.message();

  // A limit equal to the computed need is enough; the check refuses only what exceeds it.
  limitMemoryTo(withoutCandidates + candidates);
  auto job = f.client.makeAnalysis();
  // The limit is lifted before the first ASSERT, since a failing one would leave the test with the
  // limit still set.
  limitMemoryTo(0.0);
  ASSERT_EQ(job.status(), Result::kOk) << job.message();
  // These are the steps in order: copy the source, run on the copy, publish the result, then play
  // a block that takes it over.
  ASSERT_EQ(job.value()->copySource(samples).status(), Result::kOk);
  EXPECT_EQ(job.value()->run().status(), Result::kOk);
  (void)f.client.publish(std::move(*job.value()));
  f.run();
  // Every pair of whole frames, and the sound's own loop.
  const auto [first, end] = Client::Engine::wholeFrames(samples, sizes);
  // The end is exclusive. The sound's own loop ends on that half-padded frame, so it is not among
  // the pairs and adds one: 319 whole frames give 319 * 318 / 2 + 1 = 50722.
  const Index whole = end - first;
  EXPECT_EQ(f.client.liveEngine().candidateCount(), whole * (whole - 1) / 2 + 1);
}
