// What every object's client does the same way, checked for each object in-process: the
// source and settings it refuses and with which text, playback of what it analysed with the
// analysis' frame sizes, a failed analysis leaving the walk alone, and blocks after an
// analysis or a new block size allocating nothing. An object joins with one line in
// tests/support/ObjectList.hpp.
#include "ClientTestSupport.hpp"

#include "algorithm/spectral/FFT.hpp"
#include "client/MemoryCheck.hpp"
#include "support/AllocationCounter.hpp"
#include "support/ObjectList.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

using namespace vesk;
using namespace vesk::client;

namespace {

constexpr double kRate = test::kClientRate;

// Test fixture for one entry of the object list. The entry names the client class, and the tests
// reach the aliases through TestFixture because they depend on the type parameter.
template <typename Entry>
class ObjectClient : public ::testing::Test {
protected:
  using Client = typename Entry::Client;
  using Fixture = test::ClientFixture<Client>;
};

// Instantiates each TYPED_TEST below once per entry, so a test here may only use what all the
// listed clients offer.
TYPED_TEST_SUITE(ObjectClient, test::ObjectTypes, test::ObjectName);

std::vector<double> tones() {
  return test::clientTones();
}

// Seeded and analysed on the fixture sound: two fixtures made so play the same walk.
template <typename Fixture>
void analyseSeeded(Fixture& f) {
  f.client.seedEngines(42);
  f.setSource(tones());
  ASSERT_EQ(f.client.analyze().status(), Result::kOk);
}

} // namespace

TYPED_TEST(ObjectClient, AnalyzeErrorsNameTheProblem) {
  using Client = typename TestFixture::Client;
  using Fixture = typename TestFixture::Fixture;
  Fixture f;
  EXPECT_EQ(f.client.analyze().message(), "Source Buffer Supplied But Invalid: no source set");

  auto missing = f.setSource(tones());
  missing->setExists(false);
  EXPECT_EQ(f.client.analyze().message(),
            "Source Buffer Supplied But Invalid: " + missing->asString() + " not found");

  f.params.template set<Client::kSource>(MemoryBufferAdaptor::create("empty", 0, 1, kRate));
  Result empty = f.client.analyze();
  EXPECT_EQ(empty.status(), Result::kError);
  EXPECT_EQ(empty.message(), "Empty source buffer");

  auto held = f.setSource(tones());
  ASSERT_TRUE(held->acquire());
  EXPECT_EQ(f.client.analyze().message(),
            "Source Buffer Supplied But Invalid: " + held->asString() + " is in use");
  held->release();
  EXPECT_EQ(f.client.analyze().status(), Result::kOk);
}

TYPED_TEST(ObjectClient, BadSourcesAndSettingsAreRefusedClearly) {
  using Client = typename TestFixture::Client;
  using Fixture = typename TestFixture::Fixture;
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
    Fixture f;
    f.setSource(c.sound, 1, c.rate);
    f.params.template set<Client::kNumBands>(c.numBands);
    Result r = f.client.analyze();
    EXPECT_EQ(r.status(), Result::kError) << c.what;
    EXPECT_EQ(r.message(), c.message) << c.what;
    f.run();
    EXPECT_FALSE(f.client.liveEngine().initialized()) << c.what << ": nothing handed over";
  }

  // A channel played names its channel; one not played is not read.
  Fixture stereo(64, 2), first(64, 1);
  for (Fixture* f : {&stereo, &first})
    f->setSourceChannels({tones(), withNaN});
  EXPECT_EQ(stereo.client.analyze().message(),
            "Source buffer src holds a non-finite sample at frame 100 of channel 1");
  EXPECT_EQ(first.client.analyze().status(), Result::kOk);
}

