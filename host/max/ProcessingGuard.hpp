#pragma once

// Keeps the audio thread's blocks and parameter writers (attribute setters, "reset", signal
// start, anything replacing a value a block reads) fully apart, without the audio thread ever
// waiting.
//
// Protocol. Each side raises its own counter before it reads the other's, both sequentially
// consistent, so at least one of the two sees the other:
//   audio thread  tryEnterProcessing(): processing += 1, then reads writers. A writer is
//                 active: processing -= 1 and the block is skipped (the caller outputs
//                 silence and touches nothing else). Otherwise the block runs and
//                 leaveProcessing() drops processing by 1 when the client has returned.
//   writer        Writer scope: writers += 1, then busy-waits until processing reads 0; it
//                 writes; leaving the scope drops writers by 1.
// A block that started before the writer raised its flag is waited for; a block that starts
// while the flag is up sees it and skips. Each counter's release on the way out pairs with the
// other side's acquiring read, so a block sees every write of the writers before it, and a
// writer sees the end of every block before it.
//
// Writers among themselves are not ordered here; the binding serialises them on its own lock,
// which the audio thread never takes.

#include <atomic>
#include <cstdint>
#include <thread>

namespace vesk::max::impl {

class ProcessingGuard {
public:
  // Audio thread, at the start of a block. False: skip the block.
  bool tryEnterProcessing() noexcept {
    mProcessing.fetch_add(1, std::memory_order_seq_cst);
    if (mWriters.load(std::memory_order_seq_cst) == 0) return true;
    mProcessing.fetch_sub(1, std::memory_order_release);
    return false;
  }

  // Audio thread, after a block that tryEnterProcessing() let through.
  void leaveProcessing() noexcept { mProcessing.fetch_sub(1, std::memory_order_release); }

  // Number of blocks running now (0 or 1).
  std::int32_t processing() const noexcept { return mProcessing.load(std::memory_order_acquire); }

  // Writer side: while alive, no block runs. Nested scopes are allowed.
  class Writer {
  public:
    explicit Writer(ProcessingGuard& guard) noexcept : mGuard(guard) {
      mGuard.mWriters.fetch_add(1, std::memory_order_seq_cst);
      while (mGuard.mProcessing.load(std::memory_order_seq_cst) != 0)
        std::this_thread::yield();
    }
    ~Writer() { mGuard.mWriters.fetch_sub(1, std::memory_order_release); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

  private:
    ProcessingGuard& mGuard;
  };

private:
  std::atomic<std::int32_t> mProcessing{0};
  std::atomic<std::int32_t> mWriters{0};
};

} // namespace vesk::max::impl
