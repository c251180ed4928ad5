#pragma once

// The threads of the analyses in the background: each job on a thread of its own, counted in
// the process's state so that the process, at exit, stops every analysis (their tasks count
// as cancelled from then on) and waits for the threads of every object of every class,
// whichever plug-in they came from, so that none is cut off inside the libraries it uses.
//
// A host's thread never makes these threads itself: on Linux, making a thread maps its stack,
// which waits while any other thread of the process unmaps a large block (an analysis ending,
// an engine being freed), for milliseconds. A starter thread, made once with the first
// object, makes them instead; the host's thread only queues the job. Where no starter can be
// made, and on Windows, where a thread left waiting in a plug-in keeps the process from
// ending (seen under Wine), the calling thread makes the threads.

#include "client/ProcessState.hpp"
#include "client/Result.hpp"
#include "core/OrdinaryThread.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace vesk::client {

class AnalysisThreads {
public:
  // Any thread: makes the starter thread now, if it is not made yet.
  static void prepare() { (void)starter(); }

  // Any thread: runs body() on a thread of its own; when the system refuses the thread,
  // refused(error) runs instead, on the thread that tried to make it. Each lets go of all it
  // holds before it returns.
  template <typename Body, typename Refused>
  static void start(Body body, Refused refused) {
    static const bool waitsAtExit = std::atexit(&stopAndWaitForThreads) == 0;
    (void)waitsAtExit;
    // Counted before the thread exists, so that its end cannot come before its count.
    processState().analysisThreads().fetch_add(1, std::memory_order_acq_rel);
    auto job = std::make_shared<Job<Body, Refused>>(std::move(body), std::move(refused));
    if (Starter* s = starter())
      s->queue(std::move(job));
    else
      makeThread(std::move(job));
  }

private:
  struct AnyJob {
    virtual ~AnyJob() = default;
    virtual void run() = 0;
    virtual void refuse(Result error) = 0;
  };

  template <typename Body, typename Refused>
  struct Job final : AnyJob {
    Job(Body b, Refused r) : body(std::move(b)), refused(std::move(r)) {}
    void run() override { body(); }
    void refuse(Result error) override { refused(std::move(error)); }
    Body body;
    Refused refused;
  };

  static void makeThread(std::shared_ptr<AnyJob> job) {
    try {
      OrdinaryThread([job]() mutable {
        job->run();
        job.reset();
        processState().analysisThreads().fetch_sub(1, std::memory_order_acq_rel);
      }).detach();
      return;
    } catch (const std::system_error& e) {
      job->refuse(Result(Result::kError, "could not start a thread for the analysis: ", e.what()));
    } catch (...) {
      job->refuse(Result(Result::kError, "could not start a thread for the analysis"));
    }
    job.reset();
    processState().analysisThreads().fetch_sub(1, std::memory_order_acq_rel);
  }

  // Made once and never destroyed: its thread waits on it to the process's end.
  class Starter {
  public:
    void queue(std::shared_ptr<AnyJob> job) {
      {
        std::lock_guard<std::mutex> lock(mMutex);
        mJobs.push_back(std::move(job));
      }
      mQueued.notify_one();
    }

    void serve() {
      for (;;) {
        std::shared_ptr<AnyJob> job;
        {
          std::unique_lock<std::mutex> lock(mMutex);
          mQueued.wait(lock, [&] { return !mJobs.empty(); });
          job = std::move(mJobs.front());
          mJobs.pop_front();
        }
        makeThread(std::move(job));
      }
    }

  private:
    std::mutex mMutex;
    std::condition_variable mQueued;
    std::deque<std::shared_ptr<AnyJob>> mJobs;
  };

  static Starter* starter() {
#if defined(_WIN32)
    return nullptr;
#endif
    static Starter* const made = [] {
      auto* s = new Starter;
      try {
        OrdinaryThread([s] { s->serve(); }).detach();
        return s;
      } catch (...) {
        delete s;
        return static_cast<Starter*>(nullptr);
      }
    }();
    return made;
  }

  // On Windows a plug-in's exit handlers run once the process has ended its other threads,
  // whose count then never falls: the wait is bounded there.
  static void stopAndWaitForThreads() {
    ProcessState& process = processState();
    process.ending().store(1, std::memory_order_relaxed);
#if defined(_WIN32)
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (process.analysisThreads().load(std::memory_order_acquire) > 0 &&
           std::chrono::steady_clock::now() < until)
#else
    while (process.analysisThreads().load(std::memory_order_acquire) > 0)
#endif
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

} // namespace vesk::client
