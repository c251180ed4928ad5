#include "objects/MeshRoamClient.hpp"

#include "client/MemoryBufferAdaptor.hpp"
#include "client/MemoryCheck.hpp"
#include "support/AllocationCounter.hpp"
#include "support/Signals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace vesk;
using namespace vesk::client;
using Client = MeshRoamClient;

namespace {

constexpr double kRate = 8000.0;

struct ClientFixture {
  ParameterSet<Client::ParamDescType> params{Client::descript};
  Client client{params};
  RealVector block;
  VeskContext context;

  explicit ClientFixture(Index blockSize = 64) : block(blockSize) {
    params.keepConstrained(true);
    params.set<Client::kFFTSettings>(FFTParams(256, 128, 256));
  }

  std::shared_ptr<MemoryBufferAdaptor> setSource(const std::vector<double>& mono,
                                                 Index channels = 1, double rate = kRate) {
    std::vector<float> interleaved(mono.size() * static_cast<std::size_t>(channels), 0.25f);
    for (std::size_t i = 0; i < mono.size(); ++i)
      interleaved[i * static_cast<std::size_t>(channels)] = static_cast<float>(mono[i]);
    auto buffer = MemoryBufferAdaptor::create("src", static_cast<Index>(mono.size()), channels,
                                              rate, interleaved);
    params.set<Client::kSource>(buffer);
    return buffer;
  }

  // Runs one block; returns its samples.
  std::vector<double> run() {
    block.fill(-1.0); // the binding zeroes blocks; leftovers would show up as -1
    for (Index i = 0; i < block.size(); ++i)
      block(i) = 0.0;
    RealVectorView out = block.view();
    client.process<double>({}, std::span<const RealVectorView>(&out, 1), context);
    return {block.data(), block.data() + block.size()};
  }
};

std::vector<double> tones() {
  return test::alternatingTones(6, 1024, kRate);
}

} // namespace

TEST(MeshRoamClient, AnalyzeErrorsNameTheProblem) {
  ClientFixture f;
  EXPECT_EQ(f.client.analyze().message(), "Source Buffer Supplied But Invalid") << "no source set";

  auto missing = f.setSource(tones());
  missing->setExists(false);
  EXPECT_EQ(f.client.analyze().message(), "Source Buffer Supplied But Invalid") << "missing buffer";

  f.params.set<Client::kSource>(MemoryBufferAdaptor::create("empty", 0, 1, kRate));
  Result empty = f.client.analyze();
  EXPECT_EQ(empty.status(), Result::kError);
  EXPECT_EQ(empty.message(), "Empty source buffer");

  auto held = f.setSource(tones());
  ASSERT_TRUE(held->acquire());
  EXPECT_EQ(f.client.analyze().message(), "Source Buffer Supplied But Invalid") << "buffer in use";
  held->release();
  EXPECT_EQ(f.client.analyze().status(), Result::kOk);
}

TEST(MeshRoamClient, BadSourcesAndSettingsAreRefusedClearly) {
  struct Case {
    const char* what;
    std::vector<double> sound;
    double rate;
    Index numBands;
    const char* message;
  };
  auto withNaN = tones();
  withNaN[100] = std::numeric_limits<double>::quiet_NaN();
  auto withInf = tones();
  withInf[7] = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"NaN sample", withNaN, kRate, 64,
       "Source buffer src holds a non-finite sample at frame 100"},
      {"infinite sample", withInf, kRate, 64,
       "Source buffer src holds a non-finite sample at frame 7"},
      {"sample rate 0", tones(), 0.0, 64, "Source buffer src has no usable sample rate (0)"},
      {"no bands", tones(), kRate, 0, "numBands must be at least 1, not 0"},
      {"negative bands", tones(), kRate, -3, "numBands must be at least 1, not -3"},
  };
  for (const Case& c : cases) {
    ClientFixture f;
    f.setSource(c.sound, 1, c.rate);
    f.params.set<Client::kNumBands>(c.numBands);
    Result r = f.client.analyze();
    EXPECT_EQ(r.status(), Result::kError) << c.what;
    EXPECT_EQ(r.message(), c.message) << c.what;
    f.run();
    EXPECT_FALSE(f.client.liveEngine().initialized()) << c.what << ": nothing handed over";
  }
}

