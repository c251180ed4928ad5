// The processing guard keeps writers and blocks apart: a block never sees a half-written pair
// of values, and ThreadSanitizer sees no race on them.
#include "host/max/ProcessingGuard.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using vesk::max::impl::ProcessingGuard;

TEST(ProcessingGuardStress, BlocksAndWritersNeverOverlap) {
  ProcessingGuard guard;
  struct {
    long a = 0;
    long b = 0;
  } shared; // deliberately not atomic: only the guard orders it
  std::atomic<bool> done{false};
  std::atomic<long> ran{0};
  long skipped = 0, torn = 0;
  std::thread audio([&] {
    // Between blocks the thread gives way, as an audio thread waits for its next one: a
    // writer sharing its core then goes on at once rather than after its time slice.
    for (; !done.load(std::memory_order_relaxed); std::this_thread::yield()) {
      if (!guard.tryEnterProcessing()) {
        ++skipped;
        continue;
      }
      if (shared.a != shared.b) ++torn;
      ran.fetch_add(1, std::memory_order_relaxed);
      guard.leaveProcessing();
    }
  });
  for (int i = 0; i < 20000; ++i) {
    ProcessingGuard::Writer writer(guard);
    ++shared.a;
    std::this_thread::yield();
    ++shared.b;
  }
  while (ran.load() < 1000)
    std::this_thread::yield();
  done.store(true);
  audio.join();
  EXPECT_EQ(torn, 0) << "a block ran while a writer was between its two writes";
  EXPECT_EQ(guard.processing(), 0);
  EXPECT_GT(skipped, 0) << "blocks that met a writer were skipped, not waited for";
}

} // namespace
