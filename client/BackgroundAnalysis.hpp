#pragma once

// "analyze" for a host whose message thread must never wait for it (Pd's one thread, Max's
// main thread). The host thread does only what is short: the checks; the copy of the source,
// a little at each of the host's ticks, into memory made ready on another thread; the
// hand-over of the engine and the reports. The analysis runs on a worker thread, and
// everything large that the host thread would otherwise free (engines given back by the
// hand-over, jobs that failed or were replaced) is freed on another thread.
//
// A newer request replaces the analysis under way: that one is cancelled and its memory
// reservation released at once, and the new one starts without waiting for it to end. So does
// the runner's destruction, which leaves a worker that is still winding down nothing of the
// host's: it shares only its job with the host.
//
// The host calls step() at every tick while busy(); sooner ticks while copying() make the
// copy end sooner. A host that cannot poll cheaply may instead be woken: wakeWith's function
// is called on another thread whenever there is a step to take after a wait (the memory for
// the copy made, the worker ended).
//
// Its threads, and what the process does with them at exit, are AnalysisThreads'.
//
// What the runner needs of Client (GraphClient has it):
//   makeAnalysis() -> MessageResult<std::unique_ptr<AnalysisJob>>
//   job.frames(), job.prepareSamples() (any thread), job.copySource(frames), job.sourceCopied(),
//   job.run(VeskTask*), job.releaseReservation()
//   publish(AnalysisJob&&) and takeReturned() (an optional), each giving back what the host
//   should free.

#include "client/AnalysisThreads.hpp"
#include "client/Result.hpp"
#include "client/VeskContext.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace vesk::client {

template <typename Client>
class BackgroundAnalysis {
public:
  using Job = typename Client::AnalysisJob;

  // How long one step of the copy may hold the host thread, and how much it copies between
  // looks at the clock.
  static constexpr std::chrono::microseconds kStepTime{500};
  static constexpr Index kCopyFrames = 1 << 14;
  // A source up to this long has its memory made here, and so is copied at the first step.
  static constexpr Index kShortFrames = 1 << 16;

  BackgroundAnalysis() { AnalysisThreads::prepare(); }
  BackgroundAnalysis(const BackgroundAnalysis&) = delete;
  BackgroundAnalysis& operator=(const BackgroundAnalysis&) = delete;
  ~BackgroundAnalysis() {
    wakeWith(nullptr);
    cancel();
  }

  // Host thread: replaces what is under way with a new analysis of the client's source and
  // settings; its checks' error when they refuse it. Its copy starts once its memory is made.
  Result request(Client& client) {
    cancel();
    auto returned = client.takeReturned();
    auto made = client.makeAnalysis();
    if (returned) freeOffThread(std::move(*returned));
    if (made.status() == Result::kError) return made;
    mCopying = std::make_shared<Copying>();
    mCopying->job = std::move(made.value());
    if (mCopying->job->frames() <= kShortFrames) {
      mCopying->job->prepareSamples();
      mCopying->prepared.store(true, std::memory_order_relaxed);
      return made;
    }
    auto prepare = [copying = mCopying, waker = mWaker]() mutable {
      copying->job->prepareSamples();
      copying->prepared.store(true, std::memory_order_release);
      copying.reset();
      waker->wake();
    };
    AnalysisThreads::start(prepare, [prepare](const Result&) mutable { prepare(); });
    return made;
  }

  bool busy() const { return mCopying || mRunning; }
  // Whether the next step copies (rather than waits for the memory, or for the worker).
  bool copying() const { return mCopying && mCopying->prepared.load(std::memory_order_acquire); }

  // Host thread: the next step of the analysis under way. While copying, copies for at most
  // about kStepTime, then starts the worker once all is copied. Once the worker has ended,
  // hands its engine to the client and tells finished(result) how it went. True while busy.
  template <typename Finished>
  bool step(Client& client, Finished&& finished) {
    if (mCopying) {
      if (!copying()) return true;
      Result copied = copyForAWhile(*mCopying->job);
      if (copied.status() == Result::kError) {
        abandon(std::move(mCopying));
        finished(copied);
      } else if (mCopying->job->sourceCopied()) {
        start(std::move(mCopying->job));
        mCopying.reset();
      }
      return busy();
    }
    if (!mRunning || !mRunning->done.load(std::memory_order_acquire)) return busy();
    std::shared_ptr<Running> ended = std::move(mRunning);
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
      mRunning->task.cancel();
      mRunning->job->releaseReservation();
      freeOffThread(std::move(mRunning));
    }
  }

  // Host thread: from now on `wake` (null: nothing) is what wakes the host; once this returns,
  // the one before is called no more.
  void wakeWith(std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(mWaker->mutex);
    mWaker->function = std::move(wake);
  }

  // Any thread: frees `value` on another thread, since freeing what it holds costs time in
  // proportion to its size.
  template <typename T>
  static void freeOffThread(T&& value) {
    // Only the other thread holds it: were this one to keep a reference, it might be the last.
    auto held = std::make_shared<std::unique_ptr<std::decay_t<T>>>(
        std::make_unique<std::decay_t<T>>(std::forward<T>(value)));
    AnalysisThreads::start([held]() mutable { held->reset(); },
                           [held](const Result&) mutable { held->reset(); });
  }

private:
  // What wakes the host, shared with the threads that call it.
  struct Waker {
    std::mutex mutex;
    std::function<void()> function;

    void wake() {
      std::lock_guard<std::mutex> lock(mutex);
      if (function) function();
    }
  };

  // A job being copied: its memory is made ready on another thread first.
  struct Copying {
    std::unique_ptr<Job> job;
    std::atomic<bool> prepared{false};
  };

  // A job on its worker. `done` is set, with release, once `result` is.
  struct Running {
    std::unique_ptr<Job> job;
    VeskTask task;
    Result result;
    std::atomic<bool> done{false};
  };

  static Result copyForAWhile(Job& job) {
    const auto until = std::chrono::steady_clock::now() + kStepTime;
    do {
      Result copied = job.copySource(kCopyFrames);
      if (copied.status() == Result::kError || job.sourceCopied()) return copied;
    } while (std::chrono::steady_clock::now() < until);
    return OK();
  }

  // A job that will not run: its reservation goes now, the samples it copied off this thread
  // (or with the thread that prepares them, if that is the last to hold them).
  static void abandon(std::shared_ptr<Copying> copying) {
    copying->job->releaseReservation();
    freeOffThread(std::move(copying));
  }

  // The error of whatever the running job threw.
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

  void start(std::unique_ptr<Job> job) {
    auto running = std::make_shared<Running>();
    running->job = std::move(job);
    mRunning = running;
    // Either way the reservation goes and the host hears of the end.
    auto end = [waker = mWaker](std::shared_ptr<Running>& r, Result result) {
      r->job->releaseReservation();
      r->result = std::move(result);
      r->done.store(true, std::memory_order_release);
      r.reset();
      waker->wake();
    };
    AnalysisThreads::start(
        [running, end]() mutable {
          Result result;
          try {
            result = running->job->run(&running->task);
          } catch (...) {
            result = failure();
          }
          end(running, std::move(result));
        },
        [running, end](const Result& error) mutable {
          end(running, Result(Result::kError, "analyze: ", error.message()));
        });
  }

  std::shared_ptr<Waker> mWaker = std::make_shared<Waker>();
  std::shared_ptr<Copying> mCopying;
  std::shared_ptr<Running> mRunning;
};

} // namespace vesk::client
