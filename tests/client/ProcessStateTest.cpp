// The start times by which a process tells another's leftover state from a live one's: read
// while those processes end, they say "not running" and never fail the reader.

#include "client/ProcessState.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vesk::client;

TEST(ProcessStartTime, KnownForThisProcessAndNoneForAnEndedOne) {
  EXPECT_NE(impl::processStartTime(::getpid()), 0u);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_EQ(impl::processStartTime(child), 0u);
}

TEST(ProcessStartTime, ReadWhileTheProcessEndsIsNoFailure) {
  // Each child is read over and over on one thread while another reaps it, so that some reads
  // meet the moment it goes.
  for (int round = 0; round < 300; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    const unsigned long long started = impl::processStartTime(child);
    std::atomic<bool> reaped{false};
    std::thread reaper([&] {
      ::waitpid(child, nullptr, 0);
      reaped = true;
    });
    for (int reads = 0; !reaped || reads < 2; ++reads) {
      unsigned long long seen = 0;
      ASSERT_NO_THROW(seen = impl::processStartTime(child));
      EXPECT_TRUE(seen == 0 || seen == started) << "child " << child << " read as " << seen;
    }
    reaper.join();
  }
}
