// The vesk.meshcycle~ plug-in loaded through the host: its attributes, the limits between
// start and end, and the loop it plays and reports, driven as a patch would.
#include "BindingTestSupport.hpp"

#include "client/MemoryBufferAdaptor.hpp"
#include "objects/MeshCycleClient.hpp"
#include "support/Signals.hpp"

#include <cmath>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

constexpr double kRate = 8000.0;
constexpr const char* kMeshCycleClass = "vesk.meshcycle~";

// Builds the pieces the tests share: a vesk.meshcycle~ object from its creation text, and a mono
// buffer~ of alternating tones for it to analyze. Each test then sets attributes, analyzes, and
// runs a signal chain, and checks what the object shows through attributes, console, outlets and
// its output buffer.
class MeshCycleObject : public BindingTest {
protected:
  // GoogleTest calls this once, before the first test of the suite, so the class is loaded by the
  // time a test asks make for an object of it.
  static void SetUpTestSuite() { loadPlugin(VESK_PLUGIN_DIR, kMeshCycleClass); }

  t_object* cycle(const char* args = "") { return make(kMeshCycleClass, args); }

  // The buffer~ gets the sound as floats; samples, when not null, gets the doubles it was made
  // from, so that a test can give the same sound to a client of its own. Six segments of 1024
  // samples make 6144, which at a hop of 128 is 6144 / 128 + 1 = 49 frames.
  t_buffer_obj* tonesBuffer(const char* name, std::vector<double>* samples = nullptr) {
    const auto sound = alternatingTones(6, 1024, kRate);
    if (samples) *samples = sound;
    return buffer(name, static_cast<long>(sound.size()), 1, kRate, toFloat(sound));
  }
};

TEST_F(MeshCycleObject, ClassHasTheParameterAttributes) {
  const ExpectedAttribute expected[] = {
      {"latency", "long", "Latency", true},
      {"warnings", "atom_long", "Report Warnings", false},
      {"source", "symbol", "Source Buffer", false},
      {"numbands", "atom_long", "Number of Mel bands", false},
      {"threshold", "float64", "Threshold", false},
      {"quantize", "long", "Quantize", false},
      {"start", "float64", "start point", false},
      {"end", "float64", "end point", false},
      {"outputbuffer", "symbol", "Actual start/end points", false},
      {"fftsettings", "atom", "FFT Settings", false},
      {"autothreshold", "atom_long", "Automatic threshold", false},
      {"maxlevel", "float64", "Max level change of a wrap (dB, 0: any)", false},
      {"floor", "float64", "Level floor (dB below the loudest, 0: off)", false},
      {"align", "atom_long", "Loop end to the sample", false},
      {"immediate", "atom_long", "New loop at once", false},
      {"maxfftsize", "atom_long", "Maximum FFT Size", true},
      {"channels", "atom_long", "Channels played", true},
  };
  expectAttributes(kMeshCycleClass, expected);
  EXPECT_STREQ(maxhost_attr_property(kMeshCycleClass, "quantize", "style"), "enumindex");
  // All option names are compared as one string, each in quotes and followed by a space, the last
  // one included.
  EXPECT_STREQ(maxhost_attr_property(kMeshCycleClass, "quantize", "enumvals"), "\"No\" \"Yes\" ");

  t_object* x = cycle();
  EXPECT_EQ(attrText(x, "fftsettings"), "1024 -1 -1");
  EXPECT_EQ(maxhost_attr_getlong(x, "latency"), 1024);
  maxhost_attr_set_text(x, "quantize", "5");
  EXPECT_EQ(maxhost_attr_getlong(x, "quantize"), 1) << "an option index is clamped";
}

TEST_F(MeshCycleObject, StartAndEndLimitEachOther) {
  // One attribute write and the state it has to leave. Both limits are compared after each write,
  // so a step that moved the other limit as well would show.
  struct Step {
    const char* attr;
    const char* value;
    double start, end;
    std::vector<std::string> warnings;
  };
  // The steps act on one object and build on each other, so their order matters. With end at 0.5 a
  // start of 0.8 is pulled down to 0.5; an end of 0.2 is then pulled up to that start; an end of 7
  // stops at 1; a start of 0.25 lies within the limits and draws no warning.
  const Step steps[] = {
      {"end", "0.5", 0.0, 0.5, {}},
      {"start", "0.8", 0.5, 0.5, {"start value, 0.8, above parameter end (0.5)"}},
      {"end", "0.2", 0.5, 0.5, {"end value (0.2) below parameter start (0.5)"}},
      {"end", "7", 0.5, 1.0, {"end value (7) above absolute maximum (1)"}},
      {"start", "0.25", 0.25, 1.0, {}},
  };
  t_object* x = cycle("@warnings 1");
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.attr) + " " + s.value);
    maxhost_console_clear();
    maxhost_attr_set_text(x, s.attr, s.value);
    EXPECT_EQ(maxhost_attr_getfloat(x, "start"), s.start);
    EXPECT_EQ(maxhost_attr_getfloat(x, "end"), s.end);
    EXPECT_EQ(warnings(x), s.warnings);
  }
}

