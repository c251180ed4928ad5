#pragma once

// "analyze" for a host whose message thread must never wait for it (Pd's one thread, Max's
// main thread). The host thread does only what is short: the checks; the copy of the source,
// a little at each of the host's ticks; the hand-over of the engine and the reports. The
// analysis runs on a worker thread, and everything large that the host thread would otherwise
// free (engines given back by the hand-over, jobs that failed or were replaced) is freed on a
// thread of its own.
//
// A newer request replaces the analysis under way: that one is cancelled and its memory
// reservation released at once, and the new one starts without waiting for it to end. So does
// the runner's destruction, which leaves a worker that is still winding down nothing of the
// host's: it shares only its job with the host.
//
// The host calls step() at every tick while busy(); sooner ticks while copying() make the
// copy end sooner. A host that cannot poll cheaply may instead be woken: wakeOnEnd's function
// is called on the worker when its job ends.
//
// At exit the process stops every analysis (their tasks count as cancelled from then on) and
// waits for the threads of every object of every class, whichever plug-in they came from (the
// count is the process's), so that none is cut off inside the libraries it uses.
//
// What the runner needs of Client (GraphClient has it):
//   makeAnalysis() -> MessageResult<std::unique_ptr<AnalysisJob>>
//   job.copySource(frames), job.sourceCopied(), job.run(VeskTask*), job.releaseReservation()
//   publish(AnalysisJob&&) and takeReturned(), each giving back what the host should free.

#include "client/ProcessState.hpp"
#include "client/Result.hpp"
#include "client/VeskContext.hpp"
#include "core/OrdinaryThread.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace vesk::client {

template <typename Client>
class BackgroundAnalysis {
public:
  using Job = typename Client::AnalysisJob;

  // How long one step of the copy may hold the host thread, and how much it copies between
  // looks at the clock.
  static constexpr std::chrono::microseconds kStepTime{500};
  static constexpr Index kCopyFrames = 1 << 16;

  BackgroundAnalysis() = default;
  BackgroundAnalysis(const BackgroundAnalysis&) = delete;
  BackgroundAnalysis& operator=(const BackgroundAnalysis&) = delete;
  ~BackgroundAnalysis() { cancel(); }

  // Host thread: replaces what is under way with a new analysis of the client's source and
  // settings; its checks' error when they refuse it. Its copy starts at the next step.
  Result request(Client& client) {
    cancel();
    auto returned = client.takeReturned();
    auto made = client.makeAnalysis();
    // Freed once the new job's memory is mapped: the system maps nothing for this thread while
    // another unmaps a large block.
    freeOffThread(std::move(returned));
    if (made.status() == Result::kError) return made;
    mCopying = std::move(made.value());
    return made;
  }

  bool busy() const { return mCopying || mRunning; }
  bool copying() const { return mCopying != nullptr; }

  // Host thread: the next step of the analysis under way. While copying, copies for at most
  // about kStepTime, then starts the worker once all is copied. Once the worker has ended,
  // hands its engine to the client and tells finished(result) how it went. True while busy.
  template <typename Finished>
  bool step(Client& client, Finished&& finished) {
    if (mCopying) {
      Result copied = copyForAWhile(*mCopying);
      if (copied.status() == Result::kError) {
        abandon(std::move(mCopying));
        finished(copied);
      } else if (mCopying->sourceCopied()) {
        start(std::move(mCopying));
      }
      return busy();
    }
    if (!mRunning || !mRunning->done.load(std::memory_order_acquire)) return busy();
    std::shared_ptr<Shared> ended = std::move(mRunning);
    const Result result = ended->result;
    if (result.status() != Result::kError && result.status() != Result::kCancelled)
      freeOffThread(client.publish(std::move(*ended->job)));
    freeOffThread(std::move(ended));
    finished(result);
    return busy();
  }

  // Host thread: stops what is under way; nothing of it is reported.
  void cancel() {
    if (mCopying) abandon(std::move(mCopying));
    if (mRunning) {
      {
        std::lock_guard<std::mutex> lock(mRunning->wakeLock);
        mRunning->wake = nullptr;
      }
      mRunning->task.cancel();
      mRunning->job->releaseReservation();
      freeOffThread(std::move(mRunning));
    }
  }

  // Host thread: `wake` is called on the worker as each job from now on ends, until the job is
  // cancelled or the runner destroyed.
  void wakeOnEnd(std::function<void()> wake) { mWake = std::move(wake); }

  // Any thread: frees `value` on a thread of its own, since freeing what it holds costs time
  // in proportion to its size; on this one if the system refuses a thread.
  template <typename T>
  static void freeOffThread(T&& value) {
    auto held = std::make_shared<std::decay_t<T>>(std::forward<T>(value));
    if (startCounted([held]() mutable { held.reset(); }).status() == Result::kError) held.reset();
  }

private:
  // `done` is set, with release, once `result` is.
  struct Shared {
    std::unique_ptr<Job> job;
    VeskTask task;
    Result result;
    std::atomic<bool> done{false};
    std::mutex wakeLock;
    std::function<void()> wake;
  };

  static Result copyForAWhile(Job& job) {
    const auto until = std::chrono::steady_clock::now() + kStepTime;
    do {
      Result copied = job.copySource(kCopyFrames);
      if (copied.status() == Result::kError || job.sourceCopied()) return copied;
    } while (std::chrono::steady_clock::now() < until);
    return OK();
  }

  // A job that will not run: its reservation goes now, the samples it copied off this thread.
  static void abandon(std::unique_ptr<Job> job) {
    job->releaseReservation();
    freeOffThread(std::move(job));
  }

  static void stopAndWaitForThreads() {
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

  // Runs body on a detached thread that the process waits for at exit; an error when the
  // system refuses the thread. Body lets go of all it holds before it returns.
  template <typename Body>
  static Result startCounted(Body body) {
    static const bool waitsAtExit = std::atexit(&stopAndWaitForThreads) == 0;
    (void)waitsAtExit;
    // Counted before the thread exists, so that its end cannot come before its count.
    processState().analysisThreads().fetch_add(1, std::memory_order_acq_rel);
    try {
      OrdinaryThread([body]() mutable {
        body();
        processState().analysisThreads().fetch_sub(1, std::memory_order_acq_rel);
      }).detach();
      return OK();
    } catch (const std::system_error& e) {
      processState().analysisThreads().fetch_sub(1, std::memory_order_acq_rel);
      return Result(Result::kError,
                    "analyze: could not start a thread for the analysis: ", e.what());
    } catch (...) {
      processState().analysisThreads().fetch_sub(1, std::memory_order_acq_rel);
      return failure();
    }
  }

  void start(std::unique_ptr<Job> job) {
    auto shared = std::make_shared<Shared>();
    shared->job = std::move(job);
    shared->wake = mWake;
    mRunning = shared;
    Result started = startCounted([shared]() mutable {
      try {
        shared->result = shared->job->run(&shared->task);
      } catch (...) {
        shared->result = failure();
      }
      shared->job->releaseReservation(); // however it ended
      shared->done.store(true, std::memory_order_release);
      {
        std::lock_guard<std::mutex> lock(shared->wakeLock);
        if (shared->wake) shared->wake();
      }
      shared.reset();
    });
    if (started.status() == Result::kError) {
      shared->job->releaseReservation();
      shared->result = std::move(started);
      shared->done.store(true, std::memory_order_release);
      if (shared->wake) shared->wake();
    }
  }

  std::unique_ptr<Job> mCopying;
  std::shared_ptr<Shared> mRunning;
  std::function<void()> mWake;
};

} // namespace vesk::client
