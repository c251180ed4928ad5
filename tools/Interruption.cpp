#include "tools/Interruption.hpp"

#include <csignal>
#include <initializer_list>

namespace vesk::client {

namespace {

volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void noteInterruption(int) {
  gInterrupted = 1;
}

} // namespace

void catchInterruptions() {
  struct sigaction action {};
  action.sa_handler = noteInterruption;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND; // the second signal takes its default course
  for (int signal : {SIGINT, SIGTERM, SIGHUP})
    sigaction(signal, &action, nullptr);
}

bool interrupted() {
  return gInterrupted != 0;
}

} // namespace vesk::client