TEST(MeshRoamClient, MemoryCheckRefusesWhatCannotFit) {
  EXPECT_EQ(checkMemoryFor(1024.0).status(), Result::kOk);
  Result r = checkMemoryFor(1e18);
  EXPECT_EQ(r.status(), Result::kError);
  EXPECT_NE(r.message().find("needs 953674316407 MB"), std::string::npos) << r.message();
}

TEST(MeshRoamClient, SilentUntilAnalysedThenPlaysTheWalk) {
  ClientFixture f;
  auto silent = f.run();
  for (double v : silent)
    ASSERT_EQ(v, 0.0);
  f.setSource(tones());
  ASSERT_EQ(f.client.analyze().status(), Result::kOk);
  double energy = 0;
  for (int b = 0; b < 200; ++b)
    for (double v : f.run()) {
      ASSERT_TRUE(std::isfinite(v));
      energy += v * v;
    }
  EXPECT_TRUE(f.client.liveEngine().initialized());
  EXPECT_GT(energy, 1.0);
}

TEST(MeshRoamClient, OneSampleSourcePlaysFiniteSilence) {
  ClientFixture f;
  f.setSource({0.5});
  ASSERT_EQ(f.client.analyze().status(), Result::kOk);
  for (int b = 0; b < 20; ++b)
    for (double v : f.run())
      ASSERT_TRUE(std::isfinite(v));
  EXPECT_EQ(f.client.liveEngine().numFrames(), 1);
}

TEST(MeshRoamClient, StereoAndFractionalRateAnalyseChannelZeroAtTruncatedRate) {
  ClientFixture mono, stereo;
  mono.setSource(tones(), 1, kRate);
  stereo.setSource(tones(), 2, kRate + 0.75);
  ASSERT_EQ(mono.client.analyze().status(), Result::kOk);
  ASSERT_EQ(stereo.client.analyze().status(), Result::kOk);
  mono.run();
  stereo.run();
  EXPECT_TRUE(
      (mono.client.liveEngine().distanceMatrix() == stereo.client.liveEngine().distanceMatrix())
          .all());
}

TEST(MeshRoamClient, PlaysWithTheAnalysisFrameSizesUntilTheNextAnalyze) {
  ClientFixture f;
  f.setSource(tones());
  f.params.set<Client::kFFTSettings>(FFTParams(1000, -1, -1));
  EXPECT_EQ(f.client.latency(), 1000);
  ASSERT_EQ(f.client.analyze().status(), Result::kOk);
  f.params.set<Client::kFFTSettings>(FFTParams(512, 128, 512));
  f.run();
  const auto& engine = f.client.liveEngine();
  EXPECT_EQ(engine.windowSize(), 1000);
  EXPECT_EQ(engine.hopSize(), 500);
  EXPECT_EQ(engine.fftSize(), 1024);
  EXPECT_EQ(f.client.latency(), 512) << "latency follows the parameter";
  ASSERT_EQ(f.client.analyze().status(), Result::kOk);
  f.run();
  EXPECT_EQ(f.client.liveEngine().windowSize(), 512);
}

