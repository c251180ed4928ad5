// The host binding over a probe client: class registration, creation, attributes, messages,
// results on the console, exceptions kept out of the host, and the signal side.
#include "BindingTestSupport.hpp"

#include "client/Version.hpp"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace vesk::test {
namespace {

class MaxObjectTest : public BindingTest {
protected:
  static void SetUpTestSuite() { loadPlugin(MAXHOST_TEST_PLUGIN_DIR, kProbeClass); }
  t_object* probe(const char* args = "") { return make(kProbeClass, args); }
};

std::vector<std::string> classAttributes(const char* classname) {
  std::vector<std::string> names;
  for (long i = 0; i < maxhost_class_attr_count(classname); ++i)
    names.emplace_back(maxhost_class_attr_name(classname, i));
  return names;
}

TEST_F(MaxObjectTest, ClassHasOneAttributePerParameterWithTypesAndLabels) {
  EXPECT_EQ(classAttributes(kProbeClass),
            (std::vector<std::string>{"latency", "warnings", "gain", "mode", "fault", "record",
                                      "source", "sizes", "maxsize"}))
      << "latency, warnings, the parameters in table order, then the fixed ones";
  struct Expected {
    const char* name;
    const char* type;
    const char* label;
    bool readOnly;
  };
  const Expected expected[] = {
      {"latency", "long", "Latency", true},
      {"warnings", "atom_long", "Report Warnings", false},
      {"gain", "float64", "Gain", false},
      {"mode", "long", "Mode", false},
      {"fault", "atom_long", "Fault", false},
      {"record", "symbol", "Record Buffer", false},
      {"source", "symbol", "Source Buffer", false},
      {"sizes", "atom", "Frame Sizes", false},
      {"maxsize", "atom_long", "Max Size", true},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    ASSERT_NE(maxhost_attr_type(kProbeClass, e.name), nullptr);
    EXPECT_STREQ(maxhost_attr_type(kProbeClass, e.name), e.type);
    EXPECT_STREQ(maxhost_attr_property(kProbeClass, e.name, "label"), e.label);
    EXPECT_EQ(maxhost_attr_readonly(kProbeClass, e.name) != 0, e.readOnly);
  }
  EXPECT_STREQ(maxhost_attr_property(kProbeClass, "mode", "style"), "enumindex");
  EXPECT_STREQ(maxhost_attr_property(kProbeClass, "mode", "enumvals"),
               "\"Quiet\" \"Loud\" \"Very loud\" ");
  t_atom options[4];
  EXPECT_STREQ(maxhost_attr_property_type(kProbeClass, "mode", "enumvals"), "atom")
      << "menu options are atoms, as the host's own enumeration attributes have them";
  ASSERT_EQ(maxhost_attr_property_atoms(kProbeClass, "mode", "enumvals", options, 4), 3);
  EXPECT_STREQ(atom_getsym(&options[2])->s_name, "Very loud");
  EXPECT_STREQ(maxhost_attr_property(kProbeClass, "warnings", "style"), "onoff");
  double lo = -1, hi = -1;
  long useLo = 0, useHi = 0;
  ASSERT_TRUE(maxhost_attr_clip(kProbeClass, "warnings", &lo, &hi, &useLo, &useHi));
  EXPECT_EQ(lo, 0.0);
  EXPECT_EQ(hi, 1.0);
  EXPECT_TRUE(useLo && useHi);
}

TEST_F(MaxObjectTest, ClassHasTheHostMethodsAndOneMethodPerMessage) {
  EXPECT_TRUE(maxhost_class_is_signal(kProbeClass));
  EXPECT_TRUE(maxhost_class_dumpout_wrapped(kProbeClass));
  struct Expected {
    const char* name;
    std::vector<short> types;
  };
  const Expected expected[] = {
      {"assist", {A_CANT}},
      {"dsp64", {A_CANT}},
      {"notify", {A_CANT}},
      {"dumpout", {A_CANT}},
      {"reset", {}},
      {"fail", {A_GIMME}},
      {"warn", {A_GIMME}},
      {"cancel", {A_GIMME}},
      {"explode", {A_GIMME}},
      {"mixedcase", {A_GIMME}},
      {"awaitsource", {A_GIMME}},
      {"version", {}},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    ASSERT_TRUE(maxhost_class_has_method(kProbeClass, e.name));
    short types[4] = {};
    const long n = maxhost_class_method_types(kProbeClass, e.name, types, 4);
    EXPECT_EQ(std::vector<short>(types, types + n), e.types);
  }
  EXPECT_FALSE(maxhost_class_has_method(kProbeClass, "print")) << "reserved names are skipped";
  EXPECT_FALSE(maxhost_class_has_method(kProbeClass, "MixedCase"));
}

TEST_F(MaxObjectTest, OutletsAndAssistTexts) {
  t_object* x = probe();
  ASSERT_NE(x, nullptr);
  ASSERT_EQ(maxhost_outlet_count(x), 4);
  EXPECT_STREQ(maxhost_outlet_type(x, 0), "signal");
  EXPECT_STREQ(maxhost_outlet_type(x, 1), "list");
  EXPECT_STREQ(maxhost_outlet_type(x, 2), "float");
  EXPECT_EQ(maxhost_outlet_index(x, maxhost_obex_lookup(x, "dumpout")), 3);

  const std::pair<long, const char*> outlets[] = {{0, "(signal) audio out"},
                                                  {1, "(unused)"},
                                                  {2, "(list) message results / dumpout"},
                                                  {3, "(list) message results / dumpout"}};
  char text[512];
  for (const auto& [n, expected] : outlets) {
    ASSERT_EQ(maxhost_assist(x, ASSIST_OUTLET, n, text, sizeof text), MAX_ERR_NONE);
    EXPECT_STREQ(text, expected) << "outlet " << n;
  }
  maxhost_assist(x, ASSIST_INLET, 0, text, sizeof text);
  EXPECT_STREQ(text, "(anything) messages in");
}

TEST_F(MaxObjectTest, SettersGettersAndDefaults) {
  t_object* x = probe();
  EXPECT_EQ(attrText(x, "gain"), "1.000000");
  EXPECT_EQ(attrText(x, "sizes"), "512 128 -1");
  EXPECT_EQ(attrText(x, "record"), "") << "no buffer reads as the empty symbol";
  EXPECT_EQ(attrText(x, "maxsize"), "1024");

  maxhost_attr_set_text(x, "gain", "2.5");
  EXPECT_EQ(maxhost_attr_getfloat(x, "gain"), 2.5);
  maxhost_attr_set_text(x, "gain", "");
  EXPECT_EQ(maxhost_attr_getfloat(x, "gain"), 1.0) << "no value restores the default";
  maxhost_attr_set_text(x, "mode", "7");
  EXPECT_EQ(maxhost_attr_getlong(x, "mode"), 2) << "an option index is clamped to the options";
  maxhost_attr_set_text(x, "sizes", "256 64 512");
  EXPECT_EQ(attrText(x, "sizes"), "256 64 512");
  maxhost_attr_set_text(x, "sizes", "128");
  EXPECT_EQ(attrText(x, "sizes"), "128 128 -1")
      << "one value sets the window; hop and FFT size come from the table defaults";
  EXPECT_EQ(maxhost_attr_getlong(x, "latency"), 128) << "latency follows the frame sizes";
  maxhost_attr_setsym(x, "record", "wrapper%s.buf");
  EXPECT_STREQ(maxhost_attr_getsym(x, "record"), "wrapper%s.buf");

  maxhost_touch_clear(x);
  maxhost_attr_set_text(x, "gain", "3");
  ASSERT_EQ(maxhost_touch_count(x), 1);
  EXPECT_STREQ(maxhost_touch_name(x, 0), "latency") << "every setter touches latency";

  EXPECT_EQ(maxhost_attr_set_text(x, "maxsize", "64"), MAX_ERR_GENERIC);
  EXPECT_EQ(maxhost_attr_getlong(x, "maxsize"), 1024) << "the fixed parameter is read-only";
  EXPECT_TRUE(errors(x).empty());
}

TEST_F(MaxObjectTest, ResetRestoresCreationValuesAndTouchesEveryAttribute) {
  t_object* x = probe("256 @gain 4 @sizes 64 32 -1");
  maxhost_attr_set_text(x, "gain", "9");
  maxhost_attr_set_text(x, "sizes", "128 64 128");
  maxhost_attr_set_text(x, "mode", "1");
  maxhost_touch_clear(x);
  maxhost_send_text(x, "reset");
  EXPECT_EQ(maxhost_attr_getfloat(x, "gain"), 4.0);
  EXPECT_EQ(attrText(x, "sizes"), "64 32 -1");
  EXPECT_EQ(maxhost_attr_getlong(x, "mode"), 0);
  EXPECT_EQ(maxhost_attr_getlong(x, "maxsize"), 256);
  std::vector<std::string> touched;
  for (long i = 0; i < maxhost_touch_count(x); ++i)
    touched.emplace_back(maxhost_touch_name(x, i));
  EXPECT_EQ(touched, (std::vector<std::string>{"gain", "mode", "fault", "record", "source", "sizes",
                                               "maxsize", "latency"}));
}

TEST_F(MaxObjectTest, MessageResultsReachTheConsoleAsTextAndSuccessesTheDumpout) {
  t_object* x = probe();
  buffer("50%s %d", 4, 1, 1000.0);
  maxhost_attr_setsym(x, "source", "50%s %d");
  struct Case {
    const char* message;
    int kind; // console kind, or -1 for nothing
    const char* text;
    bool dumped;
  };
  const Case cases[] = {
      {"fail", MAXHOST_ERROR, "cannot use 50%s %d %d%s", false},
      {"warn", MAXHOST_WARN, "careful", true},
      {"cancel", MAXHOST_POST, "Job cancelled", false},
      {"mixedcase", -1, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    maxhost_console_clear();
    maxhost_outlet_clear(x);
    maxhost_send_text(x, c.message);
    const auto entries = consoleEntries();
    if (c.kind < 0) {
      EXPECT_TRUE(entries.empty());
    } else {
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].kind, c.kind);
      EXPECT_STREQ(entries[0].text, c.text) << "texts are shown as they are, never as formats";
    }
    ASSERT_EQ(maxhost_outlet_message_count(x, 3), c.dumped ? 1 : 0);
    if (c.dumped) {
      EXPECT_EQ(outletText(x, 3, 0), c.message);
    }
  }
}