TYPED_TEST(ObjectClient, FFTSettingsThatCannotMakeFramesAreConstrainedIntoOnesThatCan) {
  using Client = typename TestFixture::Client;
  using Fixture = typename TestFixture::Fixture;
  for (FFTParams settings : {FFTParams(0, -1, -1), FFTParams(-8, 64, 256)}) {
    Fixture f;
    f.setSource(tones());
    f.params.template set<Client::kFFTSettings>(settings);
    // Valid sizes are read back before any analysis, so it is setting the parameter that
    // constrains them.
    EXPECT_TRUE(f.params.template get<Client::kFFTSettings>().frameSizes().valid());
    ASSERT_NE(f.client.analyze().status(), Result::kError) << "window " << settings.winSize();
    for (int b = 0; b < 10; ++b)
      for (double v : f.run())
        ASSERT_TRUE(std::isfinite(v));
    EXPECT_TRUE(f.client.liveEngine().initialized());
  }
}

TEST(MemoryCheck, RefusesWhatCannotFit) {
  EXPECT_EQ(checkMemoryFor(1024.0).status(), Result::kOk);
  Result r = checkMemoryFor(1e18);
  EXPECT_EQ(r.status(), Result::kError);
  // 1e18 bytes are 953674316406.25 MB, and the message shows the next whole number.
  EXPECT_NE(r.message().find("needs 953674316407 MB"), std::string::npos) << r.message();
}

// The check of an analysis and that of an object's creation keep the same margin and count
// the same reservations.
TEST(MemoryCheck, CountsOtherAnalysesUnderWayAndKeepsAMargin) {
  // Gives both checks the same form, since one reports a refusal through its status and the other
  // by throwing std::length_error.
  const std::vector<std::pair<std::string, std::function<bool(double)>>> checks{
      {"analysis", [](double bytes) { return checkMemoryFor(bytes).status() == Result::kOk; }},
      {"creation", [](double bytes) {
         try {
           requireMemoryForCreation(bytes, "maxFFTSize", 1);
           return true;
         } catch (const std::length_error&) {
           return false;
         }
       }}};
  for (const auto& [name, fits] : checks) {
    SCOPED_TRACE(name);
    const double available = availableMemoryBytes();
    // With more than four margins available, a request for half leaves over two margins free, so
    // the margin cannot be what refuses it below.
    ASSERT_GT(available, 4 * kMemoryMarginBytes);
    const double half = 0.5 * available;
    EXPECT_TRUE(fits(half));
    // Fits the available memory but leaves only a quarter of the margin.
    EXPECT_FALSE(fits(available - 0.25 * kMemoryMarginBytes)) << "the margin stays free";
    {
      // With 8 GB available this reserves 6 and leaves 2, so the request for 4 is refused although
      // it fits on its own.
      MemoryReservation other(0.75 * available);
      EXPECT_FALSE(fits(half)) << "another analysis under way";
      {
        // For the lifetime of this object the reservation is not counted against the request. The
        // check after the scope shows that it counts again afterwards.
        MemoryReservation::Own own(other);
        EXPECT_TRUE(fits(half)) << "an analysis' own reservation";
      }
      EXPECT_FALSE(fits(half));
    }
    EXPECT_TRUE(fits(half)) << "released when it is done";
  }
}

// Under a budget for one analysis and half an engine more, what objects hold counts: an
// engine waiting for its hand-over or playing leaves too little for another analysis, its own
// object's included (its engine plays on meanwhile), until it is freed.
TYPED_TEST(ObjectClient, TheBudgetCountsTheEnginesObjectsHold) {
  using Client = typename TestFixture::Client;
  using Fixture = typename TestFixture::Fixture;
  const auto samples = static_cast<Index>(tones().size());
  auto first = std::make_unique<Fixture>();
  Fixture second;
  for (Fixture* f : {first.get(), &second}) {
    f->setSource(tones());
    TypeParam::allowFewFrames(f->params);
  }
  const FrameSizes sizes = second.params.template get<Client::kFFTSettings>().frameSizes();
  const double engine = Client::Engine::analysisBytes(samples, sizes);
  const double analysis =
      engine + algorithm::FrameAnalysis::bandBytes(samples, sizes,
                                                   second.params.template get<Client::kNumBands>());
  const double before = heldMemoryBytes();
  limitMemoryTo(analysis + 0.5 * engine);
  const std::string refusal = "Not enough memory to analyse this source";
  ASSERT_EQ(first->client.analyze().status(), Result::kOk);
  EXPECT_NE(second.client.analyze().message().find(refusal), std::string::npos)
      << "beside an engine waiting for its hand-over";
  first->run();
  EXPECT_NE(second.client.analyze().message().find(refusal), std::string::npos)
      << "beside an engine playing";
  EXPECT_NE(first->client.analyze().message().find(refusal), std::string::npos)
      << "the object's own engine plays on during its next analysis";
  EXPECT_GT(heldMemoryBytes(), before + 0.99 * engine);
  first.reset();
  EXPECT_EQ(heldMemoryBytes(), before) << "freed with its object";
  EXPECT_EQ(second.client.analyze().status(), Result::kOk);
  limitMemoryTo(0.0);
}

