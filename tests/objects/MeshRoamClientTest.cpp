/*
 * Tests a client that walks through the frames of an analysed source, mostly moving on frame by
 * frame and sometimes jumping. analyze() or analyzeWith() prepares an engine, and the next block
 * played swaps it in; a cancelled analysis changes nothing. The walk is observed through a
 * two-value output buffer, through a listener that gets the time and position of each frame, and
 * through the address of the distance storage, which tells one engine from another. The last test
 * uses the recorded positions to rebuild the expected sound without the client.
 */
#include "ClientTestSupport.hpp"

#include "algorithm/spectral/STFT.hpp"
#include "objects/MeshRoamClient.hpp"

#include "support/AllocationCounter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace vesk;
using namespace vesk::client;
using namespace vesk::objects;
using Client = MeshRoamClient;

namespace {

constexpr double kRate = test::kClientRate;
using ClientFixture = test::ClientFixture<Client>;

std::vector<double> tones() {
  return test::clientTones();
}

} // namespace

TEST(MeshRoamClient, StereoAndFractionalRateAnalyseChannelZeroAtTruncatedRate) {
  ClientFixture mono, stereo;
  mono.setSource(tones(), 1, kRate);
  stereo.setSource(tones(), 2, kRate + 0.75);
  ASSERT_EQ(mono.client.analyze().status(), Result::kOk);
  ASSERT_EQ(stereo.client.analyze().status(), Result::kOk);
  mono.run();
  stereo.run();
  EXPECT_TRUE((mono.client.liveEngine().distanceMatrix().decoded() ==
               stereo.client.liveEngine().distanceMatrix().decoded())
                  .all());
}

TEST(MeshRoamClient, OutputBufferOfTwoFramesReceivesTheFrameIndex) {
  ClientFixture f(128); // one frame per block with hop 128
  f.setSource(tones());
  f.params.set<Client::kStart>(0.5);
  auto two = MemoryBufferAdaptor::create("out", 2, 1, kRate, {-1.0f, -1.0f});
  f.params.set<Client::kOutputBuffer>(two);
  ASSERT_EQ(f.client.analyze().status(), Result::kOk);
  f.run();
  // For 49 frames this is lrint(48 * 0.5) = 24. The block size equals the hop, so the next block
  // plays frame 25.
  const Index startFrame = std::lrint((f.client.liveEngine().numFrames() - 1) * 0.5);
  EXPECT_EQ(two->sample(0, 0), static_cast<float>(startFrame));
  EXPECT_EQ(two->sample(1, 0), 0.0f);
  f.run();
  EXPECT_EQ(two->sample(0, 0), static_cast<float>(startFrame + 1));
  EXPECT_GE(two->refreshCount(), 2);

  auto three = MemoryBufferAdaptor::create("out3", 3, 1, kRate, {-1.0f, -1.0f, -1.0f});
  f.params.set<Client::kOutputBuffer>(three);
  f.run();
  EXPECT_EQ(three->sample(0, 0), -1.0f) << "a 3-frame buffer receives nothing";
}

TEST(MeshRoamClient, StartChangeMovesTheWalkAtTheNextFrame) {
  // The recorder is declared before the fixture and so outlives it; the client keeps using the
  // pointer it is given while it plays.
  struct Recorder : FrameRecordListener {
    std::vector<std::pair<Index, Index>> frames;
    void frameRecord(Index time, VeskTensorView<const double, 1> record) override {
      frames.emplace_back(time, static_cast<Index>(record(0)));
    }
  } recorder;
  // Blocks of 100 do not divide the hop of 128, so frames start in the middle of blocks and their
  // times must still come out as multiples of 128.
  ClientFixture f(100);
  f.client.setFrameRecordListener(&recorder);
  f.setSource(tones());
  ASSERT_EQ(f.client.analyze().status(), Result::kOk);
  for (int b = 0; b < 5; ++b)
    f.run();
  // Five blocks have covered samples 0 to 499. The next covers 500 to 599 and holds the frame at
  // 512, the fifth one, which is the first to see the new start.
  f.params.set<Client::kStart>(1.0);
  f.run();
  ASSERT_GE(recorder.frames.size(), 5u);
  for (std::size_t i = 0; i < recorder.frames.size(); ++i)
    EXPECT_EQ(recorder.frames[i].first, static_cast<Index>(i) * 128)
        << "frame times follow the hop";
  // The first and the last whole frames.
  EXPECT_EQ(recorder.frames[0].second, 1);
  // Of 49 frames the last, 48, is half padding, so a start of 1 lands on 47.
  EXPECT_EQ(recorder.frames.back().second, f.client.liveEngine().numFrames() - 2);
}