TEST_F(MaxObjectTest, VersionPrintsTheBuildIdentifier) {
  t_object* x = probe();
  maxhost_send_text(x, "version");
  EXPECT_EQ(posts(x), std::vector<std::string>{std::string("Vesk Toolkit, version ") +
                                               client::versionString()});
}

TEST_F(MaxObjectTest, ExceptionsBecomeErrorsAndTheObjectGoesOn) {
  t_object* x = probe();
  maxhost_send_text(x, "explode");
  EXPECT_EQ(errors(x), std::vector<std::string>{"explode: not enough memory"});
  EXPECT_EQ(maxhost_outlet_message_count(x, 3), 0);

  maxhost_console_clear();
  maxhost_attr_set_text(x, "fault", "13");
  EXPECT_EQ(errors(x), std::vector<std::string>{"fault: unlucky value"});
  EXPECT_EQ(maxhost_attr_getlong(x, "fault"), 0) << "a failed setter changes nothing";

  maxhost_attr_set_text(x, "gain", "2");
  EXPECT_EQ(maxhost_attr_getfloat(x, "gain"), 2.0) << "the object still works";
  maxhost_send_text(x, "mixedcase");
  EXPECT_EQ(maxhost_outlet_message_count(x, 3), 1);
}

TEST_F(MaxObjectTest, AProcessingExceptionSilencesItsBlockAndIsReportedOnTheMainThread) {
  t_object* x = probe("@gain 2");
  t_object* chain = start(x, 16, 44100.0, {0});
  ASSERT_NE(chain, nullptr);
  maxhost_attr_set_text(x, "fault", "1");
  const auto silent = perform(chain, 2);
  for (double v : silent)
    ASSERT_EQ(v, 0.0) << "a failing block outputs silence";
  EXPECT_TRUE(errors(x).empty()) << "nothing is printed from the audio thread";
  while (maxhost_clock_fire() > 0) {
  }
  EXPECT_EQ(errors(x), std::vector<std::string>{"Audio processing failed: probe fault"});

  maxhost_attr_set_text(x, "fault", "0");
  const auto playing = perform(chain, 1);
  EXPECT_EQ(playing[0], 2.0) << "processing resumes once the fault is gone";
}