TYPED_TEST(ObjectClient, SilentUntilAnalysedThenPlaysTheWalk) {
  using Fixture = typename TestFixture::Fixture;
  Fixture f;
  // Without an engine the output must be exactly zero, not merely quiet.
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
  // A sum over 200 blocks, so a short click or faint noise would hardly be enough to pass.
  EXPECT_GT(energy, 1.0);
}

TYPED_TEST(ObjectClient, OneSampleSourcePlaysFiniteSilence) {
  using Fixture = typename TestFixture::Fixture;
  Fixture f;
  // Has to come before analyze(): some settings need more frames than this source gives, as
  // clustering does, and the analysis would be refused.
  TypeParam::allowFewFrames(f.params);
  f.setSource({0.5});
  ASSERT_EQ(f.client.analyze().status(), Result::kOk);
  for (int b = 0; b < 20; ++b)
    for (double v : f.run())
      ASSERT_TRUE(std::isfinite(v));
  EXPECT_EQ(f.client.liveEngine().numFrames(), 1);
}

TYPED_TEST(ObjectClient, PlaysWithTheAnalysisFrameSizesUntilTheNextAnalyze) {
  using Client = typename TestFixture::Client;
  using Fixture = typename TestFixture::Fixture;
  Fixture f;
  TypeParam::allowFewFrames(f.params); // a hop of 500 leaves 13 frames
  f.setSource(tones());
  // The two -1 values are derived from the window: the hop becomes half of it, 500, and the FFT
  // size the next power of two, 1024.
  f.params.template set<Client::kFFTSettings>(FFTParams(1000, -1, -1));
  EXPECT_EQ(f.client.latency(), 1000);
  ASSERT_EQ(f.client.analyze().status(), Result::kOk);
  // Changed after the analysis but before the block that takes over its engine, so the engine must
  // carry its own sizes and not read the parameter.
  f.params.template set<Client::kFFTSettings>(FFTParams(512, 128, 512));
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

// What the tables mark as read only by an analysis is what the helps tell a user: a new value
// of each changes nothing heard until the next analyze, which then takes them all.
TYPED_TEST(ObjectClient, AttributesMarkedForTheNextAnalysisWaitForIt) {
  using Client = typename TestFixture::Client;
  using Fixture = typename TestFixture::Fixture;
  Fixture reference, f;
  for (Fixture* x : {&reference, &f})
    ASSERT_NO_FATAL_FAILURE(analyseSeeded(*x));
  std::vector<std::string> marked;
  Client::descript.iterate([&](auto index, const auto& d) {
    constexpr std::size_t I = decltype(index)::value;
    using Kind = typename std::remove_cvref_t<decltype(d)>::kind;
    if (!d.appliesAtNextAnalysis) return;
    marked.push_back(d.name);
    auto value = f.params.template get<I>();
    if constexpr (std::is_same_v<Kind, InputBufferT>)
      value = Fixture().setSource(test::alternatingTones(3, 2048, kRate));
    else if constexpr (std::is_same_v<Kind, EnumT>)
      value = (value + 1) % static_cast<Index>(d.numOptions);
    else if constexpr (std::is_same_v<Kind, FFTParamsT>)
      value = FFTParams(512, 256, 512);
    else if constexpr (std::is_same_v<Kind, FloatT>)
      value += 0.2;
    else if constexpr (std::is_same_v<Kind, LongT>)
      value += 1;
    f.params.template set<I>(value);
  });
  ASSERT_FALSE(marked.empty());
  for (int b = 0; b < 100; ++b)
    ASSERT_EQ(reference.run(), f.run()) << "block " << b << " after new values of the marked";
  ASSERT_EQ(f.client.analyze().status(), Result::kOk);
  bool differs = false;
  for (int b = 0; b < 100 && !differs; ++b)
    differs = reference.run() != f.run();
  EXPECT_TRUE(differs) << "the next analyze takes the new values";
}

TYPED_TEST(ObjectClient, FailedAnalyzeLeavesTheWalkAlone) {
  using Client = typename TestFixture::Client;
  using Fixture = typename TestFixture::Fixture;
  Fixture reference, f;
  for (Fixture* x : {&reference, &f})
    ASSERT_NO_FATAL_FAILURE(analyseSeeded(*x));
  for (int b = 0; b < 10; ++b)
    ASSERT_EQ(reference.run(), f.run());
  f.params.template set<Client::kSource>(MemoryBufferAdaptor::create("empty", 0, 1, kRate));
  EXPECT_EQ(f.client.analyze().message(), "Empty source buffer");
  for (int b = 0; b < 50; ++b)
    ASSERT_EQ(reference.run(), f.run()) << "block " << b;
}

TYPED_TEST(ObjectClient, NewFrameSizesAndBlockSizesAreReadyBeforeTheirFirstBlock) {
  using Client = typename TestFixture::Client;
  using Fixture = typename TestFixture::Fixture;
  Fixture f;
  f.setSource(tones());
  ASSERT_EQ(f.client.analyze().status(), Result::kOk);
  for (int b = 0; b < 10; ++b)
    f.run();

  // Every size differs from the engine in play, so nothing of its playback can be reused.
  f.params.template set<Client::kFFTSettings>(FFTParams(512, 64, 1024));
  ASSERT_EQ(f.client.analyze().status(), Result::kOk);
  RealVectorView out = f.block.view();
  // Read after the analysis, whose own lookups are allowed, and compared after the block.
  const std::uint64_t lookups = algorithm::FFT::planLookups();
  {
    test::AllocationCounter counter;
    f.client.template process<double>({}, std::span<const RealVectorView>(&out, 1), f.context);
    EXPECT_EQ(counter.count(), 0u) << "the block that takes over new frame sizes allocates nothing";
  }
  EXPECT_EQ(algorithm::FFT::planLookups(), lookups) << "nor does it look up FFT plans";
  EXPECT_EQ(f.client.liveEngine().fftSize(), 1024) << "the new engine is in play";

  // A new host block size is prepared at signal start, not in the block.
  RealVector longer(100);
  RealVectorView longerOut = longer.view();
  // Must come before the first block of 100 samples, since the storage for that size is made here
  // and process() may not allocate.
  f.client.prepare(100);
  {
    test::AllocationCounter counter;
    f.client.template process<double>({}, std::span<const RealVectorView>(&longerOut, 1),
                                      f.context);
    EXPECT_EQ(counter.count(), 0u) << "the first block of a prepared size allocates nothing";
  }
  double energy = 0.0;
  // 20 blocks of 100 are 2000 samples, well past the window of 512, so the new engine has had time
  // to sound.
  for (int b = 0; b < 20; ++b) {
    f.client.template process<double>({}, std::span<const RealVectorView>(&longerOut, 1),
                                      f.context);
    for (Index i = 0; i < longer.size(); ++i)
      energy += longer(i) * longer(i);
  }
  EXPECT_GT(energy, 0.0) << "and the new engine plays";
}

// The analysis in steps, as a host that builds engines on a worker thread runs it: the job
// works from its own copies, so changing the source and the settings after it was made, and
// running it on another thread, plays exactly what analyze() would have played then.
TYPED_TEST(ObjectClient, AnalysisJobRunsFromItsCopiesOnAnyThread) {
  using Client = typename TestFixture::Client;
  using Fixture = typename TestFixture::Fixture;
  Fixture reference, f;
  for (Fixture* x : {&reference, &f}) {
    x->client.seedEngines(42);
    x->setSource(tones());
  }
  ASSERT_EQ(reference.client.analyze().status(), Result::kOk);

  auto job = f.client.makeAnalysis();
  ASSERT_EQ(job.status(), Result::kOk) << job.message();
  // In short steps, as a host's message thread copies a long source.
  while (!job.value()->sourceCopied())
    ASSERT_EQ(job.value()->copySource(100).status(), Result::kOk);
  f.setSource({0.5, -0.5})->setExists(false);
  f.params.template set<Client::kFFTSettings>(FFTParams(512, 256, 512));
  Result result;
  std::thread([&] { result = job.value()->run(); }).join();
  ASSERT_EQ(result.status(), Result::kOk) << result.message();
  f.params.template set<Client::kFFTSettings>(FFTParams(256, 128, 256));
  (void)f.client.publish(std::move(*job.value()));
  for (int b = 0; b < 50; ++b)
    ASSERT_EQ(reference.run(), f.run()) << "block " << b;
}

// The steps report what analyze() reports, before any engine is built.
TYPED_TEST(ObjectClient, AnalysisJobIsRefusedWithAnalyzesTexts) {
  typename TestFixture::Fixture f;
  EXPECT_EQ(f.client.makeAnalysis().message(), "Source Buffer Supplied But Invalid: no source set");
  f.setSource({});
  EXPECT_EQ(f.client.makeAnalysis().message(), "Empty source buffer");
}

// A source that changes while its copy is made in steps: the job refuses it rather than
// analyse a mix of two sounds, and a bad sample is found in whichever step reads it.
TYPED_TEST(ObjectClient, AnalysisJobRefusesASourceThatChangesWhileItIsCopied) {
  typename TestFixture::Fixture f;
  auto sound = tones();
  sound[5000] = std::numeric_limits<double>::quiet_NaN();
  f.setSource(sound);
  auto bad = f.client.makeAnalysis();
  ASSERT_EQ(bad.status(), Result::kOk) << bad.message();
  EXPECT_EQ(bad.value()->copySource(4096).status(), Result::kOk);
  EXPECT_EQ(bad.value()->copySource(4096).message(),
            "Source buffer src holds a non-finite sample at frame 5000");
  EXPECT_TRUE(bad.value()->sourceCopied()) << "the job lets go of the source";

  const double reservedBefore = reservedMemoryBytes();
  auto source = f.setSource(tones());
  auto job = f.client.makeAnalysis();
  ASSERT_EQ(job.status(), Result::kOk) << job.message();
  EXPECT_GT(reservedMemoryBytes(), reservedBefore);
  EXPECT_EQ(job.value()->copySource(100).status(), Result::kOk);
  source->resize(50, 1, test::kClientRate);
  EXPECT_EQ(job.value()->copySource(100).message(),
            "Source buffer src changed while it was read: analyze again");
  job.value()->releaseReservation();
  EXPECT_EQ(reservedMemoryBytes(), reservedBefore) << "the reservation goes at once";
}

// What an object plays is what a user hears, so in the plug-ins' configuration (the portable
// FFT, no BLAS) it is the same on every processor, bit for bit: builds for x86 and for ARM
// (whose tests run under an emulator) both give the renders recorded here.
TYPED_TEST(ObjectClient, RendersAreTheSameOnEveryProcessor) {
#if !defined(VESK_FFT_PORTABLE) || defined(EIGEN_USE_BLAS)
  GTEST_SKIP() << "the renders recorded are those of the portable FFT without BLAS";
#else
  using Fixture = typename TestFixture::Fixture;
  const std::map<std::string, std::uint64_t> recorded = {
      {"vesk.meshroam~", 2321576944582755650ull},
      {"vesk.meshmote~", 13015320540699442706ull},
      {"vesk.meshcycle~", 8185871040089776728ull},
  };
  Fixture f;
  f.client.seedEngines(11);
  f.setSource(tones());
  ASSERT_EQ(f.client.analyze().status(), Result::kOk);
  std::uint64_t hash = 14695981039346656037ull;
  double energy = 0.0;
  for (int block = 0; block < 500; ++block)
    for (double sample : f.run()) {
      energy += sample * sample;
      std::uint64_t bits = 0;
      std::memcpy(&bits, &sample, sizeof bits);
      hash = (hash ^ bits) * 1099511628211ull;
    }
  EXPECT_GT(energy, 1.0) << "the walk is heard";
  EXPECT_EQ(hash, recorded.at(TypeParam::kClass)) << "32000 samples of " << TypeParam::kClass;
#endif
}

namespace {

// A second channel unlike the fixture sound: its tones at other pitches, a quarter as loud.
std::vector<double> otherTones() {
  std::vector<double> x = tones();
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = 0.25 * x[i] + 0.2 * std::sin(2 * M_PI * 660.0 * static_cast<double>(i) / kRate);
  return x;
}

double energyOf(const std::vector<double>& x) {
  double e = 0.0;
  for (double v : x)
    e += v * v;
  return e;
}

} // namespace

// The walk is one for every channel, each channel playing its own: swapping the source's
// channels (the same mix, so the same walk) swaps the output's, sample for sample.
TYPED_TEST(ObjectClient, EachChannelPlaysItsOwnSourceChannelAlongOneWalk) {
  using Fixture = typename TestFixture::Fixture;
  Fixture ab(64, 2), ba(64, 2);
  for (Fixture* f : {&ab, &ba})
    f->client.seedEngines(42);
  ab.setSourceChannels({tones(), otherTones()});
  ba.setSourceChannels({otherTones(), tones()});
  ASSERT_EQ(ab.client.analyze().status(), Result::kOk);
  ASSERT_EQ(ba.client.analyze().status(), Result::kOk);
  EXPECT_EQ(ab.client.audioChannelsOut(), 2);
  const auto first = ab.runChannels(300), second = ba.runChannels(300);
  EXPECT_EQ(first[0], second[1]);
  EXPECT_EQ(first[1], second[0]);
  EXPECT_NE(first[0], first[1]);
  EXPECT_GT(energyOf(first[0]), 4.0 * energyOf(first[1])) << "each channel at its own level";
  EXPECT_GT(energyOf(first[1]), 0.1);

  std::vector<RealVectorView> outs;
  for (RealVector& b : ab.blocks)
    outs.push_back(b.view());
  test::AllocationCounter counter;
  for (int b = 0; b < 100; ++b)
    ab.client.template process<double>({}, std::span<const RealVectorView>(outs), ab.context);
  EXPECT_EQ(counter.count(), 0u) << "blocks on every channel allocate nothing";
}

// One channel played is channel 0, as it always was; channels beyond the source's repeat
// them in turn, the analysis that of the source's own channels.
TYPED_TEST(ObjectClient, ChannelsBeyondTheSourceRepeatItsChannels) {
  using Fixture = typename TestFixture::Fixture;
  Fixture mono(64, 1), stereoSource(64, 1), three(64, 3);
  for (Fixture* f : {&mono, &stereoSource, &three})
    f->client.seedEngines(42);
  mono.setSourceChannels({tones()});
  stereoSource.setSourceChannels({tones(), otherTones()});
  three.setSourceChannels({tones(), otherTones()});
  for (Fixture* f : {&mono, &stereoSource, &three})
    ASSERT_EQ(f->client.analyze().status(), Result::kOk);
  const auto alone = mono.runChannels(200), first = stereoSource.runChannels(200);
  EXPECT_EQ(alone[0], first[0]) << "one channel played: channel 0";
  const auto played = three.runChannels(200);
  EXPECT_EQ(played[2], played[0]);
  EXPECT_NE(played[1], played[0]);

  Fixture twoOfMono(64, 2);
  twoOfMono.client.seedEngines(42);
  twoOfMono.setSourceChannels({tones()});
  ASSERT_EQ(twoOfMono.client.analyze().status(), Result::kOk);
  const auto twice = twoOfMono.runChannels(200);
  EXPECT_EQ(twice[0], alone[0]) << "a mono source plays as it does alone";
  EXPECT_EQ(twice[1], alone[0]);
}
