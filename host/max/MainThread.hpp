#pragma once

// Messages that must run on the host's main thread: a call deferred there from another thread
// runs only if its object still lives, since the object may be freed while the call waits.

#include "host/max/MaxApi.hpp"

#include <cstdint>

namespace vesk::max::impl {

// Records x as alive; returns a number that no later object at the same address gets.
std::uint64_t addLiveObject(const t_object* x);
void removeLiveObject(const t_object* x);

// Queues fn(x, s, 1, {generation}) for the main thread (defer_low).
void deferToMainThread(t_object* x, std::uint64_t generation, method fn, t_symbol* s);

// In a deferred function: true when x is still the object that deferred the call.
bool isLiveObject(const t_object* x, short ac, const t_atom* av);

} // namespace vesk::max::impl