TEST(MeshRoamClient, SteadyPlaybackAllocatesNothing) {
  ClientFixture f;
  f.setSource(tones());
  f.params.set<Client::kOutputBuffer>(MemoryBufferAdaptor::create("out", 2, 1, kRate));
  ASSERT_EQ(f.client.analyze().status(), Result::kOk);
  for (int b = 0; b < 10; ++b)
    f.run();
  RealVectorView out = f.block.view();
  test::AllocationCounter counter;
  // The counted span includes a threshold and a start change, so the blocks that react to them may
  // not allocate either.
  for (int b = 0; b < 500; ++b) {
    if (b == 200) f.params.set<Client::kThreshold>(0.6);
    if (b == 300) f.params.set<Client::kStart>(0.7);
    f.client.process<double>({}, std::span<const RealVectorView>(&out, 1), f.context);
  }
  EXPECT_EQ(counter.count(), 0u);
}

TEST(MeshRoamClient, AnalysisReportsToItsTaskAndStopsWhenCancelled) {
  ClientFixture f;
  f.setSource(tones());
  VeskTask task;
  ASSERT_EQ(f.client.analyzeWith(task).status(), Result::kOk);
  EXPECT_EQ(task.progress(), 1.0);
  f.run();
  ASSERT_TRUE(f.client.liveEngine().initialized());
  // The address of the first row of codes serves as the engine's identity. It changes only when
  // another engine is swapped in.
  const auto* playing = f.client.liveEngine().distanceMatrix().codes(0);

  VeskTask cancelled;
  // Cancelling before the start makes the outcome independent of how fast the analysis runs.
  cancelled.cancel();
  EXPECT_EQ(f.client.analyzeWith(cancelled).status(), Result::kCancelled);
  f.run();
  EXPECT_EQ(f.client.liveEngine().distanceMatrix().codes(0), playing) << "the walk goes on";
}

TEST(MeshRoamClient, HandOverSwapsEnginesWithoutCopying) {
  ClientFixture f;
  f.setSource(tones());
  ASSERT_EQ(f.client.analyze().status(), Result::kOk);
  f.run();
  const auto* first = f.client.liveEngine().distanceMatrix().codes(0);
  // The first engine is still live while the second is built, so their storage cannot share an
  // address and the comparison at the end is reliable.
  ASSERT_EQ(f.client.analyze().status(), Result::kOk);
  RealVectorView out = f.block.view();
  {
    // The inner scope limits the count to the single block that performs the swap; the analysis
    // itself is free to allocate.
    test::AllocationCounter counter;
    f.client.process<double>({}, std::span<const RealVectorView>(&out, 1), f.context);
    EXPECT_EQ(counter.count(), 0u) << "the block that takes over the new engine allocates nothing";
  }
  EXPECT_NE(f.client.liveEngine().distanceMatrix().codes(0), first) << "the new engine is in play";
}

TEST(MeshRoamClient, AutomaticThresholdHoldsUntilTheThresholdChanges) {
  // With autoThreshold the walk uses the threshold the analysis chose, as a client given
  // that threshold by hand walks; a new threshold value takes over from it.
  ClientFixture automatic, manual;
  for (ClientFixture* f : {&automatic, &manual}) {
    f->client.seedEngines(5);
    f->setSource(tones());
    // The automatic threshold depends on the minimum distance, so the same 4 is passed to
    // automaticThreshold() below.
    f->params.set<Client::kMinDist>(4);
  }
  automatic.params.set<Client::kAutoThreshold>(1);
  ASSERT_TRUE(automatic.client.analyze().ok());
  const double chosen = automatic.client.chosenThreshold();
  ASSERT_FALSE(std::isnan(chosen));
  automatic.run();
  EXPECT_EQ(chosen, automatic.client.liveEngine().automaticThreshold(4));
  // The chosen value must differ from 0.3, which is used below to tell whether a chosen threshold
  // is still held.
  EXPECT_NE(chosen, 0.3);
  manual.params.set<Client::kThreshold>(chosen);
  ASSERT_TRUE(manual.client.analyze().ok());
  // Each client has now played one block since its analysis, so the two walks are compared from
  // the same point.
  manual.run();
  for (int b = 0; b < 40; ++b)
    ASSERT_EQ(automatic.run(), manual.run()) << "block " << b;
  automatic.params.set<Client::kThreshold>(0.5);
  automatic.run();
  automatic.run(); // a frame every other block
  // thresholdFor() gives back its argument when no chosen threshold is held, and the chosen one
  // otherwise. Getting 0.3 back therefore shows that the automatic value was dropped.
  EXPECT_EQ(automatic.client.liveEngine().thresholdFor(0.3), 0.3) << "the chosen one is gone";
}

