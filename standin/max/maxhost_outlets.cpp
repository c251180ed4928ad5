// The stand-in host's outlets, which record what is sent out of them, and the objects a
// plug-in stores with the host (its dumpout outlet among them).
#include "HostState.hpp"

using namespace maxhost;

extern "C" {

void* outlet_new(void* x, const char* type) {
  if (!x) return nullptr;
  std::lock_guard<std::mutex> guard(state().lock);
  Record* r = findRecord(x);
  if (!r || r->kind != Kind::Plugin) return nullptr;
  auto* o = new Outlet{static_cast<t_object*>(x), type ? type : "", {}};
  // Each new outlet goes in front, so index 0 is the leftmost and the last one created: creating
  // A, then B, gives B, A. The record owns them until object_free deletes them.
  r->outlets.insert(r->outlets.begin(), o);
  return o;
}

void* floatout(void* x) {
  return outlet_new(x, "float");
}
void* listout(void* x) {
  return outlet_new(x, "list");
}

void* outlet_list(t_outlet* o, t_symbol* s, short ac, t_atom* av) {
  if (!o) return nullptr;
  Message m{s ? s : gensym("list"), {}};
  // The atoms are copied, so the caller may reuse its array once this returns.
  if (av && ac > 0) m.atoms.assign(av, av + ac);
  std::lock_guard<std::mutex> guard(state().lock);
  static_cast<Outlet*>(o)->messages.push_back(std::move(m));
  return nullptr;
}

t_max_err object_obex_store(void* x, t_symbol* key, t_object* val) {
  if (!x || !key) return MAX_ERR_INVALID_PTR;
  std::lock_guard<std::mutex> guard(state().lock);
  Record* r = findRecord(x);
  if (!r) return MAX_ERR_INVALID_PTR;
  // Storing under a key already present replaces the earlier pointer.
  r->obex[key] = val;
  return MAX_ERR_NONE;
}

void object_obex_dumpout(void* x, t_symbol* s, long ac, t_atom* av) {
  if (!x || !s) return;
  Outlet* o = nullptr;
  {
    std::lock_guard<std::mutex> guard(state().lock);
    Record* r = findRecord(x);
    if (!r) return;
    auto it = r->obex.find(gensym("dumpout"));
    if (it == r->obex.end()) return;
    // The map holds t_object pointers, but the value under "dumpout" must be an outlet from
    // outlet_new, since it is cast straight back to one.
    o = reinterpret_cast<Outlet*>(it->second);
  }
  // The block above has released the lock by now; outlet_list takes the same non-recursive mutex
  // and would deadlock otherwise.
  outlet_list(o, s, ac, av);
}

} // extern "C"