TEST_F(MaxObjectTest, BlocksSeeConnectedInputsZeroedOutputsAndSendControlValues) {
  t_object* x = probe("@gain 0.5");
  t_object* chain = start(x, 8, 48000.0, {1, 1});
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(maxhost_dsp_routines(chain), 1);
  std::vector<double> in(16), out(16);
  for (size_t i = 0; i < in.size(); ++i)
    in[i] = static_cast<double>(i);
  const double* ins[] = {in.data()};
  double* outs[] = {out.data()};
  maxhost_dsp_perform(chain, 2, ins, outs);
  for (size_t i = 0; i < out.size(); ++i)
    ASSERT_EQ(out[i], 0.5 * in[i]);
  EXPECT_EQ(maxhost_clock_pending(), 1) << "two blocks schedule one control output";
  maxhost_outlet_clear(x);
  maxhost_clock_fire();
  ASSERT_EQ(maxhost_outlet_message_count(x, 1), 1);
  EXPECT_EQ(outletText(x, 1, 0), "list 8.000000") << "the control value: the input's length";

  // Restarted with the inlet unconnected: the client sees an empty input view.
  t_object* unconnected = start(x, 8, 48000.0, {0, 1});
  maxhost_dsp_perform(unconnected, 1, ins, outs);
  EXPECT_EQ(out[0], 0.5);
  maxhost_outlet_clear(x);
  maxhost_clock_fire();
  EXPECT_EQ(outletText(x, 1, 0), "list 0.000000");
}

