#pragma once

// The first fault of the audio thread, kept for the main thread to print: the audio thread
// notes it without allocating or waiting, the host prints it from a clock, and later faults
// are dropped until that one is out.
//
//   audio thread:  if (mFault.note(e.what())) clock_delay(mFaultClock, 0);
//   main thread:   if (const char* text = mFault.ready()) { print(text); mFault.release(); }

#include <atomic>
#include <cstring>

namespace vesk::client {

class FaultLatch {
public:
  // Audio thread. True when this fault was kept: the caller asks for it to be printed.
  bool note(const char* what) noexcept {
    int expected = kFree;
    if (!mState.compare_exchange_strong(expected, kWriting, std::memory_order_acquire))
      return false;
    std::strncpy(mText, what ? what : "", sizeof mText - 1);
    mText[sizeof mText - 1] = '\0';
    mState.store(kReady, std::memory_order_release);
    return true;
  }

  // Main thread: the kept fault's text, or null when there is none to print.
  const char* ready() const noexcept {
    return mState.load(std::memory_order_acquire) == kReady ? mText : nullptr;
  }

  // Main thread, once the text is printed: the next fault may be kept.
  void release() noexcept { mState.store(kFree, std::memory_order_release); }

private:
  enum : int { kFree, kWriting, kReady };
  std::atomic<int> mState{kFree};
  char mText[256] = {};
};

} // namespace vesk::client
