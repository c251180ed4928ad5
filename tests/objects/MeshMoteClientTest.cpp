/*
 * Tests a client that walks through the frames of an analysed source, optionally grouped into
 * clusters, and resynthesises them with either recorded or generated phases. Parameters and source
 * are set first, analyze() builds a new engine, and the next block played takes it over; a refused
 * analysis leaves the playing engine as it was. Several tests run two clients seeded alike in
 * step, so that a difference in output can be put down to the one thing changed. Others bound the
 * output level against a reference peak, count allocations, or compare the output buffer with the
 * engine's state.
 */
#include "ClientTestSupport.hpp"

#include "client/MemoryCheck.hpp"
#include "objects/MeshMoteClient.hpp"

#include "support/AllocationCounter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace vesk;
using namespace vesk::client;
using namespace vesk::objects;
using Client = MeshMoteClient;

namespace {

constexpr double kRate = test::kClientRate;
using ClientFixture = test::ClientFixture<Client>;

std::vector<double> tones() {
  return test::clientTones();
}

} // namespace

// The stereo source carries a constant 0.25 in channel 1 and a rate of 8000.75. Its distances can
// equal the mono ones only if channel 1 is ignored and the rate is cut to 8000. One block is
// played on each client so that liveEngine() holds the analysis.
TEST(MeshMoteClient, StereoAndFractionalRateAnalyseChannelZeroAtTruncatedRate) {
  ClientFixture mono, stereo;
  mono.setSource(tones(), 1, kRate);
  stereo.setSource(tones(), 2, kRate + 0.75);
  ASSERT_TRUE(mono.client.analyze().ok());
  ASSERT_TRUE(stereo.client.analyze().ok());
  mono.run();
  stereo.run();
  EXPECT_TRUE((mono.client.liveEngine().distanceMatrix().decoded() ==
               stereo.client.liveEngine().distanceMatrix().decoded())
                  .all());
}

TEST(MeshMoteClient, OutputBufferOfTwoFramesReceivesFrameAndCluster) {
  for (Index nClusters : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "nClusters " << nClusters);
    ClientFixture f(128); // one frame per block with hop 128
    f.client.seedEngines(3);
    f.setSource(tones());
    f.params.set<Client::kNClusters>(nClusters);
    f.params.set<Client::kRandomness>(1.0);
    auto two = MemoryBufferAdaptor::create("out", 2, 1, kRate, {-1.0f, -1.0f});
    f.params.set<Client::kOutputBuffer>(two);
    ASSERT_TRUE(f.client.analyze().ok());
    const auto& engine = f.client.liveEngine();
    bool nonZeroLabel = false;
    // RTPGHI phases (the default) sound each frame one frame after it is chosen, and the
    // buffer names the frame sounding.
    Index chosenBefore = -1;
    // The first block names the engine's current frame. Each later block names the frame that was
    // current after the block before, so chosenBefore lags the engine by one block.
    for (int b = 0; b < 60; ++b) {
      f.run();
      // The index travels through the buffer as a float; the next check makes sure that no
      // fraction was lost in the cast.
      const auto frame = static_cast<Index>(two->sample(0, 0));
      ASSERT_EQ(static_cast<float>(frame), two->sample(0, 0));
      ASSERT_EQ(frame, chosenBefore < 0 ? engine.currentFrame() : chosenBefore) << "block " << b;
      chosenBefore = engine.currentFrame();
      // The label must belong to the frame sounding, not to the one just chosen, or the two values
      // in the buffer would describe different moments.
      ASSERT_EQ(two->sample(1, 0), static_cast<float>(engine.clusterLabels()(frame)));
      nonZeroLabel |= two->sample(1, 0) != 0.0f;
    }
    if (nClusters == 1) {
      EXPECT_FALSE(nonZeroLabel) << "without clustering the label is 0";
    }

    auto three = MemoryBufferAdaptor::create("out3", 3, 1, kRate, {-1.0f, -1.0f, -1.0f});
    f.params.set<Client::kOutputBuffer>(three);
    f.run();
    EXPECT_EQ(three->sample(0, 0), -1.0f) << "a 3-frame buffer receives nothing";
  }
}

