// The stand-in Pd's classes, objects and messages.
#include "HostState.hpp"
#include "PdHost.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace pdhost {

namespace {

// Pd's thread is the one that loads the stand-in.
const std::thread::id gPdThread = std::this_thread::get_id();

// The argument types after `first`, up to A_NULL; they travel as ints.
std::vector<t_atomtype> argumentTypes(t_atomtype first, va_list rest) {
  std::vector<t_atomtype> types;
  for (int t = first; t != A_NULL; t = va_arg(rest, int))
    types.push_back(static_cast<t_atomtype>(t));
  return types;
}

// A message's selector and the atoms it carries, by Pd's rules.
t_symbol* selectorOf(int& argc, t_atom*& argv) {
  if (argc == 0) return &s_bang;
  if (argv[0].a_type == A_SYMBOL) {
    --argc;
    return (argv++)->a_w.w_symbol;
  }
  return argc == 1 && argv[0].a_type == A_FLOAT ? &s_float : &s_list;
}

} // namespace

State& state() {
  static State s;
  return s;
}

void fault(const std::string& message) {
  const auto& lines = state().transcript;
  for (std::size_t i = lines.size() > 20 ? lines.size() - 20 : 0; i < lines.size(); ++i)
    std::fprintf(stderr, "pdhost transcript: %s\n", lines[i].c_str());
  std::fprintf(stderr, "pdhost: %s\n", message.c_str());
  std::abort();
}

void record(std::string line) {
  static const bool echo = std::getenv("PDHOST_ECHO") != nullptr;
  if (echo) std::fprintf(stderr, "%s\n", line.c_str());
  state().transcript.push_back(std::move(line));
}

const std::vector<std::string>& transcript() {
  return state().transcript;
}

void onPdThread(const char* function) {
  if (std::this_thread::get_id() != gPdThread)
    fault(std::string(function) + " called from a thread other than Pd's");
}

ObjectRecord* findObject(const void* x) {
  auto found = state().objects.find(static_cast<t_pd*>(const_cast<void*>(x)));
  return found == state().objects.end() ? nullptr : &found->second;
}

t_pd* create(const char* className, int argc, t_atom* argv) {
  auto found = state().classes.find(className);
  if (found == state().classes.end() || !found->second->newMethod) return nullptr;
  // Through void (*)(), the type every function pointer converts to and from unremarked.
  const auto newMethod = reinterpret_cast<void* (*)(t_symbol*, int, t_atom*)>(
      reinterpret_cast<void (*)()>(found->second->newMethod));
  auto* x = static_cast<t_pd*>(newMethod(gensym(className), argc, argv));
  if (!x) {
    record(std::string("error: couldn't create ") + className);
  } else {
    if (!findObject(x)) fault(std::string(className) + ": the creator returned no object of Pd's");
    if (state().dspOn) rebuildChain();
  }
  return x;
}

void send(t_pd* x, int argc, t_atom* argv) {
  const ObjectRecord* object = findObject(x);
  if (!object) fault("a message to an object that does not exist");
  t_symbol* s = selectorOf(argc, argv);
  const t_class* c = object->pdClass;
  if (const t_class::Method* m = c->find(s)) {
    if (m->type == A_CANT)
      record("error: " + c->name + ": no method for '" + s->s_name + "' as a message");
    else
      reinterpret_cast<void (*)(t_pd*, t_symbol*, int, t_atom*)>(m->fn)(x, s, argc, argv);
  } else if (c->anything) {
    reinterpret_cast<void (*)(t_pd*, t_symbol*, int, t_atom*)>(c->anything)(x, s, argc, argv);
  } else {
    record("error: " + c->name + ": no method for '" + s->s_name + "'");
  }
}

} // namespace pdhost

using namespace pdhost;

// m_pd.h ends the fixed parameters of its variadic functions with an enum, which travels as an
// int: va_start after it is well defined here.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

extern "C" {

t_class* class_new(t_symbol* name, t_newmethod newmethod, t_method freemethod, size_t size,
                   int flags, t_atomtype arg1, ...) {
  onPdThread("class_new");
  va_list rest;
  va_start(rest, arg1);
  const std::vector<t_atomtype> types = argumentTypes(arg1, rest);
  va_end(rest);
  if (types != std::vector<t_atomtype>{A_GIMME})
    fault(std::string(name->s_name) + ": creators other than A_GIMME are not handled");
  if ((flags & CLASS_TYPEMASK) != CLASS_DEFAULT && (flags & CLASS_TYPEMASK) != CLASS_PATCHABLE)
    fault(std::string(name->s_name) + ": only patchable classes are handled");
  auto made = std::make_unique<t_class>();
  made->name = name->s_name;
  made->newMethod = newmethod;
  made->freeMethod = freemethod;
  made->size = size;
  t_class* c = made.get();
  state().classes[made->name] = std::move(made);
  return c;
}

void class_addmethod(t_class* c, t_method fn, t_symbol* sel, t_atomtype arg1, ...) {
  onPdThread("class_addmethod");
  va_list rest;
  va_start(rest, arg1);
  const std::vector<t_atomtype> types = argumentTypes(arg1, rest);
  va_end(rest);
  if (types.size() != 1 || (types[0] != A_GIMME && types[0] != A_CANT))
    fault(c->name + ": method '" + sel->s_name + "': only A_GIMME and A_CANT are handled");
  if (c->find(sel)) fault(c->name + ": method '" + sel->s_name + "' added twice");
  c->methods.push_back({sel, fn, types[0]});
}

// A method Pd itself calls (A_CANT), by selector: how a host reaches one such as "dsp".
t_gotfn zgetfn(const t_pd* x, t_symbol* s) {
  onPdThread("zgetfn");
  const ObjectRecord* object = findObject(x);
  if (!object) fault("zgetfn on an object that does not exist");
  const t_class::Method* m = object->pdClass->find(s);
  return m ? reinterpret_cast<t_gotfn>(m->fn) : nullptr;
}

// In parentheses: m_pd.h makes the name a macro that casts the method.
void(class_addanything)(t_class* c, t_method fn) {
  onPdThread("class_addanything");
  c->anything = fn;
}

t_pd* pd_new(t_class* cls) {
  onPdThread("pd_new");
  // Pd hands out the object zeroed, its class in the first word.
  auto* x = static_cast<t_pd*>(std::calloc(1, cls->size));
  if (!x) return nullptr;
  *x = cls;
  state().objects[x] = ObjectRecord{cls, ++state().objectsMade, {}};
  return x;
}

void pd_free(t_pd* x) {
  onPdThread("pd_free");
  const ObjectRecord* object = findObject(x);
  if (!object) fault("pd_free of an object that does not exist");
  if (object->pdClass->freeMethod)
    reinterpret_cast<void (*)(t_pd*)>(object->pdClass->freeMethod)(x);
  state().objects.erase(x);
  std::free(x);
  if (state().dspOn) rebuildChain();
}

} // extern "C"
