// The stand-in host's state and its records of the objects it made or allocated.
#include "HostState.hpp"

namespace maxhost {

// The state lives for the whole process: plug-ins may hold host objects in their own static
// storage, which outlives any ordering of static destructors.
State& state() {
  static State* s = new State;
  return *s;
}

Record* findRecord(const void* x) {
  auto it = state().records.find(x);
  return it == state().records.end() ? nullptr : &it->second;
}

Kind* findKind(const void* x) {
  Record* r = findRecord(x);
  return r ? &r->kind : nullptr;
}

void addRecord(const void* x, Kind kind, t_class* cls) {
  std::lock_guard<std::mutex> guard(state().lock);
  Record& r = state().records[x];
  r.kind = kind;
  r.cls = cls;
}

bool recordOf(const void* x, Kind& kind, t_class*& cls) {
  std::lock_guard<std::mutex> guard(state().lock);
  Record* r = findRecord(x);
  if (!r) return false;
  kind = r->kind;
  cls = r->cls;
  return true;
}

t_class* classOf(const void* x) {
  std::lock_guard<std::mutex> guard(state().lock);
  Record* r = findRecord(x);
  return r && r->kind == Kind::Plugin ? r->cls : nullptr;
}

} // namespace maxhost
