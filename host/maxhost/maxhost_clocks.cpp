// The stand-in host's clocks, which fire when a test says so, and its main thread.
#include "HostState.hpp"

#include <thread>

namespace maxhost {

namespace {

std::atomic<std::thread::id>& mainThread() {
  static std::atomic<std::thread::id> id{std::this_thread::get_id()};
  return id;
}
std::atomic<long> gMainThreadOverride{-1};

// Takes the main thread to be the one that loads the library.
[[maybe_unused]] const bool gMainThreadSet = (mainThread().store(std::this_thread::get_id()), true);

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
  if (!fn) return nullptr;
  auto* c = new ClockObj;
  c->owner = obj;
  c->fn = fn;
  addRecord(c, Kind::Clock);
  return &c->header;
}

void clock_delay(t_clock* x, long) {
  if (x) reinterpret_cast<ClockObj*>(x)->pending.store(true);
}

long systhread_ismainthread(void) {
  const long mode = gMainThreadOverride.load();
  if (mode >= 0) return mode ? 1 : 0;
  return mainThread().load() == std::this_thread::get_id() ? 1 : 0;
}

// ---- control ----------------------------------------------------------------------------

long maxhost_clock_fire(void) {
  std::vector<ClockObj*> due;
  {
    std::lock_guard<std::mutex> guard(state().lock);
    for (auto& [ptr, record] : state().records) {
      if (record.kind != Kind::Clock) continue;
      auto* c = static_cast<ClockObj*>(const_cast<void*>(ptr));
      if (c->pending.exchange(false)) due.push_back(c);
    }
  }
  long fired = 0;
  for (ClockObj* c : due) {
    {
      // A routine fired earlier in this round may have freed this clock.
      std::lock_guard<std::mutex> guard(state().lock);
      if (!findRecord(c)) continue;
    }
    guarded(static_cast<t_object*>(c->owner), "clock routine",
            [&] { reinterpret_cast<void (*)(void*)>(c->fn)(c->owner); });
    ++fired;
  }
  return fired;
}

long maxhost_clock_pending(void) {
  std::lock_guard<std::mutex> guard(state().lock);
  long n = 0;
  for (auto& [ptr, record] : state().records)
    if (record.kind == Kind::Clock && static_cast<const ClockObj*>(ptr)->pending.load()) ++n;
  return n;
}

void maxhost_set_main_thread(void) {
  mainThread().store(std::this_thread::get_id());
}

void maxhost_set_main_thread_override(long mode) {
  gMainThreadOverride.store(mode < 0 ? -1 : mode);
}

} // extern "C"
