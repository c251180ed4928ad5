// The stand-in host's messages to objects: untyped calls with C arguments, and typed messages
// dispatched by the argument types a method was registered with.
#include "HostState.hpp"

namespace maxhost {

namespace {

t_max_err callTyped(t_object* x, const MethodRec& m, t_symbol* s, long ac, t_atom* av) {
  const std::vector<short>& t = m.types;
  bool handled = true;
  guarded(x, s->s_name, [&] {
    if (t.empty()) {
      callAs<void (*)(t_object*)>(m.fn)(x);
    } else if (t.size() == 1 && t[0] == A_GIMME) {
      callAs<void (*)(t_object*, t_symbol*, long, t_atom*)>(m.fn)(x, s, ac, av);
    } else if (t.size() == 1 && t[0] == A_LONG) {
      callAs<void (*)(t_object*, t_atom_long)>(m.fn)(x, ac > 0 ? atom_getlong(av) : 0);
    } else if (t.size() == 1 && t[0] == A_FLOAT) {
      callAs<void (*)(t_object*, double)>(m.fn)(x, ac > 0 ? atom_getfloat(av) : 0.0);
    } else if (t.size() == 1 && t[0] == A_SYM) {
      callAs<void (*)(t_object*, t_symbol*)>(m.fn)(x, ac > 0 ? atom_getsym(av) : gensym(""));
    } else {
      // Two or more codes, such as A_LONG with A_FLOAT, end here without any call; the flag
      // carries that out of the lambda so that the error is reported after the guarded call.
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

// What happens depends on the kind of the receiver's record. A null or unrecorded receiver, or a
// selector that its kind does not take, gives null.
void* object_method_imp(void* x, void* sym, void* p1, void* p2, void* p3, void* p4, void* p5,
                        void* p6, void* p7, void* p8) {
  auto* s = static_cast<t_symbol*>(sym);
  if (!x || !s) return nullptr;
  Kind kind;
  t_class* c = nullptr;
  if (!recordOf(x, kind, c)) return nullptr;
  void* result = nullptr;
  if (kind == Kind::Chain && s == gensym("dsp_add64")) {
    // The third argument is an integer travelling in a pointer parameter, so it is turned back
    // through t_ptr_int before being narrowed to long.
    chainAdd(static_cast<ChainObj*>(x), static_cast<t_object*>(p1),
             reinterpret_cast<t_perfroutine64>(p2),
             static_cast<long>(reinterpret_cast<t_ptr_int>(p3)), p4);
  } else if (kind == Kind::Buffer) {
    result = bufferMethod(static_cast<BufferObj*>(x), s);
  } else if (kind == Kind::Attribute && s == gensym("gettype")) {
    result = static_cast<AttrRec*>(x)->type;
  } else if (kind == Kind::Plugin) {
    const MethodRec* m = findMethod(c, s);
    // Only methods registered as a lone A_CANT take raw pointers here; one registered with typed
    // arguments expects another signature, so it is not called and the result stays null.
    if (m && m->types.size() == 1 && m->types[0] == A_CANT) {
      using Untyped = void* (*)(void*, void*, void*, void*, void*, void*, void*, void*, void*);
      guarded(static_cast<t_object*>(x), s->s_name,
              [&] { result = callAs<Untyped>(m->fn)(x, p1, p2, p3, p4, p5, p6, p7, p8); });
    }
  }
  return result;
}

t_max_err object_method_typed(void* x, t_symbol* s, long ac, t_atom* av, t_atom*) {
  if (!x || !s) return MAX_ERR_INVALID_PTR;
  Kind kind;
  t_class* c = nullptr;
  if (!recordOf(x, kind, c)) return MAX_ERR_INVALID_PTR;
  if (ac < 0 || (ac > 0 && !av)) return MAX_ERR_GENERIC;
  if (kind == Kind::Buffer) return bufferTyped(static_cast<BufferObj*>(x), s, ac, av);
  if (kind != Kind::Plugin) return MAX_ERR_GENERIC;
  auto* object = static_cast<t_object*>(x);
  // The method or setter works on a copy, so writing to its atoms leaves the caller's unchanged.
  // The check on ac and av above keeps this range valid.
  std::vector<t_atom> atoms(av, av + ac);
  // Methods are searched before attributes, so a method hides an attribute of the same name.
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
