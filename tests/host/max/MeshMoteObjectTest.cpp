// The vesk.meshmote~ plug-in loaded through the host: what is its own beyond what every
// object's plug-in does (ObjectPluginTest), driven as a patch would.
#include "BindingTestSupport.hpp"

#include "support/Signals.hpp"

#include <cmath>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

constexpr double kRate = 8000.0;
constexpr const char* kMeshMoteClass = "vesk.meshmote~";

// Supplies vesk.meshmote~ objects, tone buffers of a chosen length, and a way to follow the walk
// block by block through the output buffer. The tests on the walk use a hop of 128 and blocks of
// 128 samples, so one block advances the walk by one frame and the records can be compared with
// exact frame numbers.
class MeshMoteObject : public BindingTest {
protected:
  static void SetUpTestSuite() { loadPlugin(VESK_PLUGIN_DIR, kMeshMoteClass); }

  t_object* mote(const std::string& args = "") { return make(kMeshMoteClass, args.c_str()); }

  // The length decides the frame count at hop 128: the default 6 * 1024 = 6144 samples give 49
  // frames, and 8 segments of 256 give 2048 / 128 + 1 = 17.
  t_buffer_obj* tonesBuffer(const char* name, Index segments = 6, Index length = 1024) {
    const auto sound = alternatingTones(segments, length, kRate);
    return buffer(name, static_cast<long>(sound.size()), 1, kRate, toFloat(sound));
  }

  // The (frame, cluster) record in a 2-frame output buffer after each of n blocks.
  static std::vector<std::pair<float, float>> recordPerBlock(t_object* chain, t_buffer_obj* record,
                                                             long blocks) {
    std::vector<std::pair<float, float>> out;
    // Blocks are performed one at a time because the buffer holds just the latest record; a longer
    // run would overwrite those in between. The -1 values cannot be a frame or a cluster, so they
    // show up if the read copies nothing.
    for (long b = 0; b < blocks; ++b) {
      maxhost_dsp_perform(chain, 1, nullptr, nullptr);
      float two[2] = {-1.0f, -1.0f};
      maxhost_buffer_read(record, two, 2);
      out.emplace_back(two[0], two[1]);
    }
    return out;
  }
};

TEST_F(MeshMoteObject, ClassHasTheParameterAttributesWithTypesLabelsAndPhaseOptions) {
  const ExpectedAttribute expected[] = {
      {"latency", "long", "Latency", true},
      {"warnings", "atom_long", "Report Warnings", false},
      {"source", "symbol", "Source Buffer", false},
      {"numbands", "atom_long", "Number of Mel bands", false},
      {"threshold", "float64", "Threshold", false},
      {"nclusters", "atom_long", "Number of clusters", false},
      {"forgetfulness", "atom_long", "Forgetfulness", false},
      {"randomness", "float64", "Randomness", false},
      {"phase", "long", "Phase generation", false},
      {"start", "float64", "Start point", false},
      {"outputbuffer", "symbol", "Output buffer", false},
      {"fftsettings", "atom", "FFT Settings", false},
      {"autothreshold", "atom_long", "Automatic threshold", false},
      {"maxlevel", "float64", "Max level change of a move (dB, 0: any)", false},
      {"floor", "float64", "Level floor (dB below the loudest, 0: off)", false},
      {"align", "atom_long", "Moves to the sample", false},
      {"norepeat", "atom_long", "No move repeated", false},
      {"maxfftsize", "atom_long", "Maximum FFT Size", true},
      {"channels", "atom_long", "Channels played", true},
  };
  expectAttributes(kMeshMoteClass, expected);
  EXPECT_STREQ(maxhost_attr_property(kMeshMoteClass, "phase", "style"), "enumindex");
  // The comparison covers the exact text, with the space after the last option as well.
  EXPECT_STREQ(maxhost_attr_property(kMeshMoteClass, "phase", "enumvals"),
               "\"Original\" \"RTPGHI\" ");

  t_object* x = mote();
  ASSERT_NE(x, nullptr);
  // A new object's defaults, compared as text: float attributes print with six decimals, whole
  // numbers without any. A default changed in the client has to be changed here too.
  for (auto [attr, value] : {std::pair{"nclusters", "10"},
                             {"forgetfulness", "100"},
                             {"phase", "1"},
                             {"randomness", "0.100000"},
                             {"threshold", "0.300000"},
                             {"fftsettings", "2048 512 -1"}})
    EXPECT_EQ(attrText(x, attr), value) << attr;
}

