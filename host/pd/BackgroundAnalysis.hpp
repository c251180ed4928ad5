#pragma once

// Runs analysis jobs (a client's AnalysisJob: run() on any thread) one at a time on worker
// threads, for a host whose message thread must not wait for them. Asked while one runs, it
// keeps the latest request and starts it when the running one ends. The calling thread polls
// for the end; the worker shares only its job with the caller, so the caller may go away while
// it runs (the job is then freed on the worker). At exit the process waits for running
// workers, so none is cut off inside the libraries it uses.

#include "client/Result.hpp"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <thread>
#include <utility>

namespace vesk::client::impl {

template <typename Job>
class BackgroundAnalysis {
public:
  // Calling thread.
  void request(std::unique_ptr<Job> job) {
    if (mRunning)
      mQueued = std::move(job);
    else
      start(std::move(job));
  }

  bool busy() const { return mRunning != nullptr; }

  // Calling thread: when the running job has ended, finished(job, result) receives it and the
  // kept request starts. True while a job is still running.
  template <typename Finished>
  bool poll(Finished&& finished) {
    if (!mRunning) return false;
    if (!mRunning->done.load(std::memory_order_acquire)) return true;
    std::shared_ptr<Shared> ended = std::move(mRunning);
    if (mQueued) start(std::move(mQueued));
    finished(*ended->job, ended->result);
    return busy();
  }

private:
  // `done` is set, with release, once `result` is.
  struct Shared {
    std::unique_ptr<Job> job;
    Result result;
    std::atomic<bool> done{false};
  };

  static std::atomic<int>& workers() {
    static std::atomic<int> count{0};
    return count;
  }
  static void waitForWorkers() {
    while (workers().load(std::memory_order_acquire) > 0)
      std::this_thread::yield();
  }

  void start(std::unique_ptr<Job> job) {
    static const bool waitsAtExit = std::atexit(&waitForWorkers) == 0;
    (void)waitsAtExit;
    auto shared = std::make_shared<Shared>();
    shared->job = std::move(job);
    workers().fetch_add(1, std::memory_order_acq_rel);
    std::thread([shared]() mutable {
      try {
        shared->result = shared->job->run();
      } catch (const std::bad_alloc&) {
        shared->result = Result(Result::kError, "analyze: not enough memory");
      } catch (const std::exception& e) {
        shared->result = Result(Result::kError, "analyze: ", e.what());
      } catch (...) {
        shared->result = Result(Result::kError, "analyze: unknown error");
      }
      shared->done.store(true, std::memory_order_release);
      shared.reset();
      workers().fetch_sub(1, std::memory_order_acq_rel);
    }).detach();
    mRunning = std::move(shared);
  }

  std::shared_ptr<Shared> mRunning;
  std::unique_ptr<Job> mQueued;
};

} // namespace vesk::client::impl
