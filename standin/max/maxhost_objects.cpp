// The stand-in host's objects: allocation, and freeing of whatever kind of object it made.
#include "HostState.hpp"

#include <cstdlib>
#include <vector>

namespace maxhost {

namespace {

// The signal objects whose destruction functions run on this thread, innermost last: until
// one has called z_dsp_free, freeing anything else is a fault (its perform routine may still
// run and use what is freed).
thread_local std::vector<const void*> tDestroying;

} // namespace

void dspFreed(const void* x) {
  std::erase(tDestroying, x);
}

} // namespace maxhost

using namespace maxhost;

extern "C" {

void* object_alloc(t_class* c) {
  if (!c) return nullptr;
  void* x = std::calloc(1, static_cast<size_t>(c->size));
  if (!x) return nullptr;
  addRecord(x, Kind::Plugin, c);
  return x;
}

t_max_err object_free(void* x) {
  if (!x) return MAX_ERR_NONE;
  Kind kind;
  t_class* c = nullptr;
  if (!recordOf(x, kind, c)) return MAX_ERR_INVALID_PTR;
  auto* object = static_cast<t_object*>(x);
  if (!tDestroying.empty())
    hostFault(static_cast<t_object*>(const_cast<void*>(tDestroying.back())),
              "object freed before z_dsp_free in a signal object's destruction function");
  switch (kind) {
  case Kind::Plugin: {
    bool signal = false;
    {
      std::lock_guard<std::mutex> guard(state().lock);
      signal = c && c->signal && state().records[x].dspSetUp;
    }
    if (signal) tDestroying.push_back(x);
    if (c && c->destroy)
      guarded(object, "object destruction",
              [&] { callAs<void (*)(t_object*)>(c->destroy)(object); });
    // Still listed: its destruction function never called z_dsp_free.
    if (signal && std::erase(tDestroying, x) > 0)
      hostFault(object, "signal object freed without z_dsp_free");
    std::vector<Outlet*> outlets;
    {
      std::lock_guard<std::mutex> guard(state().lock);
      outlets = std::move(state().records[x].outlets);
      state().records.erase(x);
      // A chain still running must not call into the freed object.
      dropRoutines(object);
    }
    for (Outlet* o : outlets)
      delete o;
    std::free(x);
    break;
  }
  case Kind::Attribute:
    return attrFree(static_cast<AttrRec*>(x));
  case Kind::Clock:
  case Kind::Qelem:
    clockFree(static_cast<ClockObj*>(x));
    break;
  case Kind::BufferRef:
    refFree(static_cast<RefObj*>(x));
    break;
  case Kind::Buffer:
    bufferFree(static_cast<BufferObj*>(x));
    break;
  case Kind::Chain:
    chainFree(static_cast<ChainObj*>(x));
    break;
  }
  return MAX_ERR_NONE;
}

void freeobject(void* x) {
  object_free(x);
}

} // extern "C"