// The object's blocks against the client run in-process on the same sound and settings, and
// its 4-frame output buffer against the client's loop.
TEST_F(MeshCycleObject, AnalyzeThenPlaysAndReportsTheLoop) {
  std::vector<double> sound;
  tonesBuffer("cycle.tones", &sound);
  t_buffer_obj* record = buffer("cycle.rec", 4, 1, kRate);
  // The fill of -1 makes a write by the object visible, since the check further down expects both
  // values unchanged.
  t_buffer_obj* two = buffer("cycle.rec2", 2, 1, kRate, {-1.0f, -1.0f});
  t_object* x = cycle("@fftsettings 256 128 256 @start 0.25 @end 0.5 @source cycle.tones "
                      "@outputbuffer cycle.rec");
  // The chain is started before the analysis but performs no block until after it, so its first
  // sample is also the first one of the loop playback and lines up with the reference.
  t_object* chain = start(x, 64, kRate);
  analyzeAndWait(x);
  EXPECT_TRUE(errors(x).empty());
  ASSERT_EQ(maxhost_outlet_message_count(x, 2), 1);
  EXPECT_EQ(outletText(x, 2, 0), "analyze");

  using objects::MeshCycleClient;
  // The reference repeats the settings of the creation text one by one; what neither side names
  // stays at its default. A setting changed on one side has to be changed on the other too.
  client::ParameterSet<MeshCycleClient::ParamDescType> params(MeshCycleClient::descript);
  params.keepConstrained(true);
  params.set<MeshCycleClient::kFFTSettings>(client::FFTParams(256, 128, 256));
  params.set<MeshCycleClient::kStart>(0.25);
  params.set<MeshCycleClient::kEnd>(0.5);
  // The samples pass through the same toFloat as those of the buffer~, so rounding to float cannot
  // set the two outputs apart.
  params.set<MeshCycleClient::kSource>(client::MemoryBufferAdaptor::create(
      "ref", static_cast<Index>(sound.size()), 1, kRate, toFloat(sound)));
  MeshCycleClient reference(params);
  ASSERT_TRUE(reference.analyze().ok());
  client::VeskContext context;
  const long blocks = 300;
  std::vector<double> expected(static_cast<size_t>(blocks * 64), 0.0);
  // The reference runs in blocks of 64 samples, the size the chain was started with. Each view
  // points into expected, so process writes there directly: block 2 fills samples 128 to 191.
  for (long b = 0; b < blocks; ++b) {
    RealVectorView view(expected.data() + b * 64, 0, {64});
    reference.process<double>({}, std::span<const RealVectorView>(&view, 1), context);
  }

  const auto played = perform(chain, blocks);
  for (size_t i = 0; i < played.size(); ++i)
    ASSERT_NEAR(played[i], expected[i], 1e-9) << "sample " << i;

  // Both sides have run 300 blocks by now, so the engine's current loop can be compared with the
  // object's last report. The engine's values are cast to float because that is how they are read
  // back from the record.
  const auto& engine = reference.liveEngine();
  float got[4] = {-1, -1, -1, -1};
  maxhost_buffer_read(record, got, 4);
  EXPECT_EQ(got[0], static_cast<float>(engine.loopStart()));
  EXPECT_EQ(got[1], static_cast<float>(engine.loopEnd()));
  EXPECT_EQ(got[2], static_cast<float>(engine.period()));
  EXPECT_EQ(got[3], static_cast<float>(engine.candidateCount()));
  EXPECT_LT(got[0], got[1]);
  EXPECT_GT(maxhost_buffer_dirty_count(record), 0);

  maxhost_attr_setsym(x, "outputbuffer", "cycle.rec2");
  maxhost_dsp_perform(chain, 5, nullptr, nullptr);
  // Starts at 0, unlike the buffer's -1, so a read that copied nothing would fail the check
  // instead of passing it.
  float untouched[2] = {0, 0};
  maxhost_buffer_read(two, untouched, 2);
  EXPECT_EQ(untouched[0], -1.0f) << "a 2-frame buffer receives nothing";
  EXPECT_EQ(untouched[1], -1.0f);
}

TEST_F(MeshCycleObject, ThresholdZeroLoopsOnlyAtOnsetsWhenQuantizing) {
  tonesBuffer("cycle.none.src");
  t_buffer_obj* record = buffer("cycle.none", 4, 1, kRate);
  // Each pass makes a new object on the same source and record buffers, and sets quantize before
  // the analysis, so that the analysis already runs with it.
  for (const char* quantize : {"0", "1"}) {
    SCOPED_TRACE(std::string("quantize ") + quantize);
    t_object* x = cycle("@fftsettings 256 128 256 @threshold 0 @start 0.5 @source cycle.none.src "
                        "@outputbuffer cycle.none");
    maxhost_attr_set_text(x, "quantize", quantize);
    analyzeAndWait(x);
    t_object* chain = start(x, 128, kRate);
    for (double v : perform(chain, 100))
      ASSERT_TRUE(std::isfinite(v));
    float got[4] = {-1, -1, -1, -1};
    maxhost_buffer_read(record, got, 4);
    // Frames count from 0 to 48, so without the half-padded ones at both ends the sound's own loop
    // runs from 1 to 48.
    const bool ownLoop = got[0] == 1.0f && got[1] == 48.0f;
    if (quantize[0] == '0') {
      // F = 49 frames, the first and the last half padding.
      EXPECT_TRUE(ownLoop) << "no candidate but the sound's own loop of whole frames";
      EXPECT_EQ(got[3], 1.0f);
    } else {
      // Pairs that start at an onset are candidates whatever their distance.
      EXPECT_GT(got[3], 1.0f);
      // The sound's own loop is 48 - 1 = 47 frames long and need not fit the period, so it is let
      // through. Another loop must fit: with a period of 8, frames 8 to 24 give 16 and no
      // remainder, while 8 to 20 would leave 4.
      if (!ownLoop) {
        EXPECT_EQ(std::fmod(got[1] - got[0], got[2]), 0.0f) << "a length of whole periods";
      }
    }
    // The next pass starts its own chain and reports into the same record buffer, so this one is
    // stopped first and taken out of mChains.
    maxhost_dsp_stop(chain);
    mChains.clear();
  }
}

} // namespace
} // namespace vesk::test
