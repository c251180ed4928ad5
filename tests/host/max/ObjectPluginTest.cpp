// What every object's plug-in does the same way, checked for each object through the host as
// a patch would drive it: its class mirrors the client's parameter table, analysis failures
// print the client's errors, a finished analysis is announced and played, the output buffer of
// the record's size receives the record, and blocks after an analysis or a signal restart
// allocate nothing. An object joins with its entry in support/ObjectList.hpp; what is its own
// is tested in its own file.
#include "BindingTestSupport.hpp"

#include "client/ParameterTypes.hpp"
#include "client/Version.hpp"
#include "support/AllocationCounter.hpp"
#include "support/ObjectList.hpp"
#include "support/Signals.hpp"

#include "client/ProcessState.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <pthread.h>
#include <sched.h>

namespace vesk::test {
namespace {

constexpr double kRate = 8000.0;

std::string lowerCased(const char* name) {
  std::string out(name);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

template <typename P>
class ObjectPlugin : public BindingTest {
protected:
  using Client = typename P::Client;

  static void SetUpTestSuite() { loadPlugin(VESK_PLUGIN_DIR, P::kClass); }

  t_object* object(const std::string& args = "") { return make(P::kClass, args.c_str()); }

  // An object with the fixture as its source; `extra` attributes follow.
  t_object* analysable(const char* name, const std::string& extra = "") {
    const auto sound = alternatingTones(6, 1024, kRate);
    buffer(name, static_cast<long>(sound.size()), 1, kRate, toFloat(sound));
    return object(std::string(P::kSettings) + " @source " + name + " " + extra);
  }
};

TYPED_TEST_SUITE(ObjectPlugin, ObjectTypes, ObjectName);

TYPED_TEST(ObjectPlugin, ClassMirrorsTheParameterTable) {
  using Client = typename TestFixture::Client;
  const char* cls = TypeParam::kClass;
  std::vector<std::string> names{"latency", "warnings"};
  std::vector<std::string> fixedNames;
  Client::descript.iterate([&](auto, const auto& d) {
    const std::string name = lowerCased(d.name);
    SCOPED_TRACE(name);
    (d.fixed ? fixedNames : names).push_back(name);
    EXPECT_STREQ(maxhost_attr_property(cls, name.c_str(), "label"), d.description);
    EXPECT_EQ(maxhost_attr_readonly(cls, name.c_str()) != 0, d.fixed)
        << "fixed parameters are read-only attributes";
  });
  names.insert(names.end(), fixedNames.begin(), fixedNames.end());
  ASSERT_EQ(maxhost_class_attr_count(cls), static_cast<long>(names.size()));
  for (long i = 0; i < static_cast<long>(names.size()); ++i)
    EXPECT_STREQ(maxhost_class_attr_name(cls, i), names[static_cast<std::size_t>(i)].c_str())
        << "attribute " << i;
  for (const char* m : {"analyze", "reset", "version", "notify", "dumpout", "assist", "dsp64"})
    EXPECT_TRUE(maxhost_class_has_method(cls, m)) << m;

  t_object* x = this->object();
  ASSERT_NE(x, nullptr);
  ASSERT_EQ(maxhost_outlet_count(x), 3);
  EXPECT_STREQ(maxhost_outlet_type(x, 0), "signal");
  EXPECT_STREQ(maxhost_outlet_type(x, 1), "float");
  EXPECT_EQ(maxhost_outlet_index(x, maxhost_obex_lookup(x, "dumpout")), 2);
}

TYPED_TEST(ObjectPlugin, AttributesReadBackTheTableDefaults) {
  using Client = typename TestFixture::Client;
  t_object* x = this->object();
  ASSERT_NE(x, nullptr);
  Client::descript.iterate([&](auto, const auto& d) {
    using Kind = typename std::remove_cvref_t<decltype(d)>::kind;
    const std::string name = lowerCased(d.name);
    std::string expected;
    if constexpr (std::is_same_v<Kind, client::FFTParamsT>) {
      const client::FFTParams& f = d.defaultValue;
      expected = std::to_string(f.winSize()) + " " + std::to_string(f.rawHopSize()) + " " +
                 std::to_string(f.rawFFTSize());
    } else if constexpr (std::is_same_v<Kind, client::FloatT>) {
      expected = std::to_string(d.defaultValue);
    } else if constexpr (std::is_same_v<Kind, client::LongT> ||
                         std::is_same_v<Kind, client::EnumT>) {
      expected = std::to_string(d.defaultValue);
    }
    EXPECT_EQ(attrText(x, name.c_str()), expected) << name;
  });
  EXPECT_EQ(maxhost_attr_getlong(x, "warnings"), 0);
  EXPECT_EQ(maxhost_attr_getlong(x, "latency"),
            Client::descript.template get<Client::kFFTSettings>().defaultValue.winSize());
}

std::vector<t_atom> attrAtoms(t_object* x, const char* name) {
  t_atom atoms[16];
  const long n = maxhost_attr_get(x, name, atoms, 16);
  return n < 0 ? std::vector<t_atom>{} : std::vector<t_atom>(atoms, atoms + std::min(n, 16L));
}

bool sameAtoms(const std::vector<t_atom>& a, const std::vector<t_atom>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const t_atom& u, const t_atom& v) {
    if (u.a_type != v.a_type) return false;
    if (u.a_type == A_FLOAT) return u.a_w.w_float == v.a_w.w_float;
    if (u.a_type == A_SYM) return u.a_w.w_sym == v.a_w.w_sym;
    return u.a_w.w_long == v.a_w.w_long;
  });
}

// A value unlike the attribute's present one, of its type; the object constrains it as it
// would any value.
std::string editedValue(const char* cls, const char* name, const std::vector<t_atom>& now) {
  const std::string type = maxhost_attr_type(cls, name);
  if (type == "symbol") return std::string("plugin.saved.") + name;
  if (type == "atom") return "512 128 1024";
  if (now.empty()) return "1";
  if (type == "float64") return std::to_string(atom_getfloat(&now[0]) * 0.5 + 0.125);
  t_atom options[16];
  const long count = maxhost_attr_property_atoms(cls, name, "enumvals", options, 16);
  const t_atom_long v = atom_getlong(&now[0]) + 1;
  return std::to_string(count > 0 ? v % count : v);
}

// Every attribute a patch can set is kept with the patcher and shown with its default; what a
// patcher saves after edits brings the same values back on a new object of the same box.
TYPED_TEST(ObjectPlugin, AttributesAreSavedWithThePatcherAndComeBackOnReCreation) {
  const char* cls = TypeParam::kClass;
  t_object* fresh = this->object();
  t_object* edited = this->object();
  ASSERT_NE(fresh, nullptr);
  ASSERT_NE(edited, nullptr);
  std::vector<std::string> saved;
  for (long i = 0; i < maxhost_class_attr_count(cls); ++i) {
    const char* name = maxhost_class_attr_name(cls, i);
    SCOPED_TRACE(name);
    const bool settable = !maxhost_attr_readonly(cls, name);
    EXPECT_EQ(maxhost_attr_property(cls, name, "save") != nullptr, settable);
    if (settable) {
      EXPECT_STREQ(maxhost_attr_property(cls, name, "save"), "1");
      saved.emplace_back(name);
    }
    t_atom shown[16];
    const long n = maxhost_attr_property_atoms(cls, name, "default", shown, 16);
    if (std::string(maxhost_attr_type(cls, name)) == "symbol" || std::string(name) == "latency") {
      EXPECT_EQ(n, -1) << "no buffer is the default, which shows as none";
    } else {
      ASSERT_GT(n, 0) << "a default is shown";
      EXPECT_TRUE(sameAtoms(std::vector<t_atom>(shown, shown + n), attrAtoms(fresh, name)))
          << "the default shown is the value of a new object";
      EXPECT_STREQ(maxhost_attr_property_type(cls, name, "default"), maxhost_attr_type(cls, name));
    }
    if (settable) {
      maxhost_attr_set_text(edited, name, editedValue(cls, name, attrAtoms(edited, name)).c_str());
      // A number held at or below 0 (a level floor) is edited the other way.
      if (sameAtoms(attrAtoms(edited, name), attrAtoms(fresh, name)))
        maxhost_attr_set_text(edited, name, "-0.125");
    }
  }

  const std::string patcher = maxhost_attr_save(edited);
  for (const std::string& name : saved)
    EXPECT_NE(patcher.find(name + " "), std::string::npos) << name << " is saved:\n" << patcher;
  t_object* reopened = this->object();
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(maxhost_attr_restore(reopened, patcher.c_str()), MAX_ERR_NONE) << patcher;
  for (long i = 0; i < maxhost_class_attr_count(cls); ++i) {
    const char* name = maxhost_class_attr_name(cls, i);
    EXPECT_TRUE(sameAtoms(attrAtoms(reopened, name), attrAtoms(edited, name)))
        << name << ": " << attrText(reopened, name) << " after re-creation, "
        << attrText(edited, name) << " when saved";
    if (std::find(saved.begin(), saved.end(), name) != saved.end()) {
      EXPECT_FALSE(sameAtoms(attrAtoms(edited, name), attrAtoms(fresh, name)))
          << name << " was edited away from its default";
    }
  }
}

// The host tells an object of a buffer~ that takes one of its names, leaves it or is replaced
// under it, at any time after the object was made; the object follows every change, and
// buffers of other names leave it undisturbed.
TYPED_TEST(ObjectPlugin, FollowsBuffersMadeReplacedAndFreedAfterIt) {
  const auto sound = alternatingTones(6, 1024, kRate);
  auto analyze = [&](t_object* x) {
    maxhost_outlet_clear(x);
    maxhost_console_clear();
    analyzeAndWait(x);
    return maxhost_outlet_message_count(x, 2) == 1 ? std::string("analyzed")
                                                   : this->errors(x).at(0);
  };
  auto tones = [&](const char* name) {
    return this->buffer(name, static_cast<long>(sound.size()), 1, kRate, toFloat(sound));
  };
  t_object* x = this->object(std::string(TypeParam::kSettings) + " @source plugin.later");
  ASSERT_NE(x, nullptr);
  const std::string invalid = "Source Buffer Supplied But Invalid: plugin.later not found";
  EXPECT_EQ(analyze(x), invalid);
  object_free(tones("plugin.elsewhere"));
  tones("plugin.later");
  EXPECT_EQ(analyze(x), "analyzed") << "a buffer~ made after the object";
  this->buffer("plugin.later", 0, 1, kRate);
  EXPECT_EQ(analyze(x), "Empty source buffer") << "the buffer~ that replaced it";
  t_buffer_obj* again = tones("plugin.later");
  EXPECT_EQ(analyze(x), "analyzed");
  tones("plugin.elsewhere");
  object_free(again);
  EXPECT_EQ(analyze(x), invalid) << "the buffer~ was freed";

  maxhost_attr_setsym(x, "source", "plugin.other");
  EXPECT_EQ(analyze(x), "Source Buffer Supplied But Invalid: plugin.other not found");
  tones("plugin.other");
  EXPECT_EQ(analyze(x), "analyzed") << "under another name too";
}

TYPED_TEST(ObjectPlugin, CreationRefusesAMaximumFFTSizeBeyondTheMemory) {
  // 2^30 would take 48 GB of streaming storage, made before any analysis.
  maxhost_console_clear();
  const long faults = maxhost_fault_count();
  EXPECT_EQ(this->object("1073741824"), nullptr);
  const std::vector<std::string> errors = consoleTexts(MAXHOST_ERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("maxFFTSize 1073741824 needs 49153 MB of memory"), std::string::npos)
      << errors[0];
  EXPECT_NE(errors[0].find("use a smaller maxFFTSize"), std::string::npos) << errors[0];
  EXPECT_EQ(maxhost_fault_count(), faults);
}

TYPED_TEST(ObjectPlugin, AnalyzeFailuresPrintTheClientsErrorAndSendNothing) {
  t_object* x = this->object();
  this->buffer("plugin.empty", 0, 1, kRate);
  this->buffer("plugin.50%s%n", 64, 1, 0.5);
  struct Case {
    const char* source; // null: none set
    const char* error;
  };
  const Case cases[] = {
      {nullptr, "Source Buffer Supplied But Invalid: no source set"},
      {"plugin.missing", "Source Buffer Supplied But Invalid: plugin.missing not found"},
      {"plugin.empty", "Empty source buffer"},
      {"plugin.50%s%n", "Source buffer plugin.50%s%n has no usable sample rate (0.5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source ? c.source : "no source");
    if (c.source) maxhost_attr_setsym(x, "source", c.source);
    maxhost_console_clear();
    analyzeAndWait(x);
    EXPECT_EQ(this->errors(x), std::vector<std::string>{c.error});
    EXPECT_EQ(maxhost_outlet_message_count(x, 2), 0) << "nothing leaves the dumpout";
  }
}

TYPED_TEST(ObjectPlugin, AnalyzeIsAnnouncedAndPlayed) {
  t_object* x = this->analysable("plugin.play");
  t_object* chain = this->start(x, 64, kRate);
  for (double v : this->perform(chain, 4))
    ASSERT_EQ(v, 0.0) << "silent before the first analysis";
  analyzeAndWait(x);
  EXPECT_TRUE(this->errors(x).empty());
  ASSERT_EQ(maxhost_outlet_message_count(x, 2), 1);
  EXPECT_EQ(outletText(x, 2, 0), "analyze");
  double energy = 0.0;
  for (double v : this->perform(chain, 200)) {
    ASSERT_TRUE(std::isfinite(v));
    energy += v * v;
  }
  EXPECT_GT(energy, 1.0) << "the analysed sound is played";
}

// Sent from another thread (a scheduler or audio thread), "analyze" waits for the main
// thread's pump; an object freed meanwhile is not called.
TYPED_TEST(ObjectPlugin, AnalyzeOffTheMainThreadRunsOnTheMainThread) {
  t_object* x = this->analysable("plugin.deferred");
  std::thread([x] { maxhost_send_text(x, "analyze"); }).join();
  EXPECT_EQ(maxhost_outlet_message_count(x, 2), 0) << "nothing analysed on the sending thread";
  EXPECT_EQ(maxhost_defer_pending(), 1);
  EXPECT_EQ(maxhost_defer_run(), 1);
  runMainUntilIdle();
  EXPECT_TRUE(this->errors(x).empty());
  ASSERT_EQ(maxhost_outlet_message_count(x, 2), 1);
  EXPECT_EQ(outletText(x, 2, 0), "analyze");
  t_object* chain = this->start(x, 64, kRate);
  double energy = 0.0;
  for (double v : this->perform(chain, 200))
    energy += v * v;
  EXPECT_GT(energy, 1.0) << "the analysis made on the main thread is played";

  t_object* freed = maxhost_new_text(
      TypeParam::kClass, (std::string(TypeParam::kSettings) + " @source plugin.deferred").c_str());
  ASSERT_NE(freed, nullptr);
  std::thread([freed] { maxhost_send_text(freed, "analyze"); }).join();
  object_free(freed);
  EXPECT_EQ(maxhost_defer_run(), 1);
  EXPECT_TRUE(consoleTexts(MAXHOST_ERROR).empty());
}

TYPED_TEST(ObjectPlugin, OnlyAnOutputBufferOfTheRecordsSizeReceivesTheRecord) {
  using Client = typename TestFixture::Client;
  constexpr long size = static_cast<long>(Client::kRecordSize);
  const std::vector<float> unset(static_cast<std::size_t>(size + 1), -1.0f);
  t_buffer_obj* record = this->buffer("plugin.rec", size, 1, kRate, unset);
  t_buffer_obj* longer = this->buffer("plugin.rec.longer", size + 1, 1, kRate, unset);
  t_object* x = this->analysable("plugin.rec.src", "@outputbuffer plugin.rec");
  analyzeAndWait(x);
  t_object* chain = this->start(x, 128, kRate);
  maxhost_dsp_perform(chain, 4, nullptr, nullptr);
  std::vector<float> got(static_cast<std::size_t>(size), -1.0f);
  maxhost_buffer_read(record, got.data(), size);
  EXPECT_NE(got, std::vector<float>(static_cast<std::size_t>(size), -1.0f))
      << "the record is written";
  EXPECT_GT(maxhost_buffer_dirty_count(record), 0) << "the host is told the record changed";

  maxhost_attr_setsym(x, "outputbuffer", "plugin.rec.longer");
  maxhost_dsp_perform(chain, 4, nullptr, nullptr);
  std::vector<float> untouched(static_cast<std::size_t>(size + 1), 0.0f);
  maxhost_buffer_read(longer, untouched.data(), size + 1);
  EXPECT_EQ(untouched, unset) << "a buffer of another size receives nothing";
}

// A 10-minute source: "analyze", every step of it on the main thread and every setter return
// within a small share of the analysis's time while the worker builds the engine and the engine
// already playing goes on; a newer "analyze" replaces one under way (one reply), and freeing the
// object during one releases its memory reservation at once. Where it may, the main thread runs at
// real-time priority, as a host's often does, so that the analysis' threads (at the ordinary
// one) cannot take its core from it and what is timed is its own work.
TYPED_TEST(ObjectPlugin, AnalyzeNeverHoldsTheMainThreadOrItsSetters) {
  using Clock = std::chrono::steady_clock;
  constexpr double kLongRate = 44100.0;
  constexpr long kFrames = static_cast<long>(600 * kLongRate);
  this->buffer("plugin.long", kFrames, 1, kLongRate,
               toFloat(alternatingTones(600, static_cast<Index>(kLongRate), kLongRate)));
  sched_param fifo{};
  fifo.sched_priority = 1;
  const bool realTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo) == 0;
  const char* args = "16384 @fftsettings 8192 8192 8192 @source plugin.long";
  t_object* x = this->object(args);
  ASSERT_NE(x, nullptr);

  auto longest = Clock::duration::zero();
  auto timed = [&](auto&& call) {
    const auto start = Clock::now();
    call();
    longest = std::max(longest, Clock::now() - start);
  };
  // The main thread's loop until the object replies or reports an error.
  auto untilReplied = [&](t_object* y) {
    const auto until = Clock::now() + std::chrono::minutes(2);
    while (maxhost_outlet_message_count(y, 2) == 0 && this->errors(y).empty() &&
           Clock::now() < until) {
      long ran = 0;
      timed([&] { ran = maxhost_main_pump(); });
      if (ran == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  // "analyze", and the main loop until the worker has it (no more copy steps).
  auto untilRunning = [&](t_object* y) {
    timed([&] { maxhost_send_text(y, "analyze"); });
    while (maxhost_qelem_pending() > 0)
      timed([] { maxhost_main_pump(); });
  };

  maxhost_outlet_clear(x);
  const auto analysisStart = Clock::now();
  timed([&] { maxhost_send_text(x, "analyze"); });
  untilReplied(x);
  const auto analysisTime = Clock::now() - analysisStart;
  ASSERT_TRUE(this->errors(x).empty()) << this->errors(x).at(0);
  t_object* chain = this->start(x, 64, kLongRate);
  std::atomic<bool> done{false};
  std::atomic<double> energy{0.0};
  std::thread audio([&] {
    std::vector<double> out(64);
    double* outs[] = {out.data()};
    while (!done.load()) {
      maxhost_dsp_perform(chain, 1, nullptr, outs);
      double e = 0.0;
      for (double v : out)
        e += v * v;
      energy.store(energy.load() + e);
      std::this_thread::sleep_for(std::chrono::microseconds(1450)); // a block's time
    }
  });

  maxhost_outlet_clear(x);
  untilRunning(x);
  const double before = energy.load();
  auto slowestSetter = Clock::duration::zero();
  for (const char* bands : {"40", "50", "60"}) {
    const auto start = Clock::now();
    maxhost_attr_set_text(x, "numbands", bands);
    slowestSetter = std::max(slowestSetter, Clock::now() - start);
  }
  untilRunning(x); // replaces the one under way
  untilReplied(x);
  const auto settle = Clock::now() + std::chrono::milliseconds(200);
  while (Clock::now() < settle)
    timed([] { maxhost_main_pump(); });
  EXPECT_EQ(maxhost_outlet_message_count(x, 2), 1) << "only the latest analysis replies";
  EXPECT_TRUE(this->errors(x).empty());
  EXPECT_GT(energy.load(), before) << "the walk went on meanwhile";
  done.store(true);
  audio.join();

  const double reserved = static_cast<double>(client::processState().reservedBytes().load());
  t_object* freed = maxhost_new_text(TypeParam::kClass, args);
  ASSERT_NE(freed, nullptr);
  untilRunning(freed);
  EXPECT_GT(static_cast<double>(client::processState().reservedBytes().load()), reserved);
  timed([&] { object_free(freed); });
  EXPECT_EQ(static_cast<double>(client::processState().reservedBytes().load()), reserved)
      << "the freed object's reservation goes at once";
  runMainUntilIdle();
  if (realTime) {
    fifo.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &fifo);
  }

  // Held against the analysis itself rather than a clock's bound, so that a loaded,
  // unoptimised or sanitised build scales both alike: an analysis on the main thread would be
  // one call as long as the whole.
  using Ms = std::chrono::duration<double, std::milli>;
  const double bound = Ms(analysisTime).count() / 10.0;
  EXPECT_LE(Ms(longest).count(), bound)
      << "the longest call on the main thread, in ms, against a tenth of the analysis";
  EXPECT_LE(Ms(slowestSetter).count(), bound)
      << "the slowest setter, in ms, against a tenth of the analysis";
}

TYPED_TEST(ObjectPlugin, BlocksAfterAnalyzeOrASignalRestartAllocateNothing) {
  t_object* x = this->analysable("plugin.alloc.src");
  analyzeAndWait(x);
  t_object* chain = this->start(x, 64, kRate);
  maxhost_dsp_perform(chain, 10, nullptr, nullptr);

  // The new engine's frame sizes all differ from those in play.
  ASSERT_EQ(maxhost_attr_set_text(x, "fftsettings", "512 64 1024"), MAX_ERR_NONE);
  analyzeAndWait(x);
  ASSERT_EQ(maxhost_outlet_message_count(x, 2), 2);
  {
    AllocationCounter counter;
    maxhost_dsp_perform(chain, 1, nullptr, nullptr);
    EXPECT_EQ(counter.count(), 0u) << "the block that takes over the new engine allocates nothing";
  }

  // Signal restarts with another vector size: prepared by the signal start.
  maxhost_dsp_stop(chain);
  this->mChains.clear();
  t_object* restarted = this->start(x, 256, kRate);
  {
    AllocationCounter counter;
    maxhost_dsp_perform(restarted, 1, nullptr, nullptr);
    EXPECT_EQ(counter.count(), 0u) << "the first block of the new size allocates nothing";
  }
  double energy = 0.0;
  for (double v : this->perform(restarted, 20))
    energy += v * v;
  EXPECT_GT(energy, 0.0) << "the object plays on after the restart";
}

TYPED_TEST(ObjectPlugin, VersionPrintsTheBuildIdentifier) {
  t_object* x = this->object();
  maxhost_send_text(x, "version");
  EXPECT_EQ(this->posts(x), std::vector<std::string>{std::string("Vesk Toolkit, version ") +
                                                     client::versionString()});
}

} // namespace
} // namespace vesk::test
