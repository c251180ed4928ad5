// The stand-in host's classes: how plug-ins make them, add methods and register them.
#include "HostState.hpp"

#include <cstdarg>

namespace maxhost {

namespace {

// Collects a type list that ends in 0. The caller has already read `first`, so a `first` of 0
// gives an empty list and takes nothing from `args`; A_GIMME followed by 0 gives one entry.
std::vector<short> readTypes(va_list args, int first) {
  std::vector<short> types;
  for (int t = first; t != 0; t = va_arg(args, int))
    types.push_back(static_cast<short>(t));
  return types;
}

} // namespace

const MethodRec* findMethod(t_class* c, t_symbol* name) {
  if (!c) return nullptr;
  for (const MethodRec& m : c->methods)
    if (m.name == name) return &m;
  return nullptr;
}

// `x` is set only if the constructor returns, and `ok` carries what guarded reported. A caller can
// thus tell a constructor that ran and returned null from a call that failed.
void* classCreate(t_class* c, t_symbol* name, long ac, t_atom* av, bool& ok) {
  void* x = nullptr;
  ok = guarded(nullptr, "object creation",
               [&] { x = callAs<void* (*)(t_symbol*, long, t_atom*)>(c->create)(name, ac, av); });
  return x;
}

} // namespace maxhost

using namespace maxhost;

extern "C" {

t_class* class_new(const char* name, const method mnew, const method mfree, long size, const method,
                   short type, ...) {
  if (!name || !mnew || size < static_cast<long>(sizeof(t_object))) return nullptr;
  va_list args;
  // The SDK's class_new has a short before its "...": the calling conventions of every target
  // here pass it as an int, where va_start looks for the arguments after it.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
  va_start(args, type);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
  std::vector<short> types = readTypes(args, type);
  va_end(args);
  // Only the list A_GIMME, 0 is accepted, because classCreate calls each constructor with a
  // symbol, a count and atoms.
  if (types.size() != 1 || types[0] != A_GIMME) return nullptr;
  auto* c = new maxclass;
  c->name = name;
  c->create = mnew;
  c->destroy = mfree;
  c->size = size;
  std::lock_guard<std::mutex> guard(state().lock);
  state().classes.push_back(c);
  return c;
}

t_max_err class_addmethod(t_class* c, const method m, const char* name, ...) {
  if (!c || !m || !name) return MAX_ERR_INVALID_PTR;
  va_list args;
  va_start(args, name);
  // `name` is the last named parameter, so even the first type comes from the variable part: a
  // method without types must still pass the closing 0.
  std::vector<short> types = readTypes(args, va_arg(args, int));
  va_end(args);
  t_symbol* s = gensym(name);
  // Adding a name again replaces function and types in place, so names stay unique and the method
  // keeps its index.
  for (MethodRec& existing : c->methods) {
    if (existing.name == s) {
      existing.fn = m;
      existing.types = std::move(types);
      return MAX_ERR_NONE;
    }
  }
  c->methods.push_back(MethodRec{s, m, std::move(types)});
  return MAX_ERR_NONE;
}

void class_dspinit(t_class* c) {
  if (c) c->signal = true;
}

t_max_err class_register(t_symbol* name_space, t_class* c) {
  if (!name_space || !c) return MAX_ERR_INVALID_PTR;
  std::lock_guard<std::mutex> guard(state().lock);
  auto& space = state().namespaces[name_space];
  t_symbol* name = gensym(c->name.c_str());
  // Registering the same class twice succeeds. A different class under a taken name is refused,
  // and the first one stays.
  if (space.count(name)) return space[name] == c ? MAX_ERR_NONE : MAX_ERR_GENERIC;
  space[name] = c;
  return MAX_ERR_NONE;
}

t_max_err class_dumpout_wrap(t_class* c) {
  if (!c) return MAX_ERR_INVALID_PTR;
  c->dumpoutWrapped = true;
  return MAX_ERR_NONE;
}

} // extern "C"
