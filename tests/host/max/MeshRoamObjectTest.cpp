// The vesk.meshroam~ plug-in loaded through the host: its class, creation, attributes,
// analysis and playback, driven as a patch would.
#include "BindingTestSupport.hpp"

#include "client/MemoryBufferAdaptor.hpp"
#include "objects/MeshRoamClient.hpp"
#include "support/Signals.hpp"

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

constexpr double kRate = 8000.0;

// Covers the object from loading to playback. Its helpers make an object from creation text, a
// tone buffer to analyze, and a list of the frames walked. Playback is checked in two ways: sample
// by sample against a MeshRoamClient run in the test with the same settings, and by the frame
// numbers the object leaves in a 2-frame buffer.
class MeshRoamObject : public BindingTest {
protected:
  // Runs once before the first test of the suite; the tests below rely on the plug-in being
  // loaded, and the export test asks for it without loading it.
  static void SetUpTestSuite() { loadPlugin(VESK_PLUGIN_DIR, kMeshRoamClass); }

  t_object* roam(const char* args = "") { return make(kMeshRoamClass, args); }

  // The alternating-tone fixture as a mono buffer~.
  t_buffer_obj* tonesBuffer(const char* name, std::vector<double>* samples = nullptr) {
    const auto sound = alternatingTones(6, 1024, kRate);
    if (samples) *samples = sound;
    return buffer(name, static_cast<long>(sound.size()), 1, kRate, toFloat(sound));
  }

  // The frame index recorded in a 2-frame output buffer after each of n blocks.
  std::vector<float> recordPerBlock(t_object* chain, t_buffer_obj* record, long blocks) {
    std::vector<float> indices;
    for (long b = 0; b < blocks; ++b) {
      maxhost_dsp_perform(chain, 1, nullptr, nullptr);
      float two[2] = {-1.0f, -1.0f};
      maxhost_buffer_read(record, two, 2);
      EXPECT_EQ(two[1], 0.0f) << "sample 1 of the record is 0";
      indices.push_back(two[0]);
    }
    return indices;
  }
};

TEST_F(MeshRoamObject, PluginExportsOnlyItsEntryPoint) {
  const std::string path = std::string(VESK_PLUGIN_DIR) + "/" + kMeshRoamClass + ".so";
  // RTLD_NOLOAD gives a handle only if the library is already in the process, so the symbols
  // looked up are those of the plug-in the host loaded, not of a fresh copy.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr) << "the plug-in should already be loaded";
  EXPECT_NE(dlsym(handle, "ext_main"), nullptr);
  // dlsym takes the mangled C++ name, so a change to the function's name, namespace or parameters
  // has to be carried into this string for the lookup to keep its meaning.
  EXPECT_EQ(dlsym(handle, "_ZN4vesk6client13versionStringEv"), nullptr)
      << "the framework inside the plug-in stays private to it";
  // Even with RTLD_NOLOAD a successful dlopen adds a reference to the library; this gives it back
  // and leaves the host's own in place.
  dlclose(handle);
}

TEST_F(MeshRoamObject, ClassHasTheParameterAttributesWarningsAndLatency) {
  const ExpectedAttribute expected[] = {
      {"latency", "long", "Latency", true},
      {"warnings", "atom_long", "Report Warnings", false},
      {"source", "symbol", "Source Buffer", false},
      {"numbands", "atom_long", "Number of Mel bands", false},
      {"threshold", "float64", "Threshold", false},
      {"mindur", "atom_long", "Min duration (frames)", false},
      {"mindist", "atom_long", "Min distance (frames)", false},
      {"forget", "atom_long", "Forget time (frames)", false},
      {"start", "float64", "Start point", false},
      {"outputbuffer", "symbol", "Actual start/end points", false},
      {"fftsettings", "atom", "FFT Settings", false},
      {"autothreshold", "atom_long", "Automatic threshold", false},
      {"maxlevel", "float64", "Max level change of a jump (dB, 0: any)", false},
      {"floor", "float64", "Level floor (dB below the loudest, 0: off)", false},
      {"align", "atom_long", "Jumps to the sample", false},
      {"norepeat", "atom_long", "No jump repeated", false},
      {"maxfftsize", "atom_long", "Maximum FFT Size", true},
      {"channels", "atom_long", "Channels played", true},
  };
  expectAttributes(kMeshRoamClass, expected);
  for (const char* m : {"analyze", "reset", "version", "notify", "dumpout", "assist", "dsp64"})
    EXPECT_TRUE(maxhost_class_has_method(kMeshRoamClass, m)) << m;

  t_object* x = roam();
  ASSERT_NE(x, nullptr);
  // One signal outlet, one float outlet and dumpout make three, with dumpout last at index 2. That
  // is why the tests on a one-channel object look for the analyze message on outlet 2.
  ASSERT_EQ(maxhost_outlet_count(x), 3);
  EXPECT_STREQ(maxhost_outlet_type(x, 0), "signal");
  EXPECT_STREQ(maxhost_outlet_type(x, 1), "float");
  EXPECT_EQ(maxhost_outlet_index(x, maxhost_obex_lookup(x, "dumpout")), 2);
  EXPECT_EQ(attrText(x, "fftsettings"), "2048 512 -1");
  EXPECT_EQ(attrText(x, "maxfftsize"), "16384");
  EXPECT_EQ(attrText(x, "numbands"), "64");
  EXPECT_EQ(attrText(x, "source"), "");
  EXPECT_EQ(maxhost_attr_getlong(x, "warnings"), 0);
}

