// The test-control side of the stand-in host: what a patch and the host's machinery would do.
#include "HostState.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace maxhost {

namespace {

// The loader of plug-in files, the one place that differs by platform.
#ifdef _WIN32
constexpr const char* kPluginSuffix = ".mxe64";
// `why` is written only when loading fails; the same holds for the other platform's version.
void* openPlugin(const char* path, std::string& why) {
  HMODULE module = LoadLibraryA(path);
  if (!module) why = "cannot load plug-in (error " + std::to_string(GetLastError()) + ")";
  return reinterpret_cast<void*>(module);
}
void closePlugin(void* handle) {
  FreeLibrary(reinterpret_cast<HMODULE>(handle));
}
void (*pluginEntry(void* handle))(void*) {
  // The cast goes through a plain `void (*)()` because compilers may warn about a direct cast
  // between unrelated function types. A file that does not export ext_main gives null here.
  return reinterpret_cast<void (*)(void*)>(
      reinterpret_cast<void (*)()>(GetProcAddress(reinterpret_cast<HMODULE>(handle), "ext_main")));
}
#else
constexpr const char* kPluginSuffix = ".so";
void* openPlugin(const char* path, std::string& why) {
  // RTLD_NOW resolves every function symbol at once, so a host function the plug-in needs but
  // cannot find fails here with a message, not at its first call. RTLD_LOCAL keeps one plug-in's
  // symbols, ext_main among them, from resolving those of another.
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror may return null, and a std::string must not be built from null.
    const char* text = dlerror();
    why = text ? text : "cannot load plug-in";
  }
  return handle;
}
void closePlugin(void* handle) {
  dlclose(handle);
}
void (*pluginEntry(void* handle))(void*) {
  return reinterpret_cast<void (*)(void*)>(dlsym(handle, "ext_main"));
}
#endif

// The error buffer is optional: with a null buffer or a size of 0 the text is dropped and only the
// caller's return code tells of the failure.
void writeError(char* error, long size, const std::string& text) {
  if (error && size > 0) strncpy_zero(error, text.c_str(), size);
}

// Looks only in the "box" namespace, so a class registered under another one is not found. It
// takes state().lock, so no caller may hold it; the class returned is then used without the lock.
t_class* findClass(const char* classname) {
  if (!classname) return nullptr;
  std::lock_guard<std::mutex> guard(state().lock);
  // Uses find and not [], which would add an empty namespace for a mere question.
  auto space = state().namespaces.find(gensym("box"));
  if (space == state().namespaces.end()) return nullptr;
  auto it = space->second.find(gensym(classname));
  return it == space->second.end() ? nullptr : it->second;
}

// Reaches an attribute through its class name, with no object needed; objectAttr below starts from
// a live object instead.
AttrRec* classAttr(const char* classname, const char* attr) {
  return attr ? findAttr(findClass(classname), gensym(attr)) : nullptr;
}

AttrRec* objectAttr(t_object* x, const char* name) {
  return name ? findAttr(classOf(x), gensym(name)) : nullptr;
}

// Returns a pointer into the attribute's own property list, so it holds only until that list
// changes. Null covers an unknown attribute and an unknown property alike.
const Property* findProperty(const char* classname, const char* attr, const char* prop) {
  const AttrRec* a = classAttr(classname, attr);
  if (!a || !prop) return nullptr;
  t_symbol* name = gensym(prop);
  for (const Property& p : a->properties)
    if (p.name == name) return &p;
  return nullptr;
}

// Returns the full number of atoms, not the number copied, so a caller can see that its buffer was
// too small: 5 atoms with a maxcount of 3 copy 3 and return 5. A null `out` just asks for the
// size.
long copyAtoms(const std::vector<t_atom>& atoms, t_atom* out, long maxcount) {
  if (out)
    std::copy_n(atoms.begin(), std::min<long>(maxcount, static_cast<long>(atoms.size())), out);
  return static_cast<long>(atoms.size());
}

Outlet* outletAt(t_object* x, long outlet) { // caller holds state().lock
  Record* r = findRecord(x);
  // The negative check must come before the cast below, which would turn -1 into a huge index.
  if (!r || outlet < 0 || outlet >= static_cast<long>(r->outlets.size())) return nullptr;
  return r->outlets[static_cast<size_t>(outlet)];
}