// The reference client never sees the short source. As both clients share a seed and have played
// the same blocks, equal output after the refusal shows that neither the failed analysis nor the
// changed nClusters reached the playing walk.
TEST(MeshMoteClient, SourcesTooShortForTheClustersAreRefusedAndTheWalkPlaysOn) {
  struct Case {
    Index nClusters;
    const char* message;
  };
  // 8 segments of 256 samples at hop 128: 17 frames.
  const auto shortSound = test::alternatingTones(8, 256, kRate);
  const Case cases[] = {
      {10, "Source too short for 10 clusters: it has 17 frames, at least 23 are needed (use a "
           "longer source, fewer clusters, or nClusters 1)"},
      {0, "Source too short for choosing the number of clusters: it has 17 frames, at least 103 "
          "are needed (use a longer source, fewer clusters, or nClusters 1)"},
  };
  for (const Case& c : cases) {
    ClientFixture reference, f;
    for (ClientFixture* x : {&reference, &f}) {
      x->client.seedEngines(42);
      x->setSource(tones());
      ASSERT_TRUE(x->client.analyze().ok());
    }
    // Both clients must already be in step here, otherwise the comparison after the refusal would
    // prove nothing.
    for (int b = 0; b < 10; ++b)
      ASSERT_EQ(reference.run(), f.run());
    f.setSource(shortSound);
    f.params.set<Client::kNClusters>(c.nClusters);
    Result r = f.client.analyze();
    EXPECT_EQ(r.status(), Result::kError);
    EXPECT_EQ(r.message(), c.message);
    for (int b = 0; b < 50; ++b)
      ASSERT_EQ(reference.run(), f.run()) << "block " << b << ": the playing walk is undisturbed";
    // With nClusters 1 there is no clustering, so the minimum number of frames no longer applies
    // and the same 17 frames are accepted.
    f.params.set<Client::kNClusters>(1);
    EXPECT_TRUE(f.client.analyze().ok()) << "without clusters the short source is analysed";
  }
}

TEST(MeshMoteClient, ClusteringThatCannotFitIsRefusedOnceItsAffinityIsCounted) {
  // A budget that holds the frame analysis but not the clustering the distances call for.
  const auto sound = test::alternatingTones(250, 2048, kRate); // 4001 frames at hop 128
  ClientFixture reference, f;
  for (ClientFixture* x : {&reference, &f}) {
    x->client.seedEngines(42);
    x->setSource(tones());
    ASSERT_TRUE(x->client.analyze().ok());
  }
  const FrameSizes sizes = f.params.get<Client::kFFTSettings>().frameSizes();
  const Index bands = f.params.get<Client::kNumBands>();
  const auto samples = static_cast<Index>(sound.size());
  // This is what the analysis needs before any clustering: the engine's own share plus the bands.
  const double analysis = algorithm::MeshMote::analysisBytes(samples, sizes) +
                          algorithm::FrameAnalysis::bandBytes(samples, sizes, bands);
  double clustering = 0.0;
  // The probe runs the same analysis without a limit, and its callback captures the bytes the
  // clustering asks for. The client is left at its default distance, threshold and cluster count,
  // so the values passed here have to match those defaults, or the figure expected in the message
  // will differ.
  algorithm::MeshMote probe(1);
  probe.init(VeskTensorView<const double, 1>(sound.data(), 0, {samples}),
             static_cast<std::int64_t>(kRate), sizes, bands,
             algorithm::DistanceFuncs::Distance::JensenShannon, 0.3, 10,
             [&](double bytes) { clustering = bytes; });
  // The limit below is the midpoint of the two needs. With the clustering more than twice the
  // analysis, that midpoint lies above 1.5 times the analysis and below the clustering, so the
  // first stage fits and the second does not.
  ASSERT_GT(clustering, 2.0 * analysis);

  f.setSource(sound);
  limitMemoryTo(0.5 * (analysis + clustering));
  const Result r = f.client.analyze();
  // The limit is lifted before the checks, as later analyses must not run under it.
  limitMemoryTo(0.0);
  EXPECT_EQ(r.status(), Result::kError);
  // The size is shown in whole megabytes, adding one and then truncating: 10.4 becomes 11.
  EXPECT_NE(r.message().find("Not enough memory to analyse this source: it needs " +
                             std::to_string(static_cast<long long>(clustering / 1048576.0 + 1)) +
                             " MB"),
            std::string::npos)
      << r.message();
  for (int b = 0; b < 50; ++b)
    ASSERT_EQ(reference.run(), f.run()) << "block " << b << ": the playing walk is undisturbed";
  EXPECT_TRUE(f.client.analyze().ok()) << "without the budget the source is analysed";
}