// A creation text, the complete list of warnings it must print, in order, and one attribute with
// the text it must read back as. No case may print an error or fail to make the object.
struct CreationCase {
  const char* args;
  std::vector<std::string> warnings;
  const char* attr;
  const char* value;
};

TEST_F(MeshRoamObject, CreationArgumentsAndAttributeArguments) {
  // Plain arguments are the maximum FFT size and the channel count. The count in the warning takes
  // in the attribute words too: 1024 2 512 @threshold 0.5 has five. Corrections to the maximum FFT
  // size are reported with warnings off, as for 1000, which becomes 1024; a threshold of 5 is
  // lowered to 1 silently unless @warnings 1 is given. A maximum of 1024 also cuts the default
  // window of 2048 down to 1024.
  const CreationCase cases[] = {
      {"", {}, "maxfftsize", "16384"},
      {"4096", {}, "maxfftsize", "4096"},
      {"1024 2", {}, "channels", "2"},
      {"1024 2 512", {"Too many arguments. Got 3, expect at most 2"}, "maxfftsize", "1024"},
      {"1024 2 512 @threshold 0.5",
       {"Too many arguments. Got 5, expect at most 2"},
       "threshold",
       "0.500000"},
      {"1000", {"maxFFTSize value (1000) adjusted to power of two (1024)"}, "maxfftsize", "1024"},
      // What is not a whole number is named, and the default kept.
      {"foo", {"maxFFTSize takes a whole number, not foo; using 16384"}, "maxfftsize", "16384"},
      {"1e39", {"maxFFTSize takes a whole number, not 1e+39; using 16384"}, "maxfftsize", "16384"},
      // Constraint adjustments of the other parameters show only with warnings on.
      {"1024", {}, "fftsettings", "1024 512 -1"},
      {"1024 @warnings 1",
       {"Window size constrained to 1024; FFT and / or window clipped to maximum (1024)"},
       "fftsettings",
       "1024 512 -1"},
      {"@threshold 5", {}, "threshold", "1.000000"},
      {"@threshold 5 @warnings 1",
       {"threshold value (5) above absolute maximum (1)"},
       "threshold",
       "1.000000"},
      {"@fftsettings 1024 256 -1 @numbands 40", {}, "fftsettings", "1024 256 -1"},
      // The fixed ones are set with @ too, before the client is made; the last setting wins.
      {"@channels 2", {}, "channels", "2"},
      {"@maxfftsize 4096 @numbands 40", {}, "maxfftsize", "4096"},
      {"@maxfftsize 1024", {}, "fftsettings", "1024 512 -1"},
      {"4096 @maxfftsize 1024 @maxfftsize 2048", {}, "maxfftsize", "2048"},
      {"@maxfftsize 1000",
       {"maxFFTSize value (1000) adjusted to power of two (1024)"},
       "maxfftsize",
       "1024"},
      {"@maxfftsize foo",
       {"maxFFTSize takes a whole number, not foo; using 16384"},
       "maxfftsize",
       "16384"},
  };
  for (const CreationCase& c : cases) {
    SCOPED_TRACE(std::string("args \"") + c.args + "\"");
    // Each case must find its own warnings and no others, so what the previous object printed is
    // removed before the next is made.
    maxhost_console_clear();
    t_object* x = roam(c.args);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(warnings(x), c.warnings);
    EXPECT_TRUE(errors(x).empty());
    EXPECT_EQ(attrText(x, c.attr), c.value);
  }
}

