#pragma once

// The analysis' own threads: one job split into items, run on the cores this process may use,
// at the ordinary scheduling policy whichever thread starts the job.

#include "core/OrdinaryThread.hpp"
#include "core/VeskTensor.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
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
  std::vector<OrdinaryThread> pool;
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

// body(item) for every item in [0, count), handed out in runs of consecutive items, the
// first run first, to `threads` threads (0: every core), never more than there are runs: for
// items too short to be claimed one at a time, such as the columns of a sparse matrix.
template <typename Body>
void parallelForRuns(Index count, Index threads, const Body& body) {
  constexpr Index kRun = 64;
  const Index runs = (count + kRun - 1) / kRun;
  if (runs == 0) return;
  parallelFor(runs, std::clamp<Index>(threads > 0 ? threads : availableCores(), 1, runs),
              [&](Index run) {
                for (Index item = run * kRun; item < std::min(count, (run + 1) * kRun); ++item)
                  body(item);
              });
}

// A fixed team of threads for a job run many times over, each run too short to start
// threads for: run(body) calls body(member) once for every member in [0, size()) at the
// same time, the caller being member 0, and returns when all have finished. The threads
// wait, blocked, between runs. If the system refuses a thread, the team is smaller.
class WorkerTeam {
public:
  explicit WorkerTeam(Index size) {
    try {
      for (Index member = 1; member < size; ++member)
        mThreads.emplace_back([this, member] { serve(member); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
  }
  ~WorkerTeam() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mStopping = true;
    }
    mStart.notify_all();
    for (auto& t : mThreads)
      t.join();
  }
  WorkerTeam(const WorkerTeam&) = delete;
  WorkerTeam& operator=(const WorkerTeam&) = delete;

  Index size() const { return static_cast<Index>(mThreads.size()) + 1; }

  // body must not throw.
  void run(const std::function<void(Index)>& body) {
    if (mThreads.empty()) {
      body(0);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mBody = &body;
      mBusy = static_cast<Index>(mThreads.size());
      ++mRun;
    }
    mStart.notify_all();
    body(0);
    std::unique_lock<std::mutex> lock(mMutex);
    mDone.wait(lock, [this] { return mBusy == 0; });
  }

private:
  void serve(Index member) {
    std::uint64_t seen = 0;
    for (;;) {
      const std::function<void(Index)>* body = nullptr;
      {
        std::unique_lock<std::mutex> lock(mMutex);
        mStart.wait(lock, [&] { return mStopping || mRun != seen; });
        if (mStopping) return;
        seen = mRun;
        body = mBody;
      }
      (*body)(member);
      std::lock_guard<std::mutex> lock(mMutex);
      if (--mBusy == 0) mDone.notify_one();
    }
  }

  std::vector<OrdinaryThread> mThreads;
  std::mutex mMutex;
  std::condition_variable mStart, mDone;
  const std::function<void(Index)>* mBody = nullptr;
  std::uint64_t mRun = 0;
  Index mBusy = 0;
  bool mStopping = false;
};

} // namespace vesk::algorithm