TEST_F(MeshMoteObject, OutOfRangeAttributesAreConstrainedWithWarnings) {
  t_object* x = mote("@warnings 1");
  // A value to write, the text the attribute must read back as afterwards, and the one warning the
  // write must print.
  struct Case {
    const char* attr;
    const char* value;
    const char* stored;
    const char* warning;
  };
  // Values above a maximum and below a minimum are worded differently in the warnings. The value
  // reported is the one asked for, not the one stored: nclusters 80 is stored as 50, and the text
  // names both.
  const Case cases[] = {
      {"nclusters", "80", "50", "nClusters value (80) above absolute maximum (50)"},
      {"nclusters", "-4", "0", "nClusters value, -4, below absolute minimum 0"},
      {"forgetfulness", "-1", "0", "forgetfulness value, -1, below absolute minimum 0"},
      {"randomness", "3", "1.000000", "randomness value (3) above absolute maximum (1)"},
      {"threshold", "-0.5", "0.000000", "threshold value, -0.5, below absolute minimum 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attr);
    // Without this the warnings of earlier cases would still be in the console, and the comparison
    // with a single warning would fail from the second case on.
    maxhost_console_clear();
    maxhost_attr_set_text(x, c.attr, c.value);
    EXPECT_EQ(attrText(x, c.attr), c.stored);
    EXPECT_EQ(warnings(x), std::vector<std::string>{c.warning});
  }
}

TEST_F(MeshMoteObject, TwoFrameOutputBufferReceivesFrameAndCluster) {
  tonesBuffer("mote.rec.src");
  t_buffer_obj* record = buffer("mote.rec", 2, 1, kRate);
  // Never written to: it is set as the output buffer at the end to show that a length other than 2
  // frames gets no record.
  t_buffer_obj* tooLong = buffer("mote.rec3", 3, 1, kRate);
  // Threshold 0: no frame has a neighbour and the walk steps through the frames of its
  // cluster; with nClusters 1 that is every frame in turn, with cluster 0.
  t_object* x = mote("@fftsettings 256 128 256 @threshold 0 @nclusters 1 @source mote.rec.src "
                     "@outputbuffer mote.rec");
  analyzeAndWait(x);
  ASSERT_EQ(maxhost_outlet_message_count(x, 2), 1);
  t_object* chain = start(x, 128, kRate);
  const auto records = recordPerBlock(chain, record, 60);
  // RTPGHI phases (the default) sound each frame a frame after it is chosen: the record
  // names the frame sounding, the first frame twice.
  for (size_t i = 0; i < records.size(); ++i) {
    ASSERT_EQ(records[i].first, static_cast<float>((i == 0 ? 0 : i - 1) % 49)) << "block " << i;
    ASSERT_EQ(records[i].second, 0.0f) << "block " << i;
  }
  EXPECT_GT(maxhost_buffer_dirty_count(record), 0) << "the host is told the record changed";

  // With clusters the record names the cluster of each frame: one tone, one label.
  maxhost_attr_setlong(x, "nclusters", 2);
  maxhost_attr_setfloat(x, "threshold", 0.3);
  // The new settings are followed by a second analysis on the running chain, and the message count
  // goes from 1 to 2 when it is done.
  analyzeAndWait(x);
  ASSERT_EQ(maxhost_outlet_message_count(x, 2), 2);
  const auto clustered = recordPerBlock(chain, record, 200);
  // Which number a tone's cluster gets is left open: the first clear frame of a tone sets its
  // label, and later ones must agree. The value -1 marks a tone not met yet.
  std::vector<float> labelOfTone(2, -1.0f);
  for (const auto& [frame, cluster] : clustered) {
    // A segment of 1024 samples spans 8 frames at hop 128, so f / 8 is the segment and its parity
    // the tone. Frame 10 has f % 8 = 2 and is kept, in segment 1, tone 1; frame 48 has f % 8 = 0
    // and is passed over.
    const auto f = static_cast<long>(frame);
    if (f % 8 < 2 || f % 8 > 5) continue; // frames near a tone change mix both tones
    float& label = labelOfTone[static_cast<size_t>((f / 8) % 2)];
    if (label < 0) label = cluster;
    EXPECT_EQ(cluster, label) << "frame " << f;
  }

  maxhost_attr_setsym(x, "outputbuffer", "mote.rec3");
  maxhost_dsp_perform(chain, 5, nullptr, nullptr);
  // Starts at -1 while the untouched buffer is expected to hold zeros, so a read that did nothing
  // would be noticed.
  float three[3] = {-1, -1, -1};
  maxhost_buffer_read(tooLong, three, 3);
  for (float v : three)
    EXPECT_EQ(v, 0.0f) << "a buffer of 3 frames receives nothing";
}

TEST_F(MeshMoteObject, SourcesTooShortForTheClustersPrintAnErrorAndTheWalkPlaysOn) {
  tonesBuffer("mote.long");
  tonesBuffer("mote.short", 8, 256); // 17 frames
  t_buffer_obj* record = buffer("mote.walk", 2, 1, kRate);
  t_object* x = mote("@fftsettings 256 128 256 @threshold 0 @nclusters 1 @source mote.long "
                     "@outputbuffer mote.walk");
  analyzeAndWait(x);
  t_object* chain = start(x, 128, kRate);
  // These ten blocks report frames 0, 0, 1 and so on up to 8, which is where the walk has to be
  // picked up after the failed analysis.
  const auto before = recordPerBlock(chain, record, 10);

  // Both changes are needed for the error: the short source has 17 frames, and 10 clusters ask for
  // at least 23.
  maxhost_attr_setsym(x, "source", "mote.short");
  maxhost_attr_setlong(x, "nclusters", 10);
  maxhost_console_clear();
  analyzeAndWait(x);
  EXPECT_EQ(errors(x), std::vector<std::string>{
                           "Source too short for 10 clusters: it has 17 frames, at least 23 are "
                           "needed (use a longer source, fewer clusters, or nClusters 1)"});
  EXPECT_EQ(maxhost_outlet_message_count(x, 2), 1) << "only the first analysis is announced";
  // Block 0 here follows the frame 8 reported last, so it gives 9. The wrap still comes at 49, the
  // length of the first source, and not at 17: the refused analysis has not replaced the one being
  // played.
  const auto after = recordPerBlock(chain, record, 60);
  for (size_t i = 0; i < after.size(); ++i)
    ASSERT_EQ(after[i].first, static_cast<float>((9 + i) % 49)) << "the walk plays on";
  EXPECT_EQ(before.front().first, 0.0f);
}

TEST_F(MeshMoteObject, PlaysBothPhaseModesAudiblyAndFinite) {
  tonesBuffer("mote.phase.src");
  // Each phase mode gets an object of its own, with the mode set in the creation text and so in
  // force before the analysis.
  for (const char* phase : {"0", "1"}) {
    SCOPED_TRACE(std::string("phase ") + phase);
    t_object* x =
        mote(std::string("@fftsettings 256 128 256 @source mote.phase.src @phase ") + phase);
    analyzeAndWait(x);
    t_object* chain = start(x, 64, kRate);
    double energy = 0.0;
    for (double v : perform(chain, 300)) {
      ASSERT_TRUE(std::isfinite(v));
      energy += v * v;
    }
    // The mean square over 300 blocks of 64 samples must pass 0.01, which is an RMS level of 0.1;
    // silence would pass the finite check but not this one.
    EXPECT_GT(energy / (300 * 64), 0.01);
  }
}

} // namespace
} // namespace vesk::test