TEST_F(MeshRoamObject, CreationThatCannotGetItsStorageMakesNoObject) {
  // 2^61 passes the power-of-two constraint, but no streaming storage can be made for it: the
  // client's constructor throws.
  t_object* x = roam("2305843009213693952");
  EXPECT_EQ(x, nullptr);
  // There is no object to pass to errors, so the error texts are taken from the console as a
  // whole.
  const auto texts = consoleTexts(MAXHOST_ERROR);
  ASSERT_EQ(texts.size(), 1u);
  // rfind with position 0 can match only at the very start, which makes this a prefix test; the
  // rest of the text, from the exception, is left open.
  EXPECT_EQ(texts[0].rfind("Object creation: ", 0), 0u) << texts[0];
  EXPECT_NE(roam("512"), nullptr) << "the class still makes objects";
}

TEST_F(MeshRoamObject, SettingAttributes) {
  t_object* x = roam();
  // The same write is made twice, with warnings off and then on. The value is limited to 1 in both
  // cases; just the report differs.
  maxhost_attr_set_text(x, "threshold", "5");
  EXPECT_EQ(maxhost_attr_getfloat(x, "threshold"), 1.0);
  EXPECT_TRUE(warnings(x).empty()) << "warnings are off";
  maxhost_attr_setlong(x, "warnings", 1);
  maxhost_attr_set_text(x, "threshold", "5");
  EXPECT_EQ(warnings(x),
            std::vector<std::string>{"threshold value (5) above absolute maximum (1)"});
  maxhost_attr_setlong(x, "warnings", 0);

  // The value 3 is set first so that a return to the default of 10 can be told from an attribute
  // that was never changed.
  maxhost_attr_set_text(x, "mindur", "3");
  maxhost_attr_set_text(x, "mindur", "");
  EXPECT_EQ(maxhost_attr_getlong(x, "mindur"), 10) << "no value restores the default";
  maxhost_attr_set_text(x, "start", "-2");
  EXPECT_EQ(maxhost_attr_getfloat(x, "start"), 0.0) << "a default or value is constrained";

  // Sets a hop of 256 and an FFT size of 2048 before the shorter write. If missing values were
  // taken from the current settings, the next line would give 1000 256 2048 instead of 1000 512
  // -1.
  maxhost_attr_set_text(x, "fftsettings", "1024 256 2048");
  maxhost_attr_set_text(x, "fftsettings", "1000");
  EXPECT_EQ(attrText(x, "fftsettings"), "1000 512 -1")
      << "hop and FFT size from the table defaults, not the current values";
  // Latency equals the window size, so it takes the 1000 as it stands and not a power of two.
  EXPECT_EQ(maxhost_attr_getlong(x, "latency"), 1000);
  maxhost_attr_set_text(x, "fftsettings", "1024 512 -1");
  EXPECT_EQ(maxhost_attr_getlong(x, "latency"), 1024) << "latency follows fftsettings";

  // The write is refused with an error code, not ignored silently, and the value from creation
  // stays.
  EXPECT_EQ(maxhost_attr_set_text(x, "maxfftsize", "512"), MAX_ERR_GENERIC);
  EXPECT_EQ(maxhost_attr_getlong(x, "maxfftsize"), 16384) << "read-only after creation";
}

TEST_F(MeshRoamObject, ResetRestoresTheValuesRightAfterCreation) {
  // Three kinds of value are covered: threshold and fftsettings, given at creation, must come back
  // as given and not as the class defaults, while forget, not given, must return to its default of
  // 1. Latency has to follow the restored window of 1024.
  t_object* x = roam("8192 @threshold 0.4 @fftsettings 1024 256 -1");
  maxhost_attr_set_text(x, "threshold", "0.9");
  maxhost_attr_set_text(x, "fftsettings", "512 128 -1");
  maxhost_attr_set_text(x, "forget", "7");
  maxhost_send_text(x, "reset");
  EXPECT_EQ(maxhost_attr_getfloat(x, "threshold"), 0.4);
  EXPECT_EQ(attrText(x, "fftsettings"), "1024 256 -1");
  EXPECT_EQ(maxhost_attr_getlong(x, "forget"), 1);
  EXPECT_EQ(maxhost_attr_getlong(x, "latency"), 1024);
}