TEST(MeshRoamClient, OutputBufferOfTwoFramesReceivesTheFrameIndex) {
  ClientFixture f(128); // one frame per block with hop 128
  f.setSource(tones());
  f.params.set<Client::kStart>(0.5);
  auto two = MemoryBufferAdaptor::create("out", 2, 1, kRate, {-1.0f, -1.0f});
  f.params.set<Client::kOutputBuffer>(two);
  ASSERT_EQ(f.client.analyze().status(), Result::kOk);
  f.run();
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

TEST(MeshRoamClient, FailedAnalyzeLeavesTheWalkAlone) {
  ClientFixture reference, f;
  for (ClientFixture* x : {&reference, &f}) {
    x->client.seedEngines(42);
    x->setSource(tones());
    ASSERT_EQ(x->client.analyze().status(), Result::kOk);
  }
  for (int b = 0; b < 10; ++b)
    ASSERT_EQ(reference.run(), f.run());
  f.params.set<Client::kSource>(MemoryBufferAdaptor::create("empty", 0, 1, kRate));
  EXPECT_EQ(f.client.analyze().message(), "Empty source buffer");
  for (int b = 0; b < 50; ++b)
    ASSERT_EQ(reference.run(), f.run()) << "block " << b;
}

TEST(MeshRoamClient, StartChangeMovesTheWalkAtTheNextFrame) {
  struct Recorder : FrameRecordListener {
    std::vector<std::pair<Index, Index>> frames;
    void frameRecord(Index time, VeskTensorView<const double, 1> record) override {
      frames.emplace_back(time, static_cast<Index>(record(0)));
    }
  } recorder;
  ClientFixture f(100);
  f.client.setFrameRecordListener(&recorder);
  f.setSource(tones());
  ASSERT_EQ(f.client.analyze().status(), Result::kOk);
  for (int b = 0; b < 5; ++b)
    f.run();
  f.params.set<Client::kStart>(1.0);
  f.run();
  ASSERT_GE(recorder.frames.size(), 5u);
  for (std::size_t i = 0; i < recorder.frames.size(); ++i)
    EXPECT_EQ(recorder.frames[i].first, static_cast<Index>(i) * 128)
        << "frame times follow the hop";
  EXPECT_EQ(recorder.frames[0].second, 0);
  EXPECT_EQ(recorder.frames.back().second, f.client.liveEngine().numFrames() - 1);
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
  for (int b = 0; b < 500; ++b) {
    if (b == 200) f.params.set<Client::kThreshold>(0.6);
    if (b == 300) f.params.set<Client::kStart>(0.7);
    f.client.process<double>({}, std::span<const RealVectorView>(&out, 1), f.context);
  }
  EXPECT_EQ(counter.count(), 0u);
}

TEST(MeshRoamClient, HandOverSwapsEnginesWithoutCopying) {
  ClientFixture f;
  f.setSource(tones());
  ASSERT_EQ(f.client.analyze().status(), Result::kOk);
  f.run();
  const double* first = f.client.liveEngine().distanceMatrix().data();
  ASSERT_EQ(f.client.analyze().status(), Result::kOk);
  RealVectorView out = f.block.view();
  {
    test::AllocationCounter counter;
    f.client.process<double>({}, std::span<const RealVectorView>(&out, 1), f.context);
    EXPECT_EQ(counter.count(), 0u) << "the block that takes over the new engine allocates nothing";
  }
  EXPECT_NE(f.client.liveEngine().distanceMatrix().data(), first) << "the new engine is in play";
}

TEST(MeshRoamClient, NewFrameSizesAndBlockSizesAreReadyBeforeTheirFirstBlock) {
  ClientFixture f;
  f.setSource(tones());
  ASSERT_EQ(f.client.analyze().status(), Result::kOk);
  for (int b = 0; b < 10; ++b)
    f.run();

  // Every size differs from the engine in play, so nothing of its playback can be reused.
  f.params.set<Client::kFFTSettings>(FFTParams(512, 64, 1024));
  ASSERT_EQ(f.client.analyze().status(), Result::kOk);
  RealVectorView out = f.block.view();
  const std::uint64_t lookups = algorithm::FFT::planLookups();
  {
    test::AllocationCounter counter;
    f.client.process<double>({}, std::span<const RealVectorView>(&out, 1), f.context);
    EXPECT_EQ(counter.count(), 0u) << "the block that takes over new frame sizes allocates nothing";
  }
  EXPECT_EQ(algorithm::FFT::planLookups(), lookups) << "nor does it look up FFT plans";
  EXPECT_EQ(f.client.liveEngine().fftSize(), 1024) << "the new engine is in play";

  // A new host block size is prepared at signal start, not in the block.
  RealVector longer(100);
  RealVectorView longerOut = longer.view();
  f.client.prepare(100);
  {
    test::AllocationCounter counter;
    f.client.process<double>({}, std::span<const RealVectorView>(&longerOut, 1), f.context);
    EXPECT_EQ(counter.count(), 0u) << "the first block of a prepared size allocates nothing";
  }
  double energy = 0.0;
  for (int b = 0; b < 20; ++b) {
    f.client.process<double>({}, std::span<const RealVectorView>(&longerOut, 1), f.context);
    for (Index i = 0; i < longer.size(); ++i)
      energy += longer(i) * longer(i);
  }
  EXPECT_GT(energy, 0.0) << "and the new engine plays";
}
