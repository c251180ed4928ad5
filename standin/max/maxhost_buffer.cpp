// The stand-in host's buffer~ objects, their named registry and buffer references.
#include "HostState.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <thread>

namespace maxhost {

namespace {

// Upper bounds that keep a bad message from asking for absurd storage.
constexpr t_atom_long kMaxChannels = 1024;
constexpr t_atom_long kMaxSamples = t_atom_long{1} << 31;

NameSlot* slotFor(t_symbol* name) { // caller holds state().lock
  NameSlot*& slot = state().slots[name];
  if (!slot) {
    slot = new NameSlot;
    slot->name = name;
  }
  return slot;
}

BufferObj* asBuffer(t_buffer_obj* b) {
  return reinterpret_cast<BufferObj*>(b);
}

void freeStorage(BufferObj* b) {
  if (!b->storageFreed.exchange(true)) std::vector<float>().swap(b->samples);
}

// A holder going out; the last one out of a freed buffer releases its storage.
void leave(BufferObj* b) {
  long held = b->locks.load();
  while (held > 0 && !b->locks.compare_exchange_weak(held, held - 1)) {
  }
  if (held == 1 && b->dead.load()) freeStorage(b);
}

// Becomes a holder of the storage, unless a writer is at work or there is no storage.
float* enter(BufferObj* b) {
  b->locks.fetch_add(1);
  if (b->writer.load() || b->samples.empty()) {
    leave(b);
    return nullptr;
  }
  return b->samples.data();
}

// Becomes the only writer: no holder and no other writer. Fails rather than waits.
bool beginWrite(BufferObj* b) {
  if (b->dead.load() || b->writer.exchange(true)) return false;
  if (b->locks.load() != 0) {
    b->writer.store(false);
    return false;
  }
  return true;
}

t_max_err resize(BufferObj* b, t_atom_long frames, t_atom_long channels) {
  if (frames < 0 || channels < 1 || channels > kMaxChannels || frames > kMaxSamples / channels)
    return MAX_ERR_GENERIC;
  // Storage is re-allocated on the main thread only, as in the real host.
  if (!systhread_ismainthread()) return MAX_ERR_GENERIC;
  if (!beginWrite(b)) return MAX_ERR_GENERIC;
  t_max_err err = MAX_ERR_NONE;
  try {
    std::vector<float> fresh(static_cast<size_t>(frames * channels), 0.0f);
    const t_atom_long oldFrames = b->frames.load();
    const t_atom_long oldChannels = b->channels.load();
    for (t_atom_long f = 0; f < std::min(frames, oldFrames); ++f)
      for (t_atom_long c = 0; c < std::min(channels, oldChannels); ++c)
        fresh[static_cast<size_t>(f * channels + c)] =
            b->samples[static_cast<size_t>(f * oldChannels + c)];
    b->samples.swap(fresh);
    b->frames.store(frames);
    b->channels.store(channels);
  } catch (const std::bad_alloc&) {
    err = MAX_ERR_GENERIC;
  }
  b->writer.store(false);
  return err;
}

// What the reference makes of a notification its owner passes on: the name's registration
// tells that a buffer~ took or left the name; anything else counts only when it comes from
// the reference's own buffer~. Notifications about other names are no concern of it.
void refNotify(RefObj* r, t_symbol* msg, void* sender, void* data) {
  if (sender == r->slot) {
    BufferObj* buffer = static_cast<BufferObj*>(data);
    if (msg == gensym("globalsymbol_binding")) {
      r->bound.store(buffer);
    } else if (msg == gensym("globalsymbol_unbinding")) {
      if (!r->bound.compare_exchange_strong(buffer, nullptr)) return;
    } else {
      return;
    }
  } else if (!sender || sender != static_cast<void*>(r->bound.load())) {
    return;
  }
  r->slot->notifies.fetch_add(1);
}

// Sends a notification to the owner of every reference to the slot's name, once per owner,
// through its "notify" method, as the real host does. A reference without an owner (held by a
// host program itself) is told directly. Returns the number of owners notified.
long notifyReferences(NameSlot* slot, t_symbol* msg, void* sender, void* data) {
  std::vector<std::pair<t_object*, method>> owners;
  {
    std::lock_guard<std::mutex> guard(state().lock);
    for (auto& [ptr, record] : state().records) {
      if (record.kind != Kind::BufferRef) continue;
      auto* r = static_cast<RefObj*>(const_cast<void*>(ptr));
      if (r->slot != slot) continue;
      if (!r->owner) {
        refNotify(r, msg, sender, data);
        continue;
      }
      if (std::any_of(owners.begin(), owners.end(),
                      [&](const auto& o) { return o.first == r->owner; }))
        continue;
      Record* owner = findRecord(r->owner);
      if (!owner || owner->kind != Kind::Plugin) continue;
      if (const MethodRec* m = findMethod(owner->cls, gensym("notify")))
        owners.emplace_back(r->owner, m->fn);
    }
  }
  for (auto& entry : owners) {
    // Named, not bound: a lambda cannot capture structured bindings in every compiler.
    t_object* owner = entry.first;
    auto fn = entry.second;
    guarded(owner, "notify", [&] {
      callAs<t_max_err (*)(t_object*, t_symbol*, t_symbol*, void*, void*)>(fn)(owner, slot->name,
                                                                               msg, sender, data);
    });
  }
  return static_cast<long>(owners.size());
}

} // namespace

void bufferFree(BufferObj* b) {
  {
    std::lock_guard<std::mutex> guard(state().lock);
    if (!findRecord(b)) return;
    state().records.erase(b);
    if (b->slot->current.load() == b) b->slot->current.store(nullptr);
  }
  // The references hear that it goes before it is gone.
  notifyReferences(b->slot, gensym("globalsymbol_unbinding"), b->slot, b);
  b->dead.store(true);
  // A re-allocation in progress on another thread finishes quickly; then no writer comes back.
  while (b->writer.exchange(true))
    std::this_thread::yield();
  b->frames.store(0);
  b->channels.store(0);
  if (b->locks.load() == 0) freeStorage(b);
}

void refFree(RefObj* r) {
  {
    std::lock_guard<std::mutex> guard(state().lock);
    if (!findRecord(r)) return;
    state().records.erase(r);
  }
  r->slot->refs.fetch_sub(1);
  delete r;
}

void* bufferMethod(BufferObj* b, t_symbol* s) {
  if (s == gensym("getname")) return b->slot->name;
  if (s == gensym("dirty")) buffer_setdirty(&b->header);
  return nullptr;
}

t_max_err bufferTyped(BufferObj* b, t_symbol* s, long ac, const t_atom* av) {
  if (s == gensym("sizeinsamps")) {
    if (ac < 1) return MAX_ERR_GENERIC;
    const t_atom_long channels =
        ac >= 2 ? atom_getlong(av + 1) : std::max<t_atom_long>(b->channels.load(), 1);
    return resize(b, atom_getlong(av), channels);
  }
  if (s == gensym("sr")) {
    if (ac < 1) return MAX_ERR_GENERIC;
    const double rate = atom_getfloat(av);
    if (!std::isfinite(rate) || rate <= 0.0) return MAX_ERR_GENERIC;
    b->sampleRate.store(rate);
    return MAX_ERR_NONE;
  }
  if (s == gensym("dirty")) {
    b->dirty.fetch_add(1);
    return MAX_ERR_NONE;
  }
  return MAX_ERR_GENERIC;
}

} // namespace maxhost

