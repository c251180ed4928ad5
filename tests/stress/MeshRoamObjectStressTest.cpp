// A vesk.meshroam~ object driven from the message thread (attributes, FFT settings, buffers,
// "analyze", "reset") while another thread runs its blocks without pause and a third reads
// attributes, while analyses run on their workers. Run under ThreadSanitizer: the processing
// guard must keep every writer out of the blocks without the audio thread ever waiting.
#include "client/ProcessState.hpp"
#include "maxhost_control.h"

#include "support/Signals.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kRate = 8000.0;

// Makes the named buffer or, when called again with a name in use, replaces it with a sound of
// another length; the samples are converted to float first.
void makeSound(const char* name, int segments) {
  const auto sound = vesk::test::toFloat(vesk::test::alternatingTones(segments, 1024, kRate));
  maxhost_buffer_new(name, static_cast<long>(sound.size()), 1, kRate, sound.data());
}

TEST(MeshRoamObjectStress, WritersAndBlocksStayApart) {
  maxhost_set_main_thread();
  char error[512] = {};
  ASSERT_EQ(maxhost_load_class(VESK_PLUGIN_DIR, "vesk.meshroam~", error, sizeof error),
            MAX_ERR_NONE)
      << error;
  // The fault count is a baseline compared again at the end, so earlier faults don't count against
  // this test; clearing the console does the same for errors.
  const long faults = maxhost_fault_count();
  maxhost_console_clear();
  makeSound("stress.a", 4);
  makeSound("stress.b", 3);
  maxhost_buffer_new("stress.rec", 2, 1, kRate, nullptr);
  maxhost_buffer_new("stress.rec3", 3, 1, kRate, nullptr);

  t_object* x = maxhost_new_text(
      "vesk.meshroam~", "4096 @fftsettings 256 128 256 @source stress.a @outputbuffer stress.rec");
  ASSERT_NE(x, nullptr);
  maxhost_send_text(x, "analyze");
  t_object* chain = maxhost_dsp_start(x, kRate, 64, nullptr, 0);
  ASSERT_NE(chain, nullptr);

  std::atomic<bool> done{false};
  std::atomic<long> blocks{0};
  // Plain variables are enough here: only the audio thread writes these two, and the test reads
  // them after the join.
  long audible = 0;
  bool finite = true;
  std::thread audio([&] {
    std::vector<double> out(64);
    double* outs[] = {out.data()};
    while (!done.load(std::memory_order_acquire)) {
      maxhost_dsp_perform(chain, 1, nullptr, outs);
      bool any = false;
      for (double v : out) {
        finite = finite && std::isfinite(v);
        any = any || v != 0.0;
      }
      // Counts blocks holding at least one non-zero sample. Silent blocks are allowed, since the
      // first analysis may still be running when the thread starts.
      audible += any ? 1 : 0;
      blocks.fetch_add(1, std::memory_order_relaxed);
    }
  });
  // The values read are discarded; what matters is that the reads overlap the writes and the
  // blocks.
  std::thread reader([&] {
    t_atom atoms[4];
    while (!done.load(std::memory_order_acquire)) {
      maxhost_attr_get(x, "latency", atoms, 4);
      maxhost_attr_get(x, "fftsettings", atoms, 4);
      maxhost_attr_get(x, "outputbuffer", atoms, 4);
    }
  });

  const char* const fftSettings[] = {"256 128 256", "512 128 -1", "128 64 128", "256"};
  const char* const records[] = {"stress.rec", "stress.rec3", "", "stress.rec"};
  // The cycles have different lengths, so the combinations keep shifting. Pass 13 sets threshold
  // 0.25, mindur 4, mindist 7, forget 2, start 0.2 and "512 128 -1", and renews stress.rec without
  // analysing. Analyses fall on passes 0, 5, 10 and 15, which reach all four FFT settings in turn.
  for (int i = 0; i < 300; ++i) {
    maxhost_attr_set_text(x, "threshold", std::to_string(0.1 + 0.05 * (i % 10)).c_str());
    maxhost_attr_set_text(x, "mindur", std::to_string(1 + i % 5).c_str());
    maxhost_attr_set_text(x, "mindist", std::to_string(1 + i % 7).c_str());
    maxhost_attr_set_text(x, "forget", std::to_string(1 + i % 3).c_str());
    maxhost_attr_set_text(x, "start", std::to_string((i % 11) / 10.0).c_str());
    maxhost_attr_set_text(x, "fftsettings", fftSettings[i % 4]);
    maxhost_attr_set_text(x, "outputbuffer", records[i % 4]);
    maxhost_attr_setsym(x, "source", i % 2 ? "stress.a" : "stress.b");
    if (i % 5 == 0) maxhost_send_text(x, "analyze");
    if (i % 7 == 0) maxhost_send_text(x, "reset");
    // Passes 0, 11 and 22 ask for 2, 4 and 3 segments, so the length changes at each replacement.
    if (i % 11 == 0) makeSound("stress.b", 2 + i % 3); // replaced while referenced
    if (i % 13 == 0) maxhost_buffer_new("stress.rec", 2, 1, kRate, nullptr);
    maxhost_main_pump();
  }
  maxhost_attr_setsym(x, "source", "stress.a");
  maxhost_attr_set_text(x, "fftsettings", "256 128 256");
  maxhost_send_text(x, "analyze");
  // The main thread's loop, until the analysis has reported and no thread of it is left.
  while (maxhost_main_pump() > 0 || vesk::client::processState().analysisThreads().load() > 0 ||
         maxhost_qelem_pending() > 0)
    std::this_thread::yield();
  // Counted from after the last analysis has settled. The block under way may be the first to
  // count, so at least 199 start later.
  const long target = blocks.load() + 200;
  while (blocks.load() < target)
    std::this_thread::yield();
  // Stored before the joins, because both threads loop until they see it.
  done.store(true, std::memory_order_release);
  audio.join();
  reader.join();

  EXPECT_TRUE(finite) << "every block is finite";
  EXPECT_GT(audible, 0) << "blocks were played, not only skipped";
  for (long i = 0; i < maxhost_console_count(); ++i) {
    t_maxhost_console_entry e{};
    maxhost_console_entry(i, &e);
    if (e.kind == MAXHOST_ERROR) {
      ADD_FAILURE() << "unexpected error: " << e.text;
    }
  }
  EXPECT_EQ(maxhost_fault_count(), faults) << "no exception escaped into the host";
  // Order matters: both threads have ended, so nothing still uses the chain or the object; the
  // object then goes before the buffers its attributes name.
  maxhost_dsp_stop(chain);
  object_free(x);
  for (const char* name : {"stress.a", "stress.b", "stress.rec", "stress.rec3"})
    object_free(maxhost_buffer_find(name));
}

} // namespace
