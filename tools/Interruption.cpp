#include "tools/Interruption.hpp"

#include <atomic>
#include <csignal>
#include <cstring>
#include <initializer_list>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vesk::tools {

namespace {

volatile std::sig_atomic_t gInterrupted = 0;

// Slots the signal handler reads without locking: a path is written before its slot is
// marked used, and the slot is unmarked before the path changes.
struct TemporarySlot {
  std::atomic<bool> used{false};
  char path[4096] = {};
};
TemporarySlot gTemporaries[8];

#ifdef _WIN32
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGBREAK};
#else
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
#endif

extern "C" void noteInterruption(int signal) {
  if (gInterrupted == 0) {
    gInterrupted = 1;
#ifdef _WIN32
    std::signal(signal, noteInterruption); // Windows restores the default before the call
#endif
    return;
  }
  // The second signal: remove the temporary files (unlink is safe here), then end as that
  // signal would have ended the program.
  for (TemporarySlot& slot : gTemporaries)
    if (slot.used.load(std::memory_order_acquire)) ::unlink(slot.path);
  std::signal(signal, SIG_DFL);
  ::raise(signal);
}

} // namespace

void catchInterruptions() {
#ifdef _WIN32
  for (int signal : kSignals)
    std::signal(signal, noteInterruption);
#else
  struct sigaction action {};
  action.sa_handler = noteInterruption;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals)
    sigaction(signal, &action, nullptr);
  // Past the file size limit a write then fails with "File too large", which is reported.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
}

bool interrupted() {
  return gInterrupted != 0;
}

void registerTemporary(const std::string& path) {
  if (path.size() >= sizeof(TemporarySlot::path)) return;
  for (TemporarySlot& slot : gTemporaries) {
    if (slot.used.load(std::memory_order_acquire)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.used.store(true, std::memory_order_release);
    return;
  }
}

void forgetTemporary(const std::string& path) {
  for (TemporarySlot& slot : gTemporaries)
    if (slot.used.load(std::memory_order_acquire) && path == slot.path)
      slot.used.store(false, std::memory_order_release);
}

} // namespace vesk::tools
