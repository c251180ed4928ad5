#pragma once

// Hands a freshly analysed engine from the message thread to the audio thread.
//
// The pending slot is guarded by a three-state atomic: free (the writer may fill it), ready
// (published, the audio thread may take it) and taking (the audio thread is swapping it).
// The audio thread only ever tries one compare-and-swap and never waits. A writer that finds
// an earlier engine still waiting takes it back (ready -> free) before overwriting it, and
// waits only while the audio thread is in the middle of a swap, which is a few moves.
// Writers are serialised among themselves by a mutex that the audio thread never touches.

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

namespace vesk::client {

template <typename Engine>
class EngineHandOver {
public:
  // Message thread: moves `engine` into the pending slot and publishes it. Returns what the
  // slot held (the engine the last swap gave back, or one that was never taken), for the caller
  // to free where freeing it holds nothing up.
  [[nodiscard]] Engine publish(Engine&& engine) {
    std::lock_guard<std::mutex> lock(mWriters);
    for (;;) {
      int expected = kReady;
      if (mState.compare_exchange_strong(expected, kFree, std::memory_order_acquire)) break;
      if (expected == kFree) break;
      std::this_thread::yield(); // the audio thread is swapping
    }
    Engine displaced = std::move(mPending);
    mPending = std::move(engine);
    mState.store(kReady, std::memory_order_release);
    return displaced;
  }

  // Audio thread: if an engine is waiting, swaps it with `live` (moves only) and returns true.
  bool takeOver(Engine& live) {
    int expected = kReady;
    if (!mState.compare_exchange_strong(expected, kTaking, std::memory_order_acquire)) return false;
    std::swap(live, mPending);
    mState.store(kFree, std::memory_order_release);
    return true;
  }

  bool pending() const { return mState.load(std::memory_order_acquire) == kReady; }

  // Message thread: takes out the engine the last swap gave back, if no engine is waiting, so
  // that it does not stay in memory beside the one playing while the next is analysed.
  Engine takeReturned() {
    std::lock_guard<std::mutex> lock(mWriters);
    // Only a waiting engine lets the audio thread touch the slot; a free slot is the writers'.
    if (mState.load(std::memory_order_acquire) != kFree) return Engine();
    Engine returned = std::move(mPending);
    mPending = Engine();
    return returned;
  }

private:
  enum : int { kFree, kReady, kTaking };
  Engine mPending;
  std::atomic<int> mState{kFree};
  std::mutex mWriters;
};

} // namespace vesk::client
