// The stand-in host's clocks, which fire when a test says so, its qelems and deferred calls,
// which its main thread's pump runs, and its main thread.
#include "HostState.hpp"

#include <thread>

namespace maxhost {

namespace {

std::atomic<std::thread::id>& mainThread() {
  static std::atomic<std::thread::id> id{std::this_thread::get_id()};
  return id;
}
std::atomic<long> gMainThreadOverride{-1};

struct Deferred {
  void* object;
  method fn;
  t_symbol* selector;
  std::vector<t_atom> atoms;
};

// Guarded by its own lock: a deferred function may defer again while the queue is run.
std::mutex gDeferLock;
std::deque<Deferred> gDeferred;

// Takes the main thread to be the one that loads the library.
[[maybe_unused]] const bool gMainThreadSet = (mainThread().store(std::this_thread::get_id()), true);

t_object* newClock(void* obj, method fn, Kind kind) {
  if (!fn) return nullptr;
  auto* c = new ClockObj;
  c->owner = obj;
  c->fn = fn;
  addRecord(c, kind);
  return &c->header;
}

// Runs the routine of every clock or qelem of `kind` due so far; returns how many ran.
long fireDue(Kind kind) {
  std::vector<ClockObj*> due;
  {
    std::lock_guard<std::mutex> guard(state().lock);
    for (auto& [ptr, record] : state().records) {
      if (record.kind != kind) continue;
      auto* c = static_cast<ClockObj*>(const_cast<void*>(ptr));
      if (c->pending.exchange(false)) due.push_back(c);
    }
  }
  long fired = 0;
  for (ClockObj* c : due) {
    {
      // A routine run earlier in this round may have freed this one.
      std::lock_guard<std::mutex> guard(state().lock);
      if (!findRecord(c)) continue;
    }
    guarded(static_cast<t_object*>(c->owner),
            kind == Kind::Qelem ? "qelem routine" : "clock routine",
            [&] { callAs<void (*)(void*)>(c->fn)(c->owner); });
    ++fired;
  }
  return fired;
}

long countDue(Kind kind) {
  std::lock_guard<std::mutex> guard(state().lock);
  long n = 0;
  for (auto& [ptr, record] : state().records)
    if (record.kind == kind && static_cast<const ClockObj*>(ptr)->pending.load()) ++n;
  return n;
}

} // namespace

void clockFree(ClockObj* c) {
  {
    std::lock_guard<std::mutex> guard(state().lock);
    state().records.erase(c);
  }
  delete c;
}

} // namespace maxhost

using namespace maxhost;

extern "C" {

t_clock* clock_new(void* obj, method fn) {
  return newClock(obj, fn, Kind::Clock);
}

void clock_delay(t_clock* x, long) {
  if (x) reinterpret_cast<ClockObj*>(x)->pending.store(true);
}

void* qelem_new(void* obj, method fn) {
  return newClock(obj, fn, Kind::Qelem);
}

void qelem_set(t_qelem* q) {
  if (q) reinterpret_cast<ClockObj*>(q)->pending.store(true);
}

void qelem_free(t_qelem* q) {
  if (q) clockFree(reinterpret_cast<ClockObj*>(q));
}

void* defer_low(void* ob, method fn, t_symbol* sym, short argc, t_atom* argv) {
  if (!fn) return nullptr;
  Deferred d{ob, fn, sym, {}};
  if (argv && argc > 0) d.atoms.assign(argv, argv + argc);
  std::lock_guard<std::mutex> guard(gDeferLock);
  gDeferred.push_back(std::move(d));
  return nullptr;
}

short systhread_ismainthread(void) {
  const long mode = gMainThreadOverride.load();
  if (mode >= 0) return mode ? 1 : 0;
  return mainThread().load() == std::this_thread::get_id() ? 1 : 0;
}

// ---- control ----------------------------------------------------------------------------

long maxhost_clock_fire(void) {
  return fireDue(Kind::Clock);
}

long maxhost_clock_pending(void) {
  return countDue(Kind::Clock);
}

long maxhost_qelem_run(void) {
  return fireDue(Kind::Qelem);
}

long maxhost_qelem_pending(void) {
  return countDue(Kind::Qelem);
}

long maxhost_defer_run(void) {
  // Only what was queued before the call: a function that defers again runs at the next pump.
  std::deque<Deferred> due;
  {
    std::lock_guard<std::mutex> guard(gDeferLock);
    due.swap(gDeferred);
  }
  for (Deferred& d : due) {
    using Fn = void (*)(void*, t_symbol*, short, t_atom*);
    guarded(static_cast<t_object*>(d.object), "deferred function", [&] {
      callAs<Fn>(d.fn)(d.object, d.selector, static_cast<short>(d.atoms.size()),
                       d.atoms.empty() ? nullptr : d.atoms.data());
    });
  }
  return static_cast<long>(due.size());
}

long maxhost_defer_pending(void) {
  std::lock_guard<std::mutex> guard(gDeferLock);
  return static_cast<long>(gDeferred.size());
}

long maxhost_main_pump(void) {
  return maxhost_clock_fire() + maxhost_qelem_run() + maxhost_defer_run();
}

void maxhost_seed_new_objects(long on, t_atom_long seed) {
  state().seed.store(seed);
  state().seeding.store(on != 0);
}

void maxhost_set_main_thread(void) {
  mainThread().store(std::this_thread::get_id());
}

void maxhost_set_main_thread_override(long mode) {
  gMainThreadOverride.store(mode < 0 ? -1 : mode);
}

} // extern "C"
