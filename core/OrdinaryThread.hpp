#pragma once

// A thread made with the system's ordinary scheduling policy, whatever thread makes it. A
// host's audio or scheduler thread often runs with a real-time policy (SCHED_FIFO), which a
// thread it starts inherits by default: an analysis would then hold the host's own threads
// off the cores for as long as it works. The analysis' threads are made with an explicit
// SCHED_OTHER instead. Windows starts every thread at normal priority already.
//
// Used as std::thread is: join or detach it before it is destroyed. Throws std::system_error
// when the system refuses the thread.

#include <memory>
#include <system_error>
#include <type_traits>
#include <utility>

#if defined(_WIN32)
#include <thread>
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
#if defined(_WIN32)
    mThread = std::thread(std::forward<Body>(body));
#else
    using Stored = std::decay_t<Body>;
    auto stored = std::make_unique<Stored>(std::forward<Body>(body));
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
    stored.release(); // the thread's now
    mJoinable = true;
#endif
  }

  OrdinaryThread(OrdinaryThread&& other) noexcept {
    *this = std::move(other);
  }
  OrdinaryThread& operator=(OrdinaryThread&& other) noexcept {
#if defined(_WIN32)
    mThread = std::move(other.mThread);
#else
    mThread = other.mThread;
    mJoinable = std::exchange(other.mJoinable, false);
#endif
    return *this;
  }
  OrdinaryThread(const OrdinaryThread&) = delete;
  OrdinaryThread& operator=(const OrdinaryThread&) = delete;
  ~OrdinaryThread() = default;

#if defined(_WIN32)
  bool joinable() const {
    return mThread.joinable();
  }
  void join() {
    mThread.join();
  }
  void detach() {
    mThread.detach();
  }
#else
  bool joinable() const {
    return mJoinable;
  }
  void join() {
    if (std::exchange(mJoinable, false)) pthread_join(mThread, nullptr);
  }
  void detach() {
    if (std::exchange(mJoinable, false)) pthread_detach(mThread);
  }
#endif

private:
#if defined(_WIN32)
  std::thread mThread;
#else
  template <typename Stored>
  static void* entry(void* body) {
    std::unique_ptr<Stored> owned(static_cast<Stored*>(body));
    (*owned)();
    return nullptr;
  }

  pthread_t mThread{};
  bool mJoinable = false;
#endif
};

} // namespace vesk
