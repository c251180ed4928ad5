// The stand-in host's objects: allocation, and freeing of whatever kind of object it made.
#include "HostState.hpp"

#include <cstdlib>

using namespace maxhost;

extern "C" {

// Plug-in objects start here as zeroed memory of the class's size, get their class pointer and are
// then recorded. object_free uses the record to pick the release that fits the kind, and refuses a
// pointer that has none.
void* object_alloc(t_class* c) {
  if (!c) return nullptr;
  void* x = std::calloc(1, static_cast<size_t>(c->size));
  if (!x) return nullptr;
  static_cast<t_object*>(x)->o_class = c;
  addRecord(x, Kind::Plugin, c);
  return x;
}

t_max_err object_free(void* x) {
  if (!x) return MAX_ERR_NONE;
  Kind kind;
  t_class* c = nullptr;
  if (!recordOf(x, kind, c)) return MAX_ERR_INVALID_PTR;
  auto* object = static_cast<t_object*>(x);
  switch (kind) {
  case Kind::Plugin: {
    // The class's own destroy runs first, while the record, the outlets and the memory still
    // exist.
    if (c && c->destroy)
      guarded(object, "object destruction",
              [&] { reinterpret_cast<void (*)(t_object*)>(c->destroy)(object); });
    std::vector<Outlet*> outlets;
    {
      // Outlets are moved out before erase destroys the record holding them, and deleted once the
      // lock is released.
      std::lock_guard<std::mutex> guard(state().lock);
      outlets = std::move(state().records[x].outlets);
      state().records.erase(x);
      // A chain still running must not call into the freed object.
      dropRoutines(object);
    }
    for (Outlet* o : outlets)
      delete o;
    // Matches the calloc in object_alloc; delete would be wrong here.
    std::free(x);
    break;
  }
  case Kind::Attribute:
    return attrFree(static_cast<AttrRec*>(x));
  case Kind::Clock:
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

void freeobject(t_object* x) {
  object_free(x);
}

} // extern "C"