TEST_F(MaxObjectTest, BufferNotificationsReachTheAdaptorOfThatName) {
  t_object* x = probe();
  t_buffer_obj* rec = buffer("wrapper.rec", 8, 1, 1000.0);
  t_buffer_obj* other = buffer("wrapper.other", 8, 1, 1000.0);
  maxhost_attr_setsym(x, "record", "wrapper.rec");
  maxhost_attr_setsym(x, "source", "wrapper.other");
  const long recBefore = maxhost_buffer_ref_notify_count("wrapper.rec");
  const long otherBefore = maxhost_buffer_ref_notify_count("wrapper.other");
  EXPECT_EQ(maxhost_buffer_notify(rec, "buffer_modified"), 1);
  EXPECT_EQ(maxhost_buffer_ref_notify_count("wrapper.rec"), recBefore + 1);
  EXPECT_EQ(maxhost_buffer_ref_notify_count("wrapper.other"), otherBefore);
  maxhost_buffer_notify(other, "buffer_modified");
  EXPECT_EQ(maxhost_buffer_ref_notify_count("wrapper.other"), otherBefore + 1);
}

// A notification reaches the references while a message of the object is still running, as
// one does while an analysis runs: notify waits for no lock of the object's.
TEST_F(MaxObjectTest, ConcurrentNotificationsDoNotWaitForARunningMessage) {
  t_buffer_obj* record = buffer("wrapper.started", 1, 1, 1000.0);
  t_object* x = probe("@source wrapper.awaited @record wrapper.started");
  ASSERT_NE(x, nullptr);
  maxhost_buffer_clear_dirty(record);
  maxhost_set_main_thread_override(1); // so that the message runs where it is sent
  std::thread message([x] { maxhost_send_text(x, "awaitsource"); });
  for (int i = 0; i < 10000 && maxhost_buffer_dirty_count(record) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GT(maxhost_buffer_dirty_count(record), 0) << "the message started";
  buffer("wrapper.awaited", 8, 1, 1000.0);
  message.join();
  maxhost_set_main_thread_override(-1);
  EXPECT_TRUE(consoleTexts(MAXHOST_ERROR, x).empty())
      << "the message saw the source buffer appear while it ran";
  EXPECT_EQ(outletText(x, 3, 0), "awaitsource");
}

TEST_F(MaxObjectTest, FreeingReleasesEveryBufferReference) {
  t_object* x = maxhost_new_text(kProbeClass, "@record wrapper.free");
  ASSERT_NE(x, nullptr);
  maxhost_attr_setsym(x, "record", "wrapper.free");
  maxhost_attr_setsym(x, "source", "wrapper.free");
  EXPECT_EQ(maxhost_buffer_ref_count("wrapper.free"), 3)
      << "the snapshot's, the live record's and the source's";
  object_free(x);
  EXPECT_EQ(maxhost_buffer_ref_count("wrapper.free"), 0);
}

} // namespace
} // namespace vesk::test
