// The stand-in host's signal side: signal inlets, and the chains that perform routines join.
#include "HostState.hpp"

#include <algorithm>
#include <cstring>

namespace maxhost {

void chainAdd(ChainObj* chain, t_object* x, t_perfroutine64 f, long flags, void* user) {
  // A null routine is ignored, so the list holds callable entries in the order they were added.
  if (f) chain->routines.push_back(Routine{x, f, flags, user});
}

void chainFree(ChainObj* chain) {
  {
    std::lock_guard<std::mutex> guard(state().lock);
    // The record shows whether the chain still exists, so freeing it a second time does nothing.
    if (!findRecord(chain)) return;
    state().records.erase(chain);
  }
  delete chain;
}

// Takes no lock itself: the caller must hold state().lock while the records are walked, as
// z_dsp_free does.
void dropRoutines(const t_object* x) {
  for (auto& [ptr, record] : state().records) {
    if (record.kind != Kind::Chain) continue;
    auto& routines = static_cast<ChainObj*>(const_cast<void*>(ptr))->routines;
    // Removes each routine the object added, and the others keep their order.
    routines.erase(std::remove_if(routines.begin(), routines.end(),
                                  [&](const Routine& r) { return r.object == x; }),
                   routines.end());
  }
}

} // namespace maxhost

using namespace maxhost;

extern "C" {

void z_dsp_setup(t_pxobject* x, long nsignals) {
  if (!x) return;
  x->z_in = 0;
  x->z_proxy = nullptr;
  x->z_disabled = 0;
  x->z_count = static_cast<short>(std::max(nsignals, 0L));
  x->z_misc = 0;
  std::lock_guard<std::mutex> guard(state().lock);
  // An object without a record still gets its fields set above, but no inlet count is recorded for
  // it.
  if (Record* r = findRecord(x)) {
    r->signalInlets = std::max(nsignals, 0L);
    r->dspSetUp = true;
  }
}

void z_dsp_free(t_pxobject* x) {
  if (!x) return;
  dspFreed(x);
  std::lock_guard<std::mutex> guard(state().lock);
  // Out of every chain: no perform routine of it runs from here on.
  dropRoutines(&x->z_ob);
}

void set_zero64(double* dst, long n) {
  // The sign is tested before the cast, since a negative count would turn into a huge size.
  if (dst && n > 0) std::memset(dst, 0, static_cast<size_t>(n) * sizeof(double));
}

void dsp_add64(t_object* chain, t_object* x, t_perfroutine64 f, long flags, void* userparam) {
  object_method(chain, gensym("dsp_add64"), x, f, flags, userparam);
}

} // extern "C"