TEST(MeshMoteClient, PhaseSwitchActsAtTheNextFrameAndLeavesTheWalkAlone) {
  // Two seeded clients play the same walk; one switches to the recorded phases.
  ClientFixture a(128), b(128);
  for (ClientFixture* x : {&a, &b}) {
    x->client.seedEngines(5);
    x->setSource(tones());
    ASSERT_TRUE(x->client.analyze().ok());
  }
  // Equal output before the switch shows that the difference afterwards comes from the phases
  // alone.
  for (int block = 0; block < 20; ++block)
    ASSERT_EQ(a.run(), b.run());
  // 0 selects the recorded phases and 1 the generated ones.
  b.params.set<Client::kPhase>(0);
  EXPECT_NE(a.run(), b.run()) << "recorded phases from the next frame on";
  for (int block = 0; block < 20; ++block) {
    // Switching back halfway covers both directions. Only frame indices are compared from here on,
    // since the sound itself differs while the modes do.
    if (block == 10) b.params.set<Client::kPhase>(1);
    a.run();
    b.run();
    ASSERT_EQ(a.client.liveEngine().currentFrame(), b.client.liveEngine().currentFrame())
        << "the walk is the same in both modes";
  }
}

TEST(MeshMoteClient, SteadyPlaybackAllocatesNothing) {
  ClientFixture f;
  f.setSource(tones());
  f.params.set<Client::kOutputBuffer>(MemoryBufferAdaptor::create("out", 2, 1, kRate));
  ASSERT_TRUE(f.client.analyze().ok());
  // Ten blocks of 64 samples cover five hops, so the hand-over and the first frames lie outside
  // the counted span.
  for (int b = 0; b < 10; ++b)
    f.run();
  RealVectorView out = f.block.view();
  test::AllocationCounter counter;
  // The parameter changes are spread over the loop so that the counter also covers the blocks
  // which react to them, including both phase switches.
  for (int b = 0; b < 500; ++b) {
    if (b == 100) f.params.set<Client::kPhase>(0);
    if (b == 150) f.params.set<Client::kPhase>(1);
    if (b == 200) f.params.set<Client::kThreshold>(0.6);
    if (b == 300) f.params.set<Client::kStart>(0.7);
    if (b == 400) f.params.set<Client::kRandomness>(1.0);
    f.client.process<double>({}, std::span<const RealVectorView>(&out, 1), f.context);
  }
  EXPECT_EQ(counter.count(), 0u);
}

TEST(MeshMoteClient, ABlockSizeChangeWhileGeneratedPhasesPlayKeepsTheLevel) {
  // The change clears the resynthesis ring: the stream restarts from a frame whose generated
  // phases do not vanish towards its edges, with no earlier frame overlapping it.
  for (Index window : {256, 1024}) {
    ClientFixture f(64);
    // A hop of a quarter window overlaps four frames once the stream is running, in contrast to
    // the restart after a size change, where a frame has no earlier neighbour.
    f.params.set<Client::kFFTSettings>(client::FFTParams(window, window / 4, window));
    f.params.set<Client::kNClusters>(1);
    f.client.seedEngines(5);
    f.setSource(tones());
    ASSERT_TRUE(f.client.analyze().ok());
    double before = 0.0, after = 0.0;
    for (int b = 0; b < 400; ++b)
      for (double x : f.run())
        before = std::max(before, std::fabs(x));
    // The sizes fall below, on and above the hop and window, and each differs from the one before,
    // so every pass causes a restart.
    for (Index n : {100, 37, 512, 64, 1000}) {
      // run() takes its length from this block, so replacing it is enough to change the size the
      // client sees.
      f.block = RealVector(n);
      for (int b = 0; b < 50; ++b)
        for (double x : f.run())
          after = std::max(after, std::fabs(x));
    }
    // The walk goes on to other frames, so the levels cannot be equal. The factor of 3 allows for
    // that and still catches a peak caused by dividing by a very small window sum.
    EXPECT_LT(after, 3.0 * before) << "window " << window;
  }
}

