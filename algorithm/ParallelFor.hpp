#pragma once

// The analysis' own threads: one job split into items, run on the cores this process may use.

#include "client/VeskTensor.hpp"

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace vesk::algorithm {

// The cores this process may run on (its affinity, where the system tells it).
inline Index availableCores() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
  return std::max<Index>(1, static_cast<Index>(std::thread::hardware_concurrency()));
}

// Runs body(item) for every item in [0, count), handing items out one at a time to
// `threads` threads (the caller's included). Items should be listed from the most costly to
// the least, so the last ones to be claimed are short. If the system refuses a thread,
// the threads already running do the rest.
template <typename Body>
void parallelFor(Index count, Index threads, const Body& body) {
  std::atomic<Index> next{0};
  auto work = [&] {
    for (Index item = next.fetch_add(1, std::memory_order_relaxed); item < count;
         item = next.fetch_add(1, std::memory_order_relaxed))
      body(item);
  };
  std::vector<std::thread> pool;
  try {
    pool.reserve(static_cast<std::size_t>(std::max<Index>(threads - 1, 0)));
    for (Index t = 1; t < threads; ++t)
      pool.emplace_back(work);
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  work();
  for (auto& t : pool)
    t.join();
}

} // namespace vesk::algorithm