// The object's blocks against the client run in-process on the same sound and settings: with
// threshold 0 the walk has no jumps, so both play the same frames.
TEST_F(MeshRoamObject, AnalyzeThenPlaysTheWalk) {
  std::vector<double> sound;
  tonesBuffer("roam.tones", &sound);
  t_object* x = roam("@fftsettings 256 128 256 @threshold 0 @source roam.tones");
  t_object* chain = start(x, 64, kRate);
  ASSERT_NE(chain, nullptr);
  // The chain runs four blocks before there is anything to play. The reference below is never
  // given these blocks, yet the two must agree from sample 0, so the silent blocks must not move
  // the walk forward.
  const auto before = perform(chain, 4);
  for (double v : before)
    ASSERT_EQ(v, 0.0) << "silent before the first analysis";

  // A finished analysis is announced by one message on dumpout, outlet 2; the walk starts with the
  // next block performed.
  analyzeAndWait(x);
  EXPECT_TRUE(errors(x).empty());
  ASSERT_EQ(maxhost_outlet_message_count(x, 2), 1);
  EXPECT_EQ(outletText(x, 2, 0), "analyze");

  using objects::MeshRoamClient;
  // Built from the same settings as the creation text, with the remaining parameters at their
  // defaults. It runs in the test itself, so a difference in the output points to the plug-in's
  // handling of blocks, attributes or buffers.
  client::ParameterSet<MeshRoamClient::ParamDescType> params(MeshRoamClient::descript);
  params.keepConstrained(true);
  params.set<MeshRoamClient::kFFTSettings>(client::FFTParams(256, 128, 256));
  params.set<MeshRoamClient::kThreshold>(0.0);
  params.set<MeshRoamClient::kSource>(client::MemoryBufferAdaptor::create(
      "ref", static_cast<Index>(sound.size()), 1, kRate, toFloat(sound)));
  MeshRoamClient reference(params);
  ASSERT_TRUE(reference.analyze().ok());
  client::VeskContext context;
  // The lambda works on the one reference client and context, so each call goes on where the last
  // one stopped. It has to be called with the same block counts, in the same order, as perform:
  // 200 and then 20.
  auto referenceBlocks = [&](long blocks) {
    std::vector<double> out(static_cast<size_t>(blocks * 64), 0.0);
    for (long b = 0; b < blocks; ++b) {
      RealVectorView view(out.data() + b * 64, 0, {64});
      reference.process<double>({}, std::span<const RealVectorView>(&view, 1), context);
    }
    return out;
  };

  const long blocks = 200; // past the end of the sound's 49 frames, so the walk wraps
  // 200 blocks of 64 samples are 12800 samples, or 100 hops of 128: a little over two passes
  // through the 49 frames.
  const auto played = perform(chain, blocks);
  const auto expected = referenceBlocks(blocks);
  double energy = 0.0;
  for (size_t i = 0; i < played.size(); ++i) {
    ASSERT_TRUE(std::isfinite(played[i]));
    ASSERT_NEAR(played[i], expected[i], 1e-9) << "sample " << i;
    energy += played[i] * played[i];
  }
  EXPECT_GT(energy / static_cast<double>(played.size()), 0.01) << "the walk is audible";

  // A failing analysis leaves the walk playing undisturbed.
  buffer("roam.nothing", 0, 1, kRate);
  maxhost_attr_setsym(x, "source", "roam.nothing");
  analyzeAndWait(x);
  EXPECT_EQ(errors(x), std::vector<std::string>{"Empty source buffer"});
  const auto after = perform(chain, 20);
  // Continues the reference from block 200. A walk that had restarted, stopped or skipped a block
  // during the failed analysis would no longer match.
  const auto expectedAfter = referenceBlocks(20);
  for (size_t i = 0; i < after.size(); ++i)
    ASSERT_NEAR(after[i], expectedAfter[i], 1e-9) << "sample " << i << " after the failure";
}

