// The processing guard's two sides, one step at a time.
#include "host/max/ProcessingGuard.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using vesk::max::impl::ProcessingGuard;

TEST(ProcessingGuard, ABlockMeetingAWriterIsSkippedNotWaited) {
  ProcessingGuard guard;
  {
    ProcessingGuard::Writer writer(guard);
    EXPECT_FALSE(guard.tryEnterProcessing()) << "no block may start while a writer writes";
    EXPECT_EQ(guard.processing(), 0) << "a skipped block leaves no trace";
    // Writers may overlap on one thread: the second is built while the first still holds the guard
    // and must not deadlock. Both are destroyed at the closing brace, the inner one first, before
    // the next entry is tried.
    ProcessingGuard::Writer nested(guard);
  }
  ASSERT_TRUE(guard.tryEnterProcessing()) << "blocks run again once every writer has left";
  EXPECT_EQ(guard.processing(), 1);
  guard.leaveProcessing();
  EXPECT_EQ(guard.processing(), 0);
}

TEST(ProcessingGuard, AWriterWaitsForTheRunningBlock) {
  ProcessingGuard guard;
  ASSERT_TRUE(guard.tryEnterProcessing());
  std::atomic<bool> wrote{false};
  std::thread writer([&] {
    ProcessingGuard::Writer scope(guard);
    wrote.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(wrote.load()) << "the writer must wait until the block has ended";
  // The block has to leave before the join. The writer thread is held in its Writer's constructor
  // until then, so joining first would hang the test.
  guard.leaveProcessing();
  writer.join();
  EXPECT_TRUE(wrote.load());
}

} // namespace