// Stale host vectors hold whatever the last user left; a plug-in must not rely on zeros.
constexpr double kStaleSample = 777.0;

} // namespace

} // namespace maxhost

using namespace maxhost;

extern "C" {

// ---- plug-ins and objects ---------------------------------------------------------------

t_max_err maxhost_load(const char* path, char* error, long size) {
  if (!path) {
    writeError(error, size, "no plug-in path");
    return MAX_ERR_INVALID_PTR;
  }
  std::string why;
  void* handle = openPlugin(path, why);
  if (!handle) {
    writeError(error, size, why);
    return MAX_ERR_GENERIC;
  }
  {
    std::lock_guard<std::mutex> guard(state().lock);
    auto& loaded = state().loaded;
    // The system loader returns the same handle for a file that is already loaded, so the handle
    // identifies the plug-in. A repeated load ends here and does not run ext_main again.
    if (std::find(loaded.begin(), loaded.end(), handle) != loaded.end()) {
      closePlugin(handle); // drops the extra reference; the file stays loaded
      return MAX_ERR_NONE;
    }
    loaded.push_back(handle);
  }
  // The lock is free again by now, as it must be: ext_main is where a plug-in makes and registers
  // its classes, and class_new and class_register both take it.
  auto entry = pluginEntry(handle);
  if (!entry) {
    writeError(error, size, std::string(path) + ": no ext_main");
    return MAX_ERR_GENERIC;
  }
  if (!guarded(nullptr, "ext_main", [&] { entry(nullptr); })) {
    writeError(error, size, std::string(path) + ": ext_main threw");
    return MAX_ERR_GENERIC;
  }
  return MAX_ERR_NONE;
}

t_max_err maxhost_load_class(const char* dir, const char* classname, char* error, long size) {
  if (!dir || !classname) {
    writeError(error, size, "no plug-in folder or class name");
    return MAX_ERR_INVALID_PTR;
  }
  // The file must be named after the class: folder "build" and class "gain" give "build/gain.so",
  // or "build/gain.mxe64" on Windows.
  return maxhost_load((std::string(dir) + "/" + classname + kPluginSuffix).c_str(), error, size);
}

t_class* maxhost_class_find(const char* classname) {
  return findClass(classname);
}

t_object* maxhost_new(const char* classname, long ac, const t_atom* av) {
  t_class* c = findClass(classname);
  // A null `av` is fine as long as `ac` is 0; the copy below is then empty.
  if (!c || ac < 0 || (ac > 0 && !av)) return nullptr;
  // The constructor takes atoms it may change, so it gets a copy and the caller's stay as they
  // were.
  std::vector<t_atom> args(av, av + ac);
  bool ok = false;
  void* x = classCreate(c, gensym(classname), ac, args.data(), ok);
  if (!ok || !x) return nullptr;
  // The seed is sent as a message once the constructor has returned, and only while seeding is
  // switched on and the class has the method. Objects of other classes are returned untouched.
  if (state().seeding.load() && findMethod(c, gensym("seedengines")))
    object_method(x, gensym("seedengines"), state().seed.load());
  return static_cast<t_object*>(x);
}

t_object* maxhost_new_text(const char* classname, const char* args) {
  std::vector<t_atom> atoms = parseAtoms(args);
  return maxhost_new(classname, static_cast<long>(atoms.size()), atoms.data());
}

// An object without a known class gives an empty string, not null, so the result can be compared
// directly.
const char* maxhost_object_classname(t_object* x) {
  t_class* c = classOf(x);
  return c ? c->name.c_str() : "";
}

long maxhost_parse(const char* text, t_atom* out, long maxcount) {
  return copyAtoms(parseAtoms(text), out, maxcount);
}

// ---- messages ---------------------------------------------------------------------------

t_max_err maxhost_send(t_object* x, const char* selector, long ac, const t_atom* av) {
  if (!selector || ac < 0 || (ac > 0 && !av)) return MAX_ERR_INVALID_PTR;
  std::vector<t_atom> atoms(av, av + ac);
  // The null last argument means that a method's return value is not passed on; the caller gets
  // only the error code.
  return object_method_typed(x, gensym(selector), ac, atoms.data(), nullptr);
}

t_max_err maxhost_send_text(t_object* x, const char* message) {
  std::vector<t_atom> atoms = parseAtoms(message);
  // The first atom is the selector and must be a symbol: "freq 440" sends freq with one atom. A
  // text that starts with a number is refused, with no implied int or float message. A lone
  // selector is sent with a count of 0.
  if (atoms.empty() || atoms[0].a_type != A_SYM) return MAX_ERR_GENERIC;
  return object_method_typed(x, atoms[0].a_w.w_sym, static_cast<long>(atoms.size() - 1),
                             atoms.data() + 1, nullptr);
}

t_max_err maxhost_assist(t_object* x, long io, long number, char* text, long size) {
  const MethodRec* m = findMethod(classOf(x), gensym("assist"));
  if (!m) return MAX_ERR_GENERIC;
  // The plug-in is not told how large the buffer is, so it writes into this one, and the caller
  // gets a copy cut to its own size.
  char buffer[512] = {};
  guarded(x, "assist", [&] {
    // assist is called directly because it takes this fixed set of arguments, not a selector with
    // atoms. Its second argument is passed as null.
    callAs<void (*)(t_object*, void*, long, long, char*)>(m->fn)(x, nullptr, io, number, buffer);
  });
  buffer[sizeof buffer - 1] = '\0';
  if (text && size > 0) strncpy_zero(text, buffer, size);
  return MAX_ERR_NONE;
}

long maxhost_class_method_count(const char* classname) {
  t_class* c = findClass(classname);
  return c ? static_cast<long>(c->methods.size()) : 0;
}

// Indexes follow the order in which names were first added, from 0 up to
// maxhost_class_method_count minus 1; outside that range the answer is null.
const char* maxhost_class_method_name(const char* classname, long i) {
  t_class* c = findClass(classname);
  if (!c || i < 0 || i >= static_cast<long>(c->methods.size())) return nullptr;
  return c->methods[static_cast<size_t>(i)].name->s_name;
}

long maxhost_class_has_method(const char* classname, const char* name) {
  return name && findMethod(findClass(classname), gensym(name)) ? 1 : 0;
}

long maxhost_class_method_types(const char* classname, const char* name, short* types,
                                long maxcount) {
  const MethodRec* m = name ? findMethod(findClass(classname), gensym(name)) : nullptr;
  // -1 means there is no such method, while 0 means a method that declares no types. As in
  // copyAtoms, the count returned is the full one, even if fewer types were copied.
  if (!m) return -1;
  if (types)
    std::copy_n(m->types.begin(), std::min<long>(maxcount, static_cast<long>(m->types.size())),
                types);
  return static_cast<long>(m->types.size());
}

long maxhost_class_is_signal(const char* classname) {
  t_class* c = findClass(classname);
  return c && c->signal ? 1 : 0;
}

long maxhost_class_dumpout_wrapped(const char* classname) {
  t_class* c = findClass(classname);
  return c && c->dumpoutWrapped ? 1 : 0;
}

// ---- attributes -------------------------------------------------------------------------

t_max_err maxhost_attr_set(t_object* x, const char* name, long ac, const t_atom* av) {
  AttrRec* a = objectAttr(x, name);
  // Null values with a count of 0 pass this check, so an empty list reaches attrSet.
  if (!a || ac < 0 || (ac > 0 && !av)) return MAX_ERR_GENERIC;
  return attrSet(x, a, ac, av);
}

t_max_err maxhost_attr_set_text(t_object* x, const char* name, const char* values) {
  std::vector<t_atom> atoms = parseAtoms(values);
  return maxhost_attr_set(x, name, static_cast<long>(atoms.size()), atoms.data());
}

// Wraps the value in one atom and takes the same path as a list, so all the setters share the
// checks in maxhost_attr_set. The float and symbol versions do the same.
t_max_err maxhost_attr_setlong(t_object* x, const char* name, t_atom_long v) {
  t_atom a{};
  atom_setlong(&a, v);
  return maxhost_attr_set(x, name, 1, &a);
}

t_max_err maxhost_attr_setfloat(t_object* x, const char* name, double v) {
  t_atom a{};
  atom_setfloat(&a, v);
  return maxhost_attr_set(x, name, 1, &a);
}

t_max_err maxhost_attr_setsym(t_object* x, const char* name, const char* v) {
  t_atom a{};
  atom_setsym(&a, gensym(v));
  return maxhost_attr_set(x, name, 1, &a);
}

long maxhost_attr_get(t_object* x, const char* name, t_atom* out, long maxcount) {
  AttrRec* a = objectAttr(x, name);
  if (!a) return -1;
  std::vector<t_atom> atoms;
  // -1 stands for an unknown attribute as well as a failed read; an attribute that holds no values
  // gives 0.
  if (attrGet(x, a, atoms) < 0) return -1;
  return copyAtoms(atoms, out, maxcount);
}

t_atom_long maxhost_attr_getlong(t_object* x, const char* name) {
  t_atom a{};
  // Only a count above 0 means that `a` was filled. A list of 4 values returns 4 with just the
  // first one copied, so this yields the first; an unknown or empty attribute yields 0.
  return maxhost_attr_get(x, name, &a, 1) > 0 ? atom_getlong(&a) : 0;
}

double maxhost_attr_getfloat(t_object* x, const char* name) {
  t_atom a{};
  return maxhost_attr_get(x, name, &a, 1) > 0 ? atom_getfloat(&a) : 0.0;
}

const char* maxhost_attr_getsym(t_object* x, const char* name) {
  t_atom a{};
  return maxhost_attr_get(x, name, &a, 1) > 0 ? atom_getsym(&a)->s_name : "";
}

// Writes one line per attribute, its name and then its values, in the form that
// maxhost_attr_restore reads: a `gain` of 0.5 becomes the line gain 0.5, and symbols are put in
// quotes.
const char* maxhost_attr_save(t_object* x) {
  t_class* c = classOf(x);
  if (!c) return nullptr;
  std::string text;
  char number[64];
  for (AttrRec* a : c->attrs) {
    // An attribute counts as saved only if its "save" property holds exactly one atom with the
    // value 1.
    const bool saved = std::any_of(a->properties.begin(), a->properties.end(), [](const auto& p) {
      return p.name == gensym("save") && p.atoms.size() == 1 && atom_getlong(&p.atoms[0]) == 1;
    });
    std::vector<t_atom> value;
    if (!saved || attrGet(x, a, value) < 0) continue;
    text += a->name->s_name;
    for (const t_atom& v : value) {
      // Seventeen significant digits are enough to bring back any double exactly, so 0.1 is
      // written as 0.10000000000000001.
      if (v.a_type == A_LONG)
        std::snprintf(number, sizeof number, " %lld", static_cast<long long>(v.a_w.w_long));
      else if (v.a_type == A_FLOAT)
        std::snprintf(number, sizeof number, " %.17g", v.a_w.w_float);
      text += v.a_type == A_SYM ? std::string(" \"") + v.a_w.w_sym->s_name + "\"" : number;
    }
    text += '\n';
  }
  std::lock_guard<std::mutex> guard(state().lock);
  Record* r = findRecord(x);
  if (!r) return nullptr;
  // The record keeps the text so that the returned pointer outlives this call. It holds until the
  // same object is saved again or its record goes away.
  r->savedAttributes = std::move(text);
  return r->savedAttributes.c_str();
}

// A line that fails does not stop the ones after it: every line is tried, and the result only says
// whether at least one failed. An empty text sets nothing and succeeds.
t_max_err maxhost_attr_restore(t_object* x, const char* saved) {
  if (!saved) return MAX_ERR_INVALID_PTR;
  t_max_err result = MAX_ERR_NONE;
  std::istringstream lines(saved);
  for (std::string line; std::getline(lines, line);) {
    std::vector<t_atom> atoms = parseAtoms(line.c_str());
    if (atoms.empty()) continue;
    if (atoms[0].a_type != A_SYM ||
        maxhost_attr_set(x, atoms[0].a_w.w_sym->s_name, static_cast<long>(atoms.size() - 1),
                         atoms.data() + 1) != MAX_ERR_NONE)
      result = MAX_ERR_GENERIC;
  }
  return result;
}

long maxhost_class_attr_count(const char* classname) {
  t_class* c = findClass(classname);
  return c ? static_cast<long>(c->attrs.size()) : 0;
}

const char* maxhost_class_attr_name(const char* classname, long i) {
  t_class* c = findClass(classname);
  if (!c || i < 0 || i >= static_cast<long>(c->attrs.size())) return nullptr;
  return c->attrs[static_cast<size_t>(i)]->name->s_name;
}

const char* maxhost_attr_type(const char* classname, const char* attr) {
  const AttrRec* a = classAttr(classname, attr);
  return a ? a->type->s_name : nullptr;
}

// 0 stands for a writable attribute and for an unknown one; maxhost_attr_type tells them apart, as
// it gives null for the unknown one.
long maxhost_attr_readonly(const char* classname, const char* attr) {
  const AttrRec* a = classAttr(classname, attr);
  return a && attrReadOnly(a) ? 1 : 0;
}

long maxhost_attr_clip(const char* classname, const char* attr, double* min, double* max,
                       long* usemin, long* usemax) {
  const AttrRec* a = classAttr(classname, attr);
  // Without a clip range the outputs are left as they were, so the caller must check the return
  // value before reading them. Each output pointer may be null.
  if (!a || !a->clip) return 0;
  if (min) *min = a->clipMin;
  if (max) *max = a->clipMax;
  if (usemin) *usemin = a->useMin;
  if (usemax) *usemax = a->useMax;
  return 1;
}

const char* maxhost_attr_property(const char* classname, const char* attr, const char* prop) {
  const Property* p = findProperty(classname, attr, prop);
  return p ? p->text.c_str() : nullptr;
}

// Null has three causes: no such attribute, no such property, or a property without a type.
// maxhost_attr_property separates the last from the other two.
const char* maxhost_attr_property_type(const char* classname, const char* attr, const char* prop) {
  const Property* p = findProperty(classname, attr, prop);
  return p && p->type ? p->type->s_name : nullptr;
}

long maxhost_attr_property_atoms(const char* classname, const char* attr, const char* prop,
                                 t_atom* out, long maxcount) {
  const Property* p = findProperty(classname, attr, prop);
  // -1 means that the property does not exist; one that exists without atoms gives 0.
  return p ? copyAtoms(p->atoms, out, maxcount) : -1;
}

long maxhost_touch_count(t_object* x) {
  std::lock_guard<std::mutex> guard(state().lock);
  Record* r = findRecord(x);
  return r ? static_cast<long>(r->touches.size()) : 0;
}

// The count and each name are read under separate locks, so an index may be out of date if the
// list was cleared in between; it then gives null.
const char* maxhost_touch_name(t_object* x, long i) {
  std::lock_guard<std::mutex> guard(state().lock);
  Record* r = findRecord(x);
  if (!r || i < 0 || i >= static_cast<long>(r->touches.size())) return nullptr;
  return r->touches[static_cast<size_t>(i)]->s_name;
}

void maxhost_touch_clear(t_object* x) {
  std::lock_guard<std::mutex> guard(state().lock);
  if (Record* r = findRecord(x)) r->touches.clear();
}

// ---- outlets ----------------------------------------------------------------------------

long maxhost_outlet_count(t_object* x) {
  std::lock_guard<std::mutex> guard(state().lock);
  Record* r = findRecord(x);
  return r ? static_cast<long>(r->outlets.size()) : 0;
}

// The string belongs to the outlet, so the pointer must not be kept longer than the object.
const char* maxhost_outlet_type(t_object* x, long outlet) {
  std::lock_guard<std::mutex> guard(state().lock);
  Outlet* o = outletAt(x, outlet);
  return o ? o->type.c_str() : nullptr;
}

// Compares addresses and does not look inside `outlet`, so a pointer that is no outlet of this
// object simply gives -1. The first outlet is 0, counted in the order of the record's list.
long maxhost_outlet_index(t_object* x, void* outlet) {
  std::lock_guard<std::mutex> guard(state().lock);
  Record* r = findRecord(x);
  if (!r || !outlet) return -1;
  auto it = std::find(r->outlets.begin(), r->outlets.end(), outlet);
  return it == r->outlets.end() ? -1 : static_cast<long>(it - r->outlets.begin());
}

t_object* maxhost_obex_lookup(t_object* x, const char* key) {
  std::lock_guard<std::mutex> guard(state().lock);
  Record* r = findRecord(x);
  if (!r || !key) return nullptr;
  auto it = r->obex.find(gensym(key));
  return it == r->obex.end() ? nullptr : it->second;
}

long maxhost_outlet_message_count(t_object* x, long outlet) {
  std::lock_guard<std::mutex> guard(state().lock);
  Outlet* o = outletAt(x, outlet);
  return o ? static_cast<long>(o->messages.size()) : 0;
}

long maxhost_outlet_message(t_object* x, long outlet, long n, const char** selector, t_atom* out,
                            long maxcount) {
  std::lock_guard<std::mutex> guard(state().lock);
  Outlet* o = outletAt(x, outlet);
  // -1 means no such message and leaves `selector` unset. A message without atoms gives 0, so 0 is
  // a valid answer.
  if (!o || n < 0 || n >= static_cast<long>(o->messages.size())) return -1;
  const Message& m = o->messages[static_cast<size_t>(n)];
  if (selector) *selector = m.selector->s_name;
  return copyAtoms(m.atoms, out, maxcount);
}

// Empties the messages but keeps the outlets, so their indexes still hold and the next message
// sent is number 0 again.
void maxhost_outlet_clear(t_object* x) {
  std::lock_guard<std::mutex> guard(state().lock);
  if (Record* r = findRecord(x))
    for (Outlet* o : r->outlets)
      o->messages.clear();
}

// ---- console ----------------------------------------------------------------------------

long maxhost_console_count(void) {
  std::lock_guard<std::mutex> guard(state().lock);
  return static_cast<long>(state().console.size());
}

t_max_err maxhost_console_entry(long i, t_maxhost_console_entry* out) {
  std::lock_guard<std::mutex> guard(state().lock);
  if (!out || i < 0 || i >= static_cast<long>(state().console.size())) return MAX_ERR_GENERIC;
  // The text handed out points into this entry and is not a copy. Copy it before the console is
  // cleared or more is written to it.
  const ConsoleEntry& e = state().console[static_cast<size_t>(i)];
  *out = t_maxhost_console_entry{e.kind, e.object, e.text.c_str()};
  return MAX_ERR_NONE;
}

void maxhost_console_clear(void) {
  std::lock_guard<std::mutex> guard(state().lock);
  state().console.clear();
}

void maxhost_console_set_echo(long on) {
  state().echo.store(on != 0);
}

// maxhost_console_clear does not reset this count, so a test that wants the faults of one step has
// to compare the values before and after it.
long maxhost_fault_count(void) {
  return state().faults.load();
}

// ---- signal processing ------------------------------------------------------------------

t_object* maxhost_dsp_start(t_object* x, double samplerate, long blocksize, const short* counts,
                            long ncounts) {
  // Written as a negated comparison so that a NaN sample rate is refused too; `samplerate <= 0.0`
  // would let it through.
  if (!x || blocksize <= 0 || !(samplerate > 0.0)) return nullptr;
  t_class* c = nullptr;
  long numIns = 0;
  long numOuts = 0;
  bool refused = false;
  {
    // Everything needed from the record is copied out under the lock, which is released before
    // hostFault and dsp64 are called: hostFault takes the same lock, and so does a plug-in that
    // posts to the console.
    std::lock_guard<std::mutex> guard(state().lock);
    Record* r = findRecord(x);
    if (!r || r->kind != Kind::Plugin) return nullptr;
    c = r->cls;
    refused = c && c->signal && !r->dspSetUp;
    numIns = r->signalInlets;
    for (const Outlet* o : r->outlets)
      if (o->type == "signal") ++numOuts;
  }
  if (refused) {
    // Its signal header was never initialised: a real host would read garbage.
    hostFault(x, "signal object reached dsp64 without z_dsp_setup");
    return nullptr;
  }
  // This is looked up before the chain is allocated, so returning here leaves nothing to clean up.
  const MethodRec* m = findMethod(c, gensym("dsp64"));
  if (!m) return nullptr;
  auto* chain = new ChainObj;
  chain->object = x;
  chain->sampleRate = samplerate;
  chain->blockSize = blocksize;
  chain->numIns = numIns;
  chain->numOuts = numOuts;
  const size_t block = static_cast<size_t>(blocksize);
  chain->inVectors.assign(static_cast<size_t>(numIns), std::vector<double>(block, 0.0));
  chain->outVectors.assign(static_cast<size_t>(numOuts), std::vector<double>(block, 0.0));
  // The pointers are taken only after all vectors have their final size; resizing one later would
  // leave its pointer dangling.
  for (auto& v : chain->inVectors)
    chain->inPointers.push_back(v.data());
  for (auto& v : chain->outVectors)
    chain->outPointers.push_back(v.data());
  addRecord(chain, Kind::Chain);
  // One flag per signal, inputs first and then outputs: with 2 inputs and 1 output, slots 0 and 1
  // are inputs and slot 2 is the output. All start as connected.
  std::vector<short> connected(static_cast<size_t>(numIns + numOuts), 1);
  // A short `counts` leaves the remaining flags at 1, and entries beyond the last signal are
  // ignored.
  if (counts)
    for (long i = 0; i < std::min<long>(ncounts, numIns + numOuts); ++i)
      connected[static_cast<size_t>(i)] = counts[i];
  guarded(x, "dsp64", [&] {
    callAs<void (*)(t_object*, t_object*, short*, double, long, long)>(m->fn)(
        x, &chain->header, connected.data(), samplerate, blocksize, 0);
  });
  // The chain is returned even if dsp64 added no routine; maxhost_dsp_routines gives the number.
  // The caller ends it with maxhost_dsp_stop.
  return &chain->header;
}

long maxhost_dsp_numins(t_object* chain) {
  // The handle is the address of the chain's header, so this cast, like the others below, needs
  // `header` to stay the first member of ChainObj.
  return chain ? reinterpret_cast<ChainObj*>(chain)->numIns : 0;
}
long maxhost_dsp_numouts(t_object* chain) {
  return chain ? reinterpret_cast<ChainObj*>(chain)->numOuts : 0;
}
long maxhost_dsp_blocksize(t_object* chain) {
  return chain ? reinterpret_cast<ChainObj*>(chain)->blockSize : 0;
}
long maxhost_dsp_routines(t_object* chain) {
  return chain ? static_cast<long>(reinterpret_cast<ChainObj*>(chain)->routines.size()) : 0;
}

// `ins` and `outs` hold one pointer per signal, each to nblocks times blocksize samples. With a
// block size of 64 and 3 blocks that is 192 samples, and the last block starts at offset 128.
t_max_err maxhost_dsp_perform(t_object* chainObject, long nblocks, const double* const* ins,
                              double* const* outs) {
  if (!chainObject) return MAX_ERR_GENERIC;
  auto* chain = reinterpret_cast<ChainObj*>(chainObject);
  const long block = chain->blockSize;
  for (long b = 0; b < nblocks; ++b) {
    const long offset = b * block;
    for (long i = 0; i < chain->numIns; ++i) {
      double* v = chain->inPointers[static_cast<size_t>(i)];
      // A null `ins`, or a null entry in it, feeds silence to that inlet.
      const double* src = ins ? ins[i] : nullptr;
      if (src)
        std::copy(src + offset, src + offset + block, v);
      else
        std::fill(v, v + block, 0.0);
    }
    // Refilled for every block, so that a routine which skips an output cannot pass off the
    // previous block's samples as its own.
    for (double* v : chain->outPointers)
      std::fill(v, v + block, kStaleSample);
    // Routines run in the order they are stored and share the same vectors, so a later one sees
    // what an earlier one wrote.
    for (const Routine& r : chain->routines)
      guarded(r.object, "perform", [&] {
        r.fn(r.object, chainObject, chain->inPointers.data(), chain->numIns,
             chain->outPointers.data(), chain->numOuts, block, r.flags, r.user);
      });
    for (long j = 0; j < chain->numOuts; ++j) {
      double* dst = outs ? outs[j] : nullptr;
      const double* v = chain->outPointers[static_cast<size_t>(j)];
      // A null destination drops that output. Each block's input is read before its output is
      // written, so `ins` and `outs` may point to the same buffers.
      if (dst) std::copy(v, v + block, dst + offset);
    }
  }
  return MAX_ERR_NONE;
}

// The handle must not be used after this call, not even to ask for its counts.
void maxhost_dsp_stop(t_object* chain) {
  if (chain) chainFree(reinterpret_cast<ChainObj*>(chain));
}

} // extern "C"
