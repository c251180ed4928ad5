// The stand-in host's signal chain, clocks and main-thread flag.
#include "HostTestSupport.hpp"

#include <string>
#include <thread>
#include <vector>

namespace vesk::test {
namespace {

class MaxHostSignal : public ::testing::Test {
protected:
  void SetUp() override {
    loadToy();
    maxhost_console_clear();
    while (maxhost_clock_fire() > 0) {
    }
  }
  void TearDown() override {
    for (t_object* c : mChains)
      maxhost_dsp_stop(c);
    for (t_object* x : mObjects)
      object_free(x);
  }
  t_object* make(const char* args) {
    t_object* x = maxhost_new_text(kToyClass, args);
    if (x) mObjects.push_back(x);
    return x;
  }
  t_object* start(t_object* x, long block, const std::vector<short>& counts = {}) {
    t_object* chain = maxhost_dsp_start(x, 48000.0, block, counts.empty() ? nullptr : counts.data(),
                                        static_cast<long>(counts.size()));
    if (chain) mChains.push_back(chain);
    return chain;
  }
  std::vector<t_object*> mObjects;
  std::vector<t_object*> mChains;
};

TEST_F(MaxHostSignal, StartCallsDsp64AndPerformRunsTheRegisteredRoutine) {
  t_object* x = make("0.5");
  t_object* chain = start(x, 64);
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(maxhost_dsp_routines(chain), 1);
  EXPECT_EQ(maxhost_dsp_numins(chain), 1);
  EXPECT_EQ(maxhost_dsp_numouts(chain), 1);
  EXPECT_EQ(maxhost_dsp_blocksize(chain), 64);

  const long blocks = 3;
  std::vector<double> in(blocks * 64), out(blocks * 64, -1.0);
  for (size_t i = 0; i < in.size(); ++i)
    in[i] = static_cast<double>(i);
  const double* ins[] = {in.data()};
  double* outs[] = {out.data()};
  ASSERT_EQ(maxhost_dsp_perform(chain, blocks, ins, outs), MAX_ERR_NONE);
  for (size_t i = 0; i < out.size(); ++i)
    ASSERT_EQ(out[i], 0.5 * in[i]) << "sample " << i << " should be the input times the gain";
  EXPECT_EQ(maxhost_attr_getlong(x, "blocks"), blocks);

  EXPECT_EQ(maxhost_dsp_perform(chain, 2, nullptr, nullptr), MAX_ERR_NONE)
      << "missing vectors mean silence in and output discarded";
  EXPECT_EQ(maxhost_attr_getlong(x, "blocks"), blocks + 2);
  EXPECT_EQ(maxhost_dsp_perform(nullptr, 1, nullptr, nullptr), MAX_ERR_GENERIC);
}

TEST_F(MaxHostSignal, ConnectionCountsReachDsp64) {
  t_object* x = make("2");
  t_object* chain = start(x, 16, {0, 1}); // inlet unconnected, outlet connected
  ASSERT_NE(chain, nullptr);
  std::vector<double> in(16, 3.0), out(16);
  const double* ins[] = {in.data()};
  double* outs[] = {out.data()};
  maxhost_dsp_perform(chain, 1, ins, outs);
  EXPECT_EQ(out[0], 2.0) << "an unconnected inlet makes the toy play its gain";
}

TEST_F(MaxHostSignal, OutputVectorsArriveStale) {
  // A plug-in that writes nothing leaves whatever the host's vectors held, never zeros.
  t_object* x = make("@mode 0");
  t_object* chain = start(x, 8);
  std::vector<double> out(8, 0.0);
  double* outs[] = {out.data()};
  maxhost_dsp_perform(chain, 1, nullptr, outs);
  for (double v : out)
    EXPECT_NE(v, 0.0);
}

TEST_F(MaxHostSignal, FreeingAnObjectTakesItsRoutineOutOfTheChain) {
  t_object* x = maxhost_new_text(kToyClass, "");
  t_object* chain = start(x, 8);
  ASSERT_EQ(maxhost_dsp_routines(chain), 1);
  object_free(x);
  EXPECT_EQ(maxhost_dsp_routines(chain), 0);
  EXPECT_EQ(maxhost_dsp_perform(chain, 1, nullptr, nullptr), MAX_ERR_NONE);
}

TEST_F(MaxHostSignal, ObjectsWithoutDsp64GiveNoChain) {
  EXPECT_EQ(maxhost_dsp_start(nullptr, 48000.0, 64, nullptr, 0), nullptr);
  t_object* x = make("");
  EXPECT_EQ(maxhost_dsp_start(x, 48000.0, 0, nullptr, 0), nullptr) << "block size must be > 0";
  EXPECT_EQ(maxhost_dsp_start(x, 0.0, 64, nullptr, 0), nullptr) << "rate must be > 0";
}

TEST_F(MaxHostSignal, ClocksScheduledFromPerformFireOnDemand) {
  t_object* x = make("");
  t_object* chain = start(x, 32);
  maxhost_dsp_perform(chain, 4, nullptr, nullptr); // schedules once, then waits for the tick
  EXPECT_EQ(maxhost_clock_pending(), 1);
  EXPECT_EQ(maxhost_outlet_message_count(x, 1), 0) << "nothing fires before it is asked to";
  EXPECT_EQ(maxhost_clock_fire(), 1);
  EXPECT_EQ(maxhost_clock_fire(), 0);
  ASSERT_EQ(maxhost_outlet_message_count(x, 1), 1);
  EXPECT_EQ(outletText(x, 1, 0), "blocks 4");
}

int gClockRuns = 0;
void countRun(void*) {
  ++gClockRuns;
}

TEST_F(MaxHostSignal, FreedClocksNeverFire) {
  gClockRuns = 0;
  t_clock* kept = clock_new(nullptr, asMethod(&countRun));
  t_clock* dropped = clock_new(nullptr, asMethod(&countRun));
  clock_delay(kept, 10);
  clock_delay(kept, 0); // scheduling twice before it fires still fires once
  clock_delay(dropped, 0);
  object_free(dropped);
  EXPECT_EQ(maxhost_clock_fire(), 1);
  EXPECT_EQ(gClockRuns, 1);
  freeobject(kept);
}

TEST(MaxHostThreads, MainThreadFlagIsSettable) {
  EXPECT_TRUE(systhread_ismainthread()) << "the thread that loaded the host is the main thread";
  long elsewhere = -1;
  std::thread([&] { elsewhere = systhread_ismainthread(); }).join();
  EXPECT_EQ(elsewhere, 0);

  std::thread([] { maxhost_set_main_thread(); }).join();
  EXPECT_FALSE(systhread_ismainthread());
  maxhost_set_main_thread();
  EXPECT_TRUE(systhread_ismainthread());

  maxhost_set_main_thread_override(0);
  EXPECT_FALSE(systhread_ismainthread());
  maxhost_set_main_thread_override(1);
  std::thread([&] { elsewhere = systhread_ismainthread(); }).join();
  EXPECT_EQ(elsewhere, 1);
  maxhost_set_main_thread_override(-1);
  EXPECT_TRUE(systhread_ismainthread());
}

// A real host reads the signal header z_dsp_setup fills, and stops calling an object once
// z_dsp_free returns; the stand-in records a fault for an object that skips either.
TEST_F(MaxHostSignal, SignalObjectsMustSetUpAndFreeTheirSignalHeader) {
  const std::string early =
      "object freed before z_dsp_free in a signal object's destruction function";
  struct Case {
    const char* lapse;
    bool starts;
    std::vector<std::string> faults;
  };
  const Case cases[] = {
      {"ok", true, {}},
      {"nosetup", false, {"signal object reached dsp64 without z_dsp_setup"}},
      {"nofree", true, {early, "signal object freed without z_dsp_free"}}, // its clock first
      {"latefree", true, {early}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lapse);
    maxhost_console_clear();
    const long faults = maxhost_fault_count();
    t_object* x = maxhost_new_text(kToyClass, c.lapse);
    ASSERT_NE(x, nullptr);
    t_object* chain = maxhost_dsp_start(x, 48000.0, 64, nullptr, 0);
    EXPECT_EQ(chain != nullptr, c.starts);
    object_free(x);
    if (chain) maxhost_dsp_stop(chain);
    EXPECT_EQ(maxhost_fault_count(), faults + static_cast<long>(c.faults.size()));
    EXPECT_EQ(consoleTexts(MAXHOST_FAULT), c.faults);
  }
}

// Deferred calls wait for the main thread's pump, even when deferred there, with their atoms
// copied; a call deferred by a deferred call waits for the next pump.
TEST_F(MaxHostSignal, DeferLowQueuesForTheMainThreadsPump) {
  struct Seen {
    std::vector<std::string> calls;
  };
  static Seen seen;
  seen.calls.clear();
  auto record = [](void* ob, t_symbol* s, short ac, t_atom* av) {
    seen.calls.push_back(std::string(s->s_name) + " " + std::to_string(ac) + " " +
                         (ac > 0 ? std::to_string(atom_getlong(av)) : "-"));
    if (ob)
      defer_low(nullptr,
                asMethod(+[](void*, t_symbol*, short, t_atom*) { seen.calls.push_back("again"); }),
                gensym("again"), 0, nullptr);
  };
  maxhost_defer_run();
  t_atom a;
  atom_setlong(&a, 7);
  defer_low(nullptr, asMethod(+record), gensym("main"), 1, &a);
  atom_setlong(&a, 8); // the queue holds a copy
  std::thread([&] {
    t_atom b;
    atom_setlong(&b, 9);
    defer_low(&seen, asMethod(+record), gensym("other"), 1, &b);
  }).join();
  EXPECT_TRUE(seen.calls.empty()) << "nothing runs before the pump";
  EXPECT_EQ(maxhost_defer_pending(), 2);
  EXPECT_EQ(maxhost_main_pump(), 2);
  EXPECT_EQ(seen.calls, (std::vector<std::string>{"main 1 7", "other 1 9"}));
  EXPECT_EQ(maxhost_defer_run(), 1);
  EXPECT_EQ(seen.calls.back(), "again");
}

} // namespace
} // namespace vesk::test