// A stereo buffer~ played on two signal outlets, each its own channel along the one walk
// (here the sound in order), as the client plays it.
TEST_F(MeshRoamObject, ChannelsAttributeMakesASignalOutletPerChannel) {
  const auto left = alternatingTones(6, 1024, kRate);
  // The right channel is a steady 700 Hz sine at 0.3, unlike the tones on the left, so swapped or
  // doubled channels would be found.
  std::vector<double> right(left.size());
  for (std::size_t i = 0; i < right.size(); ++i)
    right[i] = 0.3 * std::sin(2 * M_PI * 700.0 * static_cast<double>(i) / kRate);
  // Samples are stored frame by frame, left then right: frame 5 takes places 10 and 11. The frame
  // count passed to buffer is therefore left.size(), half the number of values.
  std::vector<float> interleaved;
  for (std::size_t i = 0; i < left.size(); ++i)
    interleaved.insert(interleaved.end(),
                       {static_cast<float>(left[i]), static_cast<float>(right[i])});
  buffer("roam.stereo", static_cast<long>(left.size()), 2, kRate, interleaved);

  // The four texts set two channels once as an argument and once as an attribute, each with a
  // window of 256 and with one of 1024 that fills the maximum FFT size. The same checks must hold
  // for all of them.
  for (const char* args : {"16384 2 @fftsettings 256 128 256 @threshold 0 @source roam.stereo",
                           "1024 2 @fftsettings 1024 128 1024 @threshold 0 @source roam.stereo",
                           "@channels 2 @fftsettings 256 128 256 @threshold 0 @source roam.stereo",
                           "@maxfftsize 1024 @channels 2 @fftsettings 1024 128 1024 @threshold 0 "
                           "@source roam.stereo"}) {
    SCOPED_TRACE(args);
    t_object* x = roam(args);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(attrText(x, "channels"), "2");
    // The second signal outlet moves the float outlet to index 2 and makes four outlets in all, so
    // outlet 2 is no longer dumpout here.
    ASSERT_EQ(maxhost_outlet_count(x), 4);
    EXPECT_STREQ(maxhost_outlet_type(x, 1), "signal");
    EXPECT_STREQ(maxhost_outlet_type(x, 2), "float");
    analyzeAndWait(x);
    EXPECT_TRUE(errors(x).empty());
    t_object* chain = start(x, 64, kRate);
    ASSERT_NE(chain, nullptr);
    const long blocks = 200;
    std::vector<double> played[2];
    for (auto& p : played)
      p.resize(static_cast<std::size_t>(blocks * 64));
    // One pointer per signal outlet, in outlet order. The vectors are sized before the pointers
    // are taken, as a later resize could move their storage and leave the pointers dangling.
    double* outs[] = {played[0].data(), played[1].data()};
    maxhost_dsp_perform(chain, blocks, nullptr, outs);

    using objects::MeshRoamClient;
    client::ParameterSet<MeshRoamClient::ParamDescType> params(MeshRoamClient::descript);
    params.keepConstrained(true);
    params.set<MeshRoamClient::kChannels>(2);
    // The reference window is read off the creation text. The search includes the attribute name,
    // so @maxfftsize 1024 alone does not match. A new case with a window other than 256 or 1024
    // needs this line extended.
    const Index window =
        std::string(args).find("@fftsettings 1024") != std::string::npos ? 1024 : 256;
    params.set<MeshRoamClient::kFFTSettings>(client::FFTParams(window, 128, window));
    params.set<MeshRoamClient::kThreshold>(0.0);
    params.set<MeshRoamClient::kSource>(client::MemoryBufferAdaptor::create(
        "ref", static_cast<Index>(left.size()), 2, kRate, interleaved));
    MeshRoamClient reference(params);
    ASSERT_TRUE(reference.analyze().ok());
    client::VeskContext context;
    std::vector<double> expected[2];
    for (auto& e : expected)
      e.resize(played[0].size());
    for (long b = 0; b < blocks; ++b) {
      // Both views cover the same 64 samples of time, one in each channel's vector, and go to a
      // single process call, so that both channels follow one walk.
      RealVectorView views[] = {RealVectorView(expected[0].data() + b * 64, 0, {64}),
                                RealVectorView(expected[1].data() + b * 64, 0, {64})};
      reference.process<double>({}, std::span<const RealVectorView>(views, 2), context);
    }
    for (int c = 0; c < 2; ++c) {
      double energy = 0.0;
      for (std::size_t i = 0; i < played[c].size(); ++i) {
        ASSERT_NEAR(played[c][i], expected[c][i], 1e-9) << "channel " << c << ", sample " << i;
        energy += played[c][i] * played[c][i];
      }
      // This is a sum over 12800 samples, not a mean as in the one-channel test, so the limit of
      // 1.0 just rules out a silent channel.
      EXPECT_GT(energy, 1.0) << "channel " << c;
    }
    EXPECT_NE(played[0], played[1]);
  }
}

