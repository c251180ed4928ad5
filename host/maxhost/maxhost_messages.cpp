// The stand-in host's messages to objects: untyped calls with C arguments, and typed messages
// dispatched by the argument types a method was registered with.
#include "HostState.hpp"

#include <cstdarg>

namespace maxhost {

namespace {

// Messages reach an object by two routes, and both look up its record first, then branch on its
// kind. For plug-in objects the type A_CANT divides them: object_method calls only methods
// registered with it, passing raw pointers, while object_method_typed refuses those and hands
// atoms to callTyped. There the registered types choose the signature the function pointer is cast
// to, and a missing argument becomes 0, 0.0 or the empty symbol. Plug-in methods run inside
// guarded, under the message's name.
t_max_err callTyped(t_object* x, const MethodRec& m, t_symbol* s, long ac, t_atom* av) {
  const std::vector<short>& t = m.types;
  bool handled = true;
  guarded(x, s->s_name, [&] {
    if (t.empty()) {
      reinterpret_cast<void (*)(t_object*)>(m.fn)(x);
    } else if (t.size() == 1 && t[0] == A_GIMME) {
      reinterpret_cast<void (*)(t_object*, t_symbol*, long, t_atom*)>(m.fn)(x, s, ac, av);
    } else if (t.size() == 1 && t[0] == A_LONG) {
      // Only the first atom is read: atoms 3 and 4 sent to an A_LONG method arrive as 3.
      reinterpret_cast<void (*)(t_object*, t_atom_long)>(m.fn)(x, ac > 0 ? atom_getlong(av) : 0);
    } else if (t.size() == 1 && t[0] == A_FLOAT) {
      reinterpret_cast<void (*)(t_object*, double)>(m.fn)(x, ac > 0 ? atom_getfloat(av) : 0.0);
    } else if (t.size() == 1 && t[0] == A_SYM) {
      reinterpret_cast<void (*)(t_object*, t_symbol*)>(m.fn)(x,
                                                             ac > 0 ? atom_getsym(av) : gensym(""));
    } else {
      // Other signatures, such as two A_LONG, are not called, since a cast to the wrong signature
      // is undefined behaviour. The flag carries this out of the lambda.
      handled = false;
    }
  });
  if (!handled) {
    object_error(x, "method \"%s\" cannot be sent as a typed message", s->s_name);
    return MAX_ERR_GENERIC;
  }
  return MAX_ERR_NONE;
}

} // namespace

} // namespace maxhost

using namespace maxhost;

extern "C" {

void* object_method(void* x, t_symbol* s, ...) {
  if (!x || !s) return nullptr;
  Kind kind;
  t_class* c = nullptr;
  if (!recordOf(x, kind, c)) return nullptr;
  va_list args;
  va_start(args, s);
  void* result = nullptr;
  // The arguments are read in the order the caller must pass them: target, routine, flags, user
  // pointer.
  if (kind == Kind::Chain && s == gensym("dsp_add64")) {
    auto* target = va_arg(args, t_object*);
    auto f = va_arg(args, t_perfroutine64);
    const long flags = va_arg(args, long);
    void* user = va_arg(args, void*);
    chainAdd(static_cast<ChainObj*>(x), target, f, flags, user);
  } else if (kind == Kind::Buffer) {
    result = bufferMethod(static_cast<BufferObj*>(x), s);
  } else if (kind == Kind::Plugin) {
    const MethodRec* m = findMethod(c, s);
    if (m && m->types.size() == 1 && m->types[0] == A_CANT) {
      void* a1 = va_arg(args, void*);
      void* a2 = va_arg(args, void*);
      void* a3 = va_arg(args, void*);
      void* a4 = va_arg(args, void*);
      guarded(static_cast<t_object*>(x), s->s_name, [&] {
        result = reinterpret_cast<void* (*)(void*, void*, void*, void*, void*)>(m->fn)(x, a1, a2,
                                                                                       a3, a4);
      });
    }
  }
  // The branches above set result rather than return, because va_start must be matched by va_end
  // in this function.
  va_end(args);
  return result;
}

t_max_err object_method_typed(void* x, t_symbol* s, long ac, t_atom* av, t_atom*) {
  if (!x || !s) return MAX_ERR_INVALID_PTR;
  Kind kind;
  t_class* c = nullptr;
  if (!recordOf(x, kind, c)) return MAX_ERR_INVALID_PTR;
  // A null av is accepted only with a count of 0; this must precede the copy below, which reads ac
  // atoms.
  if (ac < 0 || (ac > 0 && !av)) return MAX_ERR_GENERIC;
  if (kind == Kind::Buffer) return bufferTyped(static_cast<BufferObj*>(x), s, ac, av);
  if (kind != Kind::Plugin) return MAX_ERR_GENERIC;
  auto* object = static_cast<t_object*>(x);
  // The method gets a copy, so whatever it writes to its atoms leaves the caller's array
  // unchanged.
  std::vector<t_atom> atoms(av, av + ac);
  // Methods come before attributes: a name registered as both reaches the method.
  if (const MethodRec* m = findMethod(c, s)) {
    if (m->types.size() == 1 && m->types[0] == A_CANT) {
      object_error(object, "method \"%s\" is not a message", s->s_name);
      return MAX_ERR_GENERIC;
    }
    return callTyped(object, *m, s, ac, atoms.data());
  }
  if (AttrRec* a = findAttr(c, s)) return attrSet(object, a, ac, atoms.data());
  object_error(object, "doesn't understand \"%s\"", s->s_name);
  return MAX_ERR_GENERIC;
}

} // extern "C"