TEST(MeshMoteClient, GeneratedPhasesKeepTheSourceLevelWhereTheStreamStarts) {
  // Where the stream starts (the first analysis played, an analysis of other frame sizes
  // handed over) few frames overlap the first new ones, whose generated phases do not vanish
  // towards their edges; small hops leave the summed squared windows there close to 0.
  const std::vector<double> source = tones();
  double sourcePeak = 0.0;
  for (double x : source)
    sourcePeak = std::max(sourcePeak, std::fabs(x));
  struct Case {
    const char* what;
    FFTParams first, second;
  };
  // The pairs go from small hops to large and back, so that both the start and the hand-over meet
  // heavily overlapped frames.
  const std::vector<Case> cases = {
      {"2048/16, then 256/128", {2048, 16, 2048}, {256, 128, 256}},
      {"1024/8, then 512/128", {1024, 8, 1024}, {512, 128, 512}},
      {"256/128, then 2048/16", {256, 128, 256}, {2048, 16, 2048}},
      {"512/256, then 4096/64", {512, 256, 512}, {4096, 64, 4096}},
  };
  for (const auto& c : cases) {
    ClientFixture f(64);
    f.params.set<Client::kNClusters>(1);
    f.client.seedEngines(3);
    f.setSource(source);
    double started = 0.0, handedOver = 0.0;
    // Both settings run on the same client: the first pass fills started, and the second fills
    // handedOver while the first engine is still playing when the new analysis arrives.
    for (auto [sizes, peak] : {std::pair{c.first, &started}, std::pair{c.second, &handedOver}}) {
      f.params.set<Client::kFFTSettings>(sizes);
      ASSERT_TRUE(f.client.analyze().ok()) << c.what;
      for (int b = 0; b < 200; ++b)
        for (double x : f.run())
          *peak = std::max(*peak, std::fabs(x));
    }
    EXPECT_LT(started, 3.0 * sourcePeak) << c.what << ": the first analysis";
    EXPECT_LT(handedOver, 3.0 * sourcePeak) << c.what << ": the hand-over";
    EXPECT_GT(handedOver, 0.1 * sourcePeak) << c.what << ": the walk plays";
  }
}

// With generated phases the channels keep the phase and level differences they have in the
// source: a channel that is the other inverted at half its level plays so, not in phase with
// it (as one phase field given to each channel's magnitudes would play it).
TEST(MeshMoteClient, GeneratedPhasesKeepTheChannelsPhaseDifferences) {
  std::vector<double> inverted = tones();
  // Scaling by -0.5 is exact in binary floating point, so the ratio between the channels survives
  // the conversion to float in the source buffer.
  for (double& x : inverted)
    x *= -0.5;
  ClientFixture f(64, 2);
  f.client.seedEngines(3);
  f.params.set<Client::kPhase>(1);
  f.setSourceChannels({tones(), inverted});
  ASSERT_TRUE(f.client.analyze().ok());
  const auto played = f.runChannels(300);
  double energy = 0.0, worst = 0.0;
  for (std::size_t t = 0; t < played[0].size(); ++t) {
    energy += played[0][t] * played[0][t];
    // The sum is zero when channel 1 is channel 0 inverted at half level: 0.4 and -0.2 give -0.2 +
    // 0.2 = 0. Played in phase, 0.4 and 0.2 would give 0.4.
    worst = std::max(worst, std::abs(played[1][t] + 0.5 * played[0][t]));
  }
  EXPECT_GT(energy, 1.0);
  EXPECT_LT(worst, 1e-9);
}