TEST_F(MeshRoamObject, TwoFrameOutputBufferReceivesTheFrameIndexPerFrame) {
  tonesBuffer("roam.rec.src");
  t_buffer_obj* record = buffer("roam.rec", 2, 1, kRate);
  t_buffer_obj* tooLong = buffer("roam.rec3", 3, 1, kRate);
  t_object* x = roam("@fftsettings 256 128 256 @threshold 0 @source roam.rec.src "
                     "@outputbuffer roam.rec");
  analyzeAndWait(x);
  ASSERT_EQ(maxhost_outlet_message_count(x, 2), 1);
  // One frame per 128-sample block: the walk plays frames 1 (the first whole one), 2, ... and
  // wraps after 48.
  t_object* chain = start(x, 128, kRate);
  // Expected frames are 1 for block 0, 48 for block 47 and 0 for block 48, from 49 % 49. Sixty
  // blocks go past the wrap and end on frame 60 % 49 = 11.
  const auto indices = recordPerBlock(chain, record, 60);
  for (size_t i = 0; i < indices.size(); ++i)
    ASSERT_EQ(indices[i], static_cast<float>((i + 1) % 49)) << "block " << i;
  EXPECT_GT(maxhost_buffer_dirty_count(record), 0) << "the host is told the record changed";

  maxhost_attr_setsym(x, "outputbuffer", "roam.rec3");
  maxhost_dsp_perform(chain, 5, nullptr, nullptr);
  // Holds -1 before the read, whereas the unused buffer should hold zeros, so the check also fails
  // if nothing was read.
  float three[3] = {-1, -1, -1};
  maxhost_buffer_read(tooLong, three, 3);
  for (float v : three)
    EXPECT_EQ(v, 0.0f) << "a buffer of 3 frames receives nothing";
}

TEST_F(MeshRoamObject, WalkJumpsFollowTheAttributes) {
  tonesBuffer("roam.jump.src");
  t_buffer_obj* record = buffer("roam.jump", 2, 1, kRate);
  t_object* x = roam("@fftsettings 256 128 256 @threshold 1 @mindur 4 @mindist 8 "
                     "@source roam.jump.src @outputbuffer roam.jump");
  analyzeAndWait(x);
  t_object* chain = start(x, 128, kRate);
  const auto indices = recordPerBlock(chain, record, 120);
  int jumps = 0;
  // Counts the steps to the next frame since the last jump, not the frames: 10, 11, 12, 13, 14 is
  // a run of 4.
  int run = 0;
  for (size_t i = 1; i < indices.size(); ++i) {
    // The records are floats holding whole numbers; they are rounded to integers so that the wrap
    // and the distance can be worked out exactly.
    const long from = std::lrint(indices[i - 1]), to = std::lrint(indices[i]);
    // Going from 48 to 0 is the ordinary wrap, since (48 + 1) % 49 = 0, and counts as a step.
    // Without the modulo it would be taken for a jump.
    if (to == (from + 1) % 49) {
      ++run;
      continue;
    }
    ++jumps;
    EXPECT_GE(run, 4) << "a jump only after minDur frames in a row, at block " << i;
    // The distance must exceed mindist itself: with 8, a move from frame 20 to 29 is accepted and
    // one from 20 to 28 is not. It is the same in both directions.
    EXPECT_GT(std::labs(to - from), 8) << "a jump spans more than minDist frames, at block " << i;
    run = 0;
  }
  EXPECT_GT(jumps, 5) << "with every frame a neighbour the walk jumps";

  // Moving the start point sends the walk there at the next frame.
  maxhost_attr_setfloat(x, "start", 0.5);
  // A single block is enough because it spans one hop. The start of 0.5 lies halfway along frames
  // 0 to 48, which is frame 24, and no new analysis is needed for the move.
  const auto moved = recordPerBlock(chain, record, 1);
  EXPECT_EQ(moved[0], 24.0f);
}

} // namespace
} // namespace vesk::test
