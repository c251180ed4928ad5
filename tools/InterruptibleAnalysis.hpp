#pragma once

// The client's "analyze" for the renderer, ended at once by an interruption: the analysis job
// (which works on copies of its own) runs on a thread of its own while the calling thread
// waits for it and watches for the interruption. This wait is the one place the renderer
// checks for an interruption during the analysis.

#include "client/Result.hpp"
#include "tools/Interruption.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

namespace vesk::client {

// The analysis' result; kCancelled when interrupted, the job then left to end with the
// program.
template <typename Client>
Result analyseInterruptibly(Client& client) {
  auto made = client.makeAnalysis();
  if (made.status() == Result::kError) return static_cast<const Result&>(made);
  struct Run {
    std::unique_ptr<typename Client::AnalysisJob> job;
    Result result;
    std::atomic<bool> finished{false};
  };
  auto run = std::make_shared<Run>();
  run->job = std::move(made.value());
  std::thread worker([run] {
    run->result = run->job->run();
    run->finished.store(true, std::memory_order_release);
  });
  while (!run->finished.load(std::memory_order_acquire)) {
    if (interrupted()) {
      worker.detach();
      return Result(Result::kCancelled);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  worker.join();
  if (run->result.status() != Result::kError) client.publish(std::move(*run->job));
  return std::move(run->result);
}

} // namespace vesk::client
