// The stand-in Pd's clocks, in logical time that runs only when the fuzz target lets it.
#include "HostState.hpp"
#include "PdHost.hpp"

#include <algorithm>
#include <limits>

namespace pdhost {

namespace {

// Clocks set on each other for longer than this are a routine that never stops rescheduling.
constexpr int kMaxFirings = 100000;

// The set clock due first (of those due at the same time, the one set first), if it is due
// by `until`.
t_clock* nextDue(double until) {
  t_clock* next = nullptr;
  for (t_clock* c : state().clocks)
    if (c->set && c->due <= until &&
        (!next || c->due < next->due || (c->due == next->due && c->order < next->order)))
      next = c;
  return next;
}

// Fires the clocks due by `until` in order, time standing at each one's as it fires.
void fireUntil(double until) {
  for (int fired = 0;; ++fired) {
    if (fired == kMaxFirings) fault("clocks keep setting each other without end");
    t_clock* c = nextDue(until);
    if (!c) break;
    if (state().beforeClock) state().beforeClock();
    state().now = std::max(state().now, c->due);
    c->set = false;
    reinterpret_cast<void (*)(void*)>(c->fn)(c->owner);
  }
}

} // namespace

void setBeforeClock(void (*hook)()) {
  state().beforeClock = hook;
}

void advance(double milliseconds) {
  const double until = state().now + std::max(milliseconds, 0.0);
  fireUntil(until);
  state().now = until;
}

void settle() {
  fireUntil(std::numeric_limits<double>::infinity());
}

} // namespace pdhost

using namespace pdhost;

extern "C" {

t_clock* clock_new(void* owner, t_method fn) {
  onPdThread("clock_new");
  auto* c = new _clock{owner, fn};
  state().clocks.insert(c);
  return c;
}

void clock_delay(t_clock* x, double delaytime) {
  onPdThread("clock_delay");
  if (!state().clocks.count(x)) fault("clock_delay on a clock that does not exist");
  x->set = true;
  x->due = state().now + std::max(delaytime, 0.0);
  x->order = ++state().clocksSet;
}

void clock_free(t_clock* x) {
  onPdThread("clock_free");
  if (!state().clocks.erase(x)) fault("clock_free of a clock that does not exist");
  delete x;
}

} // extern "C"