// Every channel is its source channel's frames along the walk the record gives, overlap-added
// and normalised by the summed squared windows: a frame's inverse transform of its unaltered
// spectrum is the window squared times the source around the frame's centre, so the walk is
// replayed here in the time domain alone. Jumps are aligned, their centres off the hop grid.
TEST(MeshRoamClient, StereoIsEachChannelsOwnFramesAlongTheRecordedWalk) {
  struct Recorder : FrameRecordListener {
    std::vector<std::pair<Index, double>> frames; // output time, centre over the hop
    void frameRecord(Index time, VeskTensorView<const double, 1> record) override {
      frames.emplace_back(time, record(0));
    }
  } recorder;
  std::vector<double> other(tones().size());
  // The second channel is a different sound of the same length, so a mix-up of channels, or one
  // channel played twice, would fail the comparison.
  for (std::size_t i = 0; i < other.size(); ++i)
    other[i] = 0.3 * std::sin(2 * M_PI * 700.0 * static_cast<double>(i) / kRate);
  const std::vector<std::vector<double>> source = {tones(), other};
  ClientFixture f(64, 2);
  f.client.setFrameRecordListener(&recorder);
  f.client.seedEngines(5);
  // A short minimum duration lets the walk jump often enough within 200 blocks, and alignment
  // moves the jump targets off the hop grid.
  f.params.set<Client::kMinDur>(3);
  f.params.set<Client::kAlign>(1);
  f.setSourceChannels(source);
  ASSERT_EQ(f.client.analyze().status(), Result::kOk);
  const auto played = f.runChannels(200);

  const Index window = 256, hop = 128, length = static_cast<Index>(played[0].size());
  // The window and hop have to match the fixture's FFT settings, as the replay uses the same
  // window as the client.
  const algorithm::STFT stft(FrameSizes{window, hop, window});
  for (std::size_t c = 0; c < 2; ++c) {
    // A frame may start just before the end of the output and reach up to a window beyond it,
    // hence the extra length.
    std::vector<double> sum(static_cast<std::size_t>(length + window)), norm(sum.size());
    const auto& x = source[c];
    for (const auto& [time, position] : recorder.frames) {
      // Positions are centres counted in hops. Position 24 is sample 3072, so with half a window
      // taken off the frame covers samples 2944 to 3199.
      const Index first = std::lrint(position * static_cast<double>(hop)) - window / 2;
      for (Index i = 0; i < window; ++i) {
        const double w2 = stft.window()(i) * stft.window()(i);
        const Index s = first + i;
        const double v =
            s >= 0 && s < static_cast<Index>(x.size()) ? x[static_cast<std::size_t>(s)] : 0.0;
        // The window enters twice, once in the analysis and once in the synthesis. Dividing by the
        // sum of its squares later takes it out again.
        sum[static_cast<std::size_t>(time + i)] += w2 * v;
        norm[static_cast<std::size_t>(time + i)] += w2;
      }
    }
    double worst = 0.0, energy = 0.0;
    // The first window is skipped because few frames overlap there. From sample 256 on, two frames
    // cover every sample and the divisor stays well away from 0.
    for (Index t = window; t < length; ++t) {
      const double expected = sum[static_cast<std::size_t>(t)] / norm[static_cast<std::size_t>(t)];
      worst = std::max(worst, std::abs(played[c][static_cast<std::size_t>(t)] - expected));
      energy += expected * expected;
    }
    // The client reads the source as float while the replay uses doubles, so the tolerance has to
    // allow for that rounding.
    EXPECT_LT(worst, 1e-6) << "channel " << c;
    EXPECT_GT(energy, 1.0);
  }
  bool jumped = false;
  // Steady playback moves the centre by exactly one hop per frame; any other step is a jump.
  // Without one, the test would cover only straight playback.
  for (std::size_t i = 1; i < recorder.frames.size(); ++i)
    jumped |= recorder.frames[i].second != recorder.frames[i - 1].second + 1.0;
  EXPECT_TRUE(jumped) << "the walk jumps";
}