using namespace maxhost;

extern "C" {

t_buffer_ref* buffer_ref_new(t_object* self, t_symbol* name) {
  auto* r = new RefObj;
  r->owner = self;
  {
    std::lock_guard<std::mutex> guard(state().lock);
    r->slot = slotFor(name ? name : gensym(""));
    state().records[r].kind = Kind::BufferRef;
  }
  r->slot->refs.fetch_add(1);
  r->bound.store(r->slot->current.load());
  return reinterpret_cast<t_buffer_ref*>(&r->header);
}

t_buffer_obj* buffer_ref_getobject(t_buffer_ref* x) {
  if (!x) return nullptr;
  auto* r = reinterpret_cast<RefObj*>(x);
  BufferObj* b = r->bound.load();
  // A buffer is marked dead only after its references were told; one still bound to it
  // belongs to an owner that did not pass the notification on. The real host would hand out
  // a freed object here.
  if (b && b->dead.load() && r->bound.load() == b) {
    hostFault(r->owner, "buffer reference to \"" + std::string(r->slot->name->s_name) +
                            "\" used after its buffer~ was freed: its owner's notify method did "
                            "not pass the notification on to buffer_ref_notify");
    return nullptr;
  }
  b = r->bound.load();
  return b ? &b->header : nullptr;
}

t_atom_long buffer_ref_exists(t_buffer_ref* x) {
  return buffer_ref_getobject(x) ? 1 : 0;
}

t_max_err buffer_ref_notify(t_buffer_ref* x, t_symbol*, t_symbol* msg, void* sender, void* data) {
  if (!x) return MAX_ERR_INVALID_PTR;
  refNotify(reinterpret_cast<RefObj*>(x), msg, sender, data);
  return MAX_ERR_NONE;
}

float* buffer_locksamples(t_buffer_obj* b) {
  return b ? enter(asBuffer(b)) : nullptr;
}

void buffer_unlocksamples(t_buffer_obj* b) {
  if (b) leave(asBuffer(b));
}

t_atom_long buffer_getframecount(t_buffer_obj* b) {
  return b ? asBuffer(b)->frames.load() : 0;
}

t_atom_long buffer_getchannelcount(t_buffer_obj* b) {
  return b ? asBuffer(b)->channels.load() : 0;
}

t_atom_float buffer_getsamplerate(t_buffer_obj* b) {
  return b ? asBuffer(b)->sampleRate.load() : 0.0;
}

t_max_err buffer_setdirty(t_buffer_obj* b) {
  if (!b) return MAX_ERR_INVALID_PTR;
  asBuffer(b)->dirty.fetch_add(1);
  return MAX_ERR_NONE;
}

// ---- control ----------------------------------------------------------------------------

t_buffer_obj* maxhost_buffer_new(const char* name, long frames, long channels, double samplerate,
                                 const float* samples) {
  if (!name || frames < 0 || channels < 1 || channels > kMaxChannels ||
      frames > kMaxSamples / channels || !std::isfinite(samplerate) || samplerate <= 0.0)
    return nullptr;
  auto* b = new BufferObj;
  const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(channels);
  if (samples)
    b->samples.assign(samples, samples + count);
  else
    b->samples.assign(count, 0.0f);
  b->frames.store(frames);
  b->channels.store(channels);
  b->sampleRate.store(samplerate);
  BufferObj* old = nullptr;
  {
    std::lock_guard<std::mutex> guard(state().lock);
    b->slot = slotFor(gensym(name));
    state().records[b].kind = Kind::Buffer;
    state().buffers.push_back(b);
    old = b->slot->current.exchange(b);
  }
  notifyReferences(b->slot, gensym("globalsymbol_binding"), b->slot, b);
  if (old) bufferFree(old);
  return &b->header;
}

t_buffer_obj* maxhost_buffer_find(const char* name) {
  NameSlot* slot = nullptr;
  {
    std::lock_guard<std::mutex> guard(state().lock);
    auto it = state().slots.find(gensym(name));
    if (it == state().slots.end()) return nullptr;
    slot = it->second;
  }
  BufferObj* b = slot->current.load();
  return b ? &b->header : nullptr;
}

const char* maxhost_buffer_name(t_buffer_obj* b) {
  return b ? asBuffer(b)->slot->name->s_name : "";
}

long maxhost_buffer_read(t_buffer_obj* b, float* out, long maxcount) {
  if (!b || !out || maxcount <= 0) return 0;
  BufferObj* buffer = asBuffer(b);
  const float* data = enter(buffer);
  if (!data) return 0;
  const long n = std::min<long>(maxcount, static_cast<long>(buffer->samples.size()));
  std::copy(data, data + n, out);
  leave(buffer);
  return n;
}

long maxhost_buffer_write(t_buffer_obj* b, const float* in, long count) {
  if (!b || !in || count <= 0) return 0;
  BufferObj* buffer = asBuffer(b);
  float* data = enter(buffer);
  if (!data) return 0;
  const long n = std::min<long>(count, static_cast<long>(buffer->samples.size()));
  std::copy(in, in + n, data);
  leave(buffer);
  return n;
}

long maxhost_buffer_lock_count(t_buffer_obj* b) {
  return b ? asBuffer(b)->locks.load() : 0;
}

long maxhost_buffer_dirty_count(t_buffer_obj* b) {
  return b ? asBuffer(b)->dirty.load() : 0;
}

void maxhost_buffer_clear_dirty(t_buffer_obj* b) {
  if (b) asBuffer(b)->dirty.store(0);
}

long maxhost_buffer_notify(t_buffer_obj* b, const char* msg) {
  if (!b) return 0;
  BufferObj* buffer = asBuffer(b);
  return notifyReferences(buffer->slot, gensym(msg), &buffer->header, nullptr);
}

long maxhost_buffer_ref_count(const char* name) {
  std::lock_guard<std::mutex> guard(state().lock);
  auto it = state().slots.find(gensym(name));
  return it == state().slots.end() ? 0 : it->second->refs.load();
}

long maxhost_buffer_ref_notify_count(const char* name) {
  std::lock_guard<std::mutex> guard(state().lock);
  auto it = state().slots.find(gensym(name));
  return it == state().slots.end() ? 0 : it->second->notifies.load();
}

} // extern "C"
