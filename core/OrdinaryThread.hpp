#pragma once

// A thread made with the system's ordinary scheduling policy, whatever thread makes it. A
// host's audio or scheduler thread often runs with a real-time policy (SCHED_FIFO), which a
// thread it starts inherits by default: an analysis would then hold the host's own threads
// off the cores for as long as it works. The analysis' threads are made with an explicit
// SCHED_OTHER instead. Windows starts every thread at normal priority already.
//
// On Windows the thread is the system's own, known by its handle, not a std::thread: under
// load, the POSIX thread layer beneath mingw-w64's std::thread was seen to give a new thread
// the identity of one still running, after which a join of it fails as a join of oneself.
//
// Used as std::thread is: join or detach it before it is destroyed. Throws std::system_error
// when the system refuses the thread.

#include <cerrno>
#include <memory>
#include <system_error>
#include <type_traits>
#include <utility>

#if defined(_WIN32)
#include <cstdint>
#include <process.h>
// Declared here rather than through <windows.h>, whose macros would reach every file that
// makes threads.
extern "C" {
__declspec(dllimport) unsigned long __stdcall WaitForSingleObject(void* handle,
                                                                  unsigned long milliseconds);
__declspec(dllimport) int __stdcall CloseHandle(void* handle);
}
#else
#include <pthread.h>
#include <sched.h>
#endif

namespace vesk {

class OrdinaryThread {
public:
  OrdinaryThread() = default;

  template <typename Body>
  explicit OrdinaryThread(Body&& body) {
    using Stored = std::decay_t<Body>;
    auto stored = std::make_unique<Stored>(std::forward<Body>(body));
#if defined(_WIN32)
    const std::uintptr_t handle =
        _beginthreadex(nullptr, 0, &entry<Stored>, stored.get(), 0, nullptr);
    if (handle == 0) throw std::system_error(errno, std::generic_category());
    mThread = reinterpret_cast<void*>(handle);
#else
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes))
      throw std::system_error(error, std::generic_category());
    sched_param priority{};
    priority.sched_priority = 0;
    int error = pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
    if (!error) error = pthread_attr_setschedpolicy(&attributes, SCHED_OTHER);
    if (!error) error = pthread_attr_setschedparam(&attributes, &priority);
    if (!error) error = pthread_create(&mThread, &attributes, &entry<Stored>, stored.get());
    pthread_attr_destroy(&attributes);
    if (error) throw std::system_error(error, std::generic_category());
#endif
    stored.release(); // the thread's now
    mJoinable = true;
  }

  OrdinaryThread(OrdinaryThread&& other) noexcept {
    *this = std::move(other);
  }
  OrdinaryThread& operator=(OrdinaryThread&& other) noexcept {
    mThread = other.mThread;
    mJoinable = std::exchange(other.mJoinable, false);
    return *this;
  }
  OrdinaryThread(const OrdinaryThread&) = delete;
  OrdinaryThread& operator=(const OrdinaryThread&) = delete;
  ~OrdinaryThread() = default;

  bool joinable() const {
    return mJoinable;
  }
  void join() {
    if (!std::exchange(mJoinable, false)) return;
#if defined(_WIN32)
    WaitForSingleObject(mThread, kInfinite);
    CloseHandle(mThread);
#else
    pthread_join(mThread, nullptr);
#endif
  }
  void detach() {
    if (!std::exchange(mJoinable, false)) return;
#if defined(_WIN32)
    CloseHandle(mThread);
#else
    pthread_detach(mThread);
#endif
  }

private:
#if defined(_WIN32)
  static constexpr unsigned long kInfinite = 0xFFFFFFFF;

  template <typename Stored>
  static unsigned __stdcall entry(void* body) {
    std::unique_ptr<Stored> owned(static_cast<Stored*>(body));
    (*owned)();
    return 0;
  }

  void* mThread = nullptr;
#else
  template <typename Stored>
  static void* entry(void* body) {
    std::unique_ptr<Stored> owned(static_cast<Stored*>(body));
    (*owned)();
    return nullptr;
  }

  pthread_t mThread{};
#endif
  bool mJoinable = false;
};

} // namespace vesk
