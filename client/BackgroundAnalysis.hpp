#pragma once

// Runs analysis jobs (a client's AnalysisJob: run(VeskTask*) on any thread) one at a time on
// worker threads, for a host whose message thread must not wait for them. Asked while one
// runs, it keeps the latest request and starts it when the running one ends. The calling
// thread polls for the end; the worker shares only its job with the caller, so the caller may
// go away while it runs (the job is then freed on the worker). A worker that cannot be started
// ends its job at once with an error.
//
// At exit the process stops every analysis (their tasks count as cancelled from then on) and
// waits for the workers of every object of every class, whichever plug-in they came from (the
// count is the process's), so that none is cut off inside the libraries it uses.

#include "client/ProcessState.hpp"
#include "client/Result.hpp"
#include "client/VeskContext.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <system_error>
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
    VeskTask task;
    Result result;
    std::atomic<bool> done{false};
  };

  static void stopAndWaitForWorkers() {
    ProcessState& process = processState();
    process.ending().store(1, std::memory_order_relaxed);
    while (process.analysisThreads().load(std::memory_order_acquire) > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // The error of whatever the running job, or starting its thread, threw.
  static Result failure() {
    try {
      throw;
    } catch (const std::bad_alloc&) {
      return Result(Result::kError, "analyze: not enough memory");
    } catch (const std::exception& e) {
      return Result(Result::kError, "analyze: ", e.what());
    } catch (...) {
      return Result(Result::kError, "analyze: unknown error");
    }
  }

  static Result threadFailure() {
    try {
      throw;
    } catch (const std::system_error& e) {
      return Result(Result::kError,
                    "analyze: could not start a thread for the analysis: ", e.what());
    } catch (...) {
      return failure();
    }
  }

  void start(std::unique_ptr<Job> job) {
    static const bool waitsAtExit = std::atexit(&stopAndWaitForWorkers) == 0;
    (void)waitsAtExit;
    auto shared = std::make_shared<Shared>();
    shared->job = std::move(job);
    // Counted before the thread exists, so that its end cannot come before its count.
    AtomicField threads = processState().analysisThreads();
    threads.fetch_add(1, std::memory_order_acq_rel);
    try {
      std::thread([shared]() mutable {
        try {
          shared->result = shared->job->run(&shared->task);
        } catch (...) {
          shared->result = failure();
        }
        shared->done.store(true, std::memory_order_release);
        shared.reset();
        processState().analysisThreads().fetch_sub(1, std::memory_order_acq_rel);
      }).detach();
    } catch (...) {
      threads.fetch_sub(1, std::memory_order_acq_rel);
      shared->result = threadFailure();
      shared->done.store(true, std::memory_order_release);
    }
    mRunning = std::move(shared);
  }

  std::shared_ptr<Shared> mRunning;
  std::unique_ptr<Job> mQueued;
};

} // namespace vesk::client::impl
