#pragma once

// The context handed to a client's processing: an optional task (progress and cancellation
// for offline runs) and the text streams that collect messages raised while processing.

#include "client/ProcessState.hpp"
#include "core/VeskTensor.hpp"

#include <atomic>
#include <memory>
#include <ostream>
#include <sstream>
#include <vector>

namespace vesk::client {

// Owned by whoever runs the task; other threads may read the progress and request a cancel.
// Every task counts as cancelled, too, once the process is ending.
class VeskTask {
public:
  explicit VeskTask(Index totalIterations = 1) : mTotal(totalIterations) {}

  void setProgress(double p) { mProgress.store(p, std::memory_order_relaxed); }
  double progress() const { return mProgress.load(std::memory_order_relaxed); }
  // The step under way, a literal ("distances"); null before the first.
  void setStage(const char* stage) { mStage.store(stage, std::memory_order_relaxed); }
  const char* stage() const { return mStage.load(std::memory_order_relaxed); }

  void cancel() { mCancel.store(true, std::memory_order_relaxed); }
  bool cancelled() const {
    return mCancel.load(std::memory_order_relaxed) ||
           processState().ending().load(std::memory_order_relaxed) != 0;
  }

  Index total() const { return mTotal; }
  Index done() const { return mDone; }
  void setDone(Index done) { mDone = done; }

private:
  std::atomic<double> mProgress{0.0};
  std::atomic<const char*> mStage{nullptr};
  std::atomic<bool> mCancel{false};
  Index mTotal;
  Index mDone = 0;
};

class VeskContext {
public:
  VeskContext() = default;
  explicit VeskContext(VeskTask* task) : mTask(task) {}

  VeskTask* task() const { return mTask; }

  // A new stream owned by this context, for one message. Allocates: not for the audio path.
  std::ostream& newMessageStream();
  Index messageCount() const { return static_cast<Index>(mMessages.size()); }
  std::string message(Index i) const { return mMessages[static_cast<std::size_t>(i)]->str(); }

private:
  VeskTask* mTask = nullptr;
  std::vector<std::unique_ptr<std::ostringstream>> mMessages;
};

} // namespace vesk::client
