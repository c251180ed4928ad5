// A Windows program of the tests: threads made and let go by the thousand from several
// threads at once, each maker also starting and joining a thread of its own, as the
// analyses in a plug-in do. Exits 0 when every join and every thread did its part, 1 when
// a thread refused or a join failed, 2 when the makers have not ended in a minute. All of it
// on one processor, so that the threads are cut off at every turn, as on a loaded machine.

#include "core/OrdinaryThread.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
  DWORD_PTR allowed = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &allowed, &system) && allowed)
    SetProcessAffinityMask(GetCurrentProcess(), allowed & ~(allowed - 1));
  constexpr int kMakers = 4;
  std::atomic<int> running{0}, failures{0}, makersDone{0};
  auto make = [&] {
    try {
      for (int round = 0; round < rounds; ++round) {
        running.fetch_add(1);
        vesk::OrdinaryThread([&] { running.fetch_sub(1); }).detach();
        vesk::OrdinaryThread helper([] {});
        helper.join();
        while (running.load() > 2 * kMakers)
          std::this_thread::yield();
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      failures.fetch_add(1);
    }
    makersDone.fetch_add(1);
  };
  std::vector<vesk::OrdinaryThread> makers;
  for (int m = 0; m < kMakers; ++m)
    makers.emplace_back(make);
  // A lost thread leaves a join waiting for ever: the wait is bounded, the threads left.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while ((makersDone.load() < kMakers || running.load() > 0) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (makersDone.load() < kMakers || running.load() > 0) {
    std::fprintf(stderr, "threads still running after a minute\n");
    std::fflush(stderr);
    std::_Exit(2);
  }
  for (vesk::OrdinaryThread& t : makers)
    t.join();
  std::printf("%d threads, %d failures\n", kMakers * rounds * 2, failures.load());
  return failures.load() ? 1 : 0;
}
