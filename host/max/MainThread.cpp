/*
 * Lets a queued call find out whether its object still lives, through a locked table from live
 * addresses to generation numbers.
 */
#include "host/max/MainThread.hpp"

#include <mutex>
#include <unordered_map>

namespace vesk::max::impl {

namespace {

std::mutex gLock;
std::unordered_map<const t_object*, std::uint64_t> gLive;
std::uint64_t gLastGeneration = 0;

} // namespace

std::uint64_t addLiveObject(const t_object* x) {
  std::lock_guard<std::mutex> lock(gLock);
  return gLive[x] = ++gLastGeneration;
}

void removeLiveObject(const t_object* x) {
  std::lock_guard<std::mutex> lock(gLock);
  gLive.erase(x);
}

void deferToMainThread(t_object* x, std::uint64_t generation, method fn, t_symbol* s) {
  t_atom tag;
  atom_setlong(&tag, static_cast<t_atom_long>(generation));
  defer_low(x, fn, s, 1, &tag);
}

bool isLiveObject(const t_object* x, short ac, const t_atom* av) {
  if (ac != 1 || !av || av->a_type != A_LONG) return false;
  std::lock_guard<std::mutex> lock(gLock);
  // x is just a key here and isn't dereferenced, so it may already be freed.
  const auto it = gLive.find(x);
  // If object 7 is freed and its address reused by object 8, a call tagged 7 is refused.
  return it != gLive.end() && it->second == static_cast<std::uint64_t>(av->a_w.w_long);
}

} // namespace vesk::max::impl
