// The stand-in host's classes, objects, messages, attributes, console, outlets, atoms, clocks
// and threads.
#include "HostState.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

struct t_class {
  std::string name;
  method create = nullptr;
  method destroy = nullptr;
  long size = 0;
  bool signal = false;
  bool dumpoutWrapped = false;
  std::vector<maxhost::MethodRec> methods;
  std::vector<maxhost::AttrRec*> attrs;
};

namespace maxhost {

namespace {

// Has a lock of its own, apart from state().lock. gensym takes just this one, so it may be called
// while state().lock is held.
struct SymbolTable {
  std::mutex lock;
  std::unordered_map<std::string, t_symbol*> symbols;
};

// Both tables live for the whole process: plug-ins may hold symbols and host objects in
// their own static storage, which outlives any ordering of static destructors.
SymbolTable& symbolTable() {
  static SymbolTable* table = new SymbolTable;
  return *table;
}

// The id sits in a function static so that it exists whenever it is first asked for, even during
// the initialization of other statics.
std::atomic<std::thread::id>& mainThread() {
  static std::atomic<std::thread::id> id{std::this_thread::get_id()};
  return id;
}
// -1 lets the real thread decide, 0 answers "not the main thread" and a positive value "the main
// thread", whichever thread asks.
std::atomic<long> gMainThreadOverride{-1};

// Takes the main thread to be the one that loads the library.
[[maybe_unused]] const bool gMainThreadSet = (mainThread().store(std::this_thread::get_id()), true);

// Formats in two passes: the first measures, the second writes. The first runs on a copy because
// vsnprintf uses up its va_list. A null format, a formatting error or an empty result gives an
// empty string.
std::string vformat(const char* fmt, va_list args) {
  if (!fmt) return {};
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::string text(static_cast<size_t>(n), '\0');
  // The size counts the terminator, which lands on the string's own closing null, so the text is
  // not cut by one character.
  std::vsnprintf(text.data(), text.size() + 1, fmt, args);
  return text;
}

t_atom makeLong(t_atom_long v) {
  t_atom a{};
  atom_setlong(&a, v);
  return a;
}
t_atom makeFloat(double v) {
  t_atom a{};
  atom_setfloat(&a, v);
  return a;
}
t_atom makeSym(t_symbol* s) {
  t_atom a{};
  atom_setsym(&a, s);
  return a;
}

bool isAttrName(const t_atom& a) {
  return a.a_type == A_SYM && a.a_w.w_sym && a.a_w.w_sym->s_name[0] == '@';
}

// Brings numbers into the attribute's range in place and leaves symbols alone. Whole numbers are
// rounded inwards so that the result lies inside a fractional range: with 0.5 to 3.7, a 0 becomes
// 1 and a 9 becomes 3.
void clipAtoms(const AttrRec* a, std::vector<t_atom>& atoms) {
  if (!a->clip) return;
  for (t_atom& atom : atoms) {
    if (atom.a_type == A_LONG) {
      double v = static_cast<double>(atom.a_w.w_long);
      if (a->useMin && v < a->clipMin)
        atom.a_w.w_long = static_cast<t_atom_long>(std::ceil(a->clipMin));
      if (a->useMax && v > a->clipMax)
        atom.a_w.w_long = static_cast<t_atom_long>(std::floor(a->clipMax));
    } else if (atom.a_type == A_FLOAT) {
      if (a->useMin && atom.a_w.w_float < a->clipMin) atom.a_w.w_float = a->clipMin;
      if (a->useMax && atom.a_w.w_float > a->clipMax) atom.a_w.w_float = a->clipMax;
    }
  }
}

// Stored attribute values by type; "long" and "atom_long" hold a t_atom_long.
void writeStored(t_object* x, const AttrRec* a, const t_atom& v) {
  // The offset counts bytes from the start of the plug-in's object, so it must be 0 or more, and
  // the type name must match the field that really lies there; nothing checks this. A type name
  // not listed below writes nothing.
  char* p = reinterpret_cast<char*>(x) + a->offset;
  const std::string type = a->type ? a->type->s_name : "";
  if (type == "char") {
    *reinterpret_cast<char*>(p) = static_cast<char>(atom_getlong(&v));
  } else if (type == "long" || type == "atom_long") {
    *reinterpret_cast<t_atom_long*>(p) = atom_getlong(&v);
  } else if (type == "float32") {
    *reinterpret_cast<float*>(p) = static_cast<float>(atom_getfloat(&v));
  } else if (type == "float64") {
    *reinterpret_cast<double*>(p) = atom_getfloat(&v);
  } else if (type == "symbol") {
    *reinterpret_cast<t_symbol**>(p) = atom_getsym(&v);
  } else if (type == "atom") {
    *reinterpret_cast<t_atom*>(p) = v;
  }
}

// Mirrors writeStored and must know the same type names with the same field types. It returns
// false for an unknown type and leaves out untouched.
bool readStored(t_object* x, const AttrRec* a, t_atom& out) {
  const char* p = reinterpret_cast<const char*>(x) + a->offset;
  const std::string type = a->type ? a->type->s_name : "";
  if (type == "char") {
    out = makeLong(*reinterpret_cast<const char*>(p));
  } else if (type == "long" || type == "atom_long") {
    out = makeLong(*reinterpret_cast<const t_atom_long*>(p));
  } else if (type == "float32") {
    out = makeFloat(*reinterpret_cast<const float*>(p));
  } else if (type == "float64") {
    out = makeFloat(*reinterpret_cast<const double*>(p));
  } else if (type == "symbol") {
    t_symbol* s = *reinterpret_cast<t_symbol* const*>(p);
    // The object's memory starts zeroed, so a symbol field that was never set holds null; the atom
    // gets the empty symbol instead, so readers can follow it.
    out = makeSym(s ? s : gensym(""));
  } else if (type == "atom") {
    out = *reinterpret_cast<const t_atom*>(p);
  } else {
    return false;
  }
  return true;
}

// Collects the argument types up to the closing 0, so the caller's list must end with 0. The types
// arrive as int because variadic arguments are promoted.
std::vector<short> readTypes(va_list args, int first) {
  std::vector<short> types;
  for (int t = first; t != 0; t = va_arg(args, int))
    types.push_back(static_cast<short>(t));
  return types;
}

// Finds the property or adds it, so parsing the same property twice replaces its value. The
// reference holds only until the next property is added, since the vector may then move.
Property& property(AttrRec* a, t_symbol* name) {
  for (Property& p : a->properties)
    if (p.name == name) return p;
  a->properties.push_back(Property{name, {}, {}});
  return a->properties.back();
}

// Builds the record and registers it, so that class_addattr can tell an attribute from another
// pointer. A missing name gives null, a missing type counts as "atom", and an offset of -1 means
// that no value is stored in the object.
AttrRec* newAttr(const char* name, t_symbol* type, long flags, method get, method set,
                 long offset) {
  if (!name || !*name) return nullptr;
  auto* a = new AttrRec;
  a->name = gensym(name);
  a->type = type ? type : gensym("atom");
  a->flags = flags;
  a->get = get;
  a->set = set;
  a->offset = offset;
  std::lock_guard<std::mutex> guard(state().lock);
  state().records[a].kind = Kind::Attribute;
  return a;
}

// Dispatches a typed message to a plug-in method by its registered argument types.
t_max_err callTyped(t_object* x, const MethodRec& m, t_symbol* s, long ac, t_atom* av) {
  // The registered types decide the signature of the call, so a method registered with the wrong
  // types would be called through the wrong function type. No types means the object alone,
  // A_GIMME the whole list, and a single long, float or symbol the first atom.
  const std::vector<short>& t = m.types;
  bool handled = true;
  guarded(x, s->s_name, [&] {
    if (t.empty()) {
      reinterpret_cast<void (*)(t_object*)>(m.fn)(x);
    } else if (t.size() == 1 && t[0] == A_GIMME) {
      reinterpret_cast<void (*)(t_object*, t_symbol*, long, t_atom*)>(m.fn)(x, s, ac, av);
    } else if (t.size() == 1 && t[0] == A_LONG) {
      // A message without arguments still calls the method, with 0 here and with 0.0 or the empty
      // symbol in the next two cases.
      reinterpret_cast<void (*)(t_object*, t_atom_long)>(m.fn)(x, ac > 0 ? atom_getlong(av) : 0);
    } else if (t.size() == 1 && t[0] == A_FLOAT) {
      reinterpret_cast<void (*)(t_object*, double)>(m.fn)(x, ac > 0 ? atom_getfloat(av) : 0.0);
    } else if (t.size() == 1 && t[0] == A_SYM) {
      reinterpret_cast<void (*)(t_object*, t_symbol*)>(m.fn)(x,
                                                             ac > 0 ? atom_getsym(av) : gensym(""));
    } else {
      // Other type lists are not called at all; the flag carries that out of the lambda so that
      // the error is posted afterwards.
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

// Made on first use and never deleted, so it can still be reached while static objects are being
// destroyed.
State& state() {
  static State* s = new State;
  return *s;
}

// The caller must hold state().lock, and the pointer is good only while the record stays in the
// map; recordOf copies the fields out for callers that go on without the lock.
Record* findRecord(const void* x) {
  auto it = state().records.find(x);
  return it == state().records.end() ? nullptr : &it->second;
}

// The kind and class of a live record, read under the lock; false when x is unknown.
bool recordOf(const void* x, Kind& kind, t_class*& cls) {
  std::lock_guard<std::mutex> guard(state().lock);
  Record* r = findRecord(x);
  if (!r) return false;
  kind = r->kind;
  cls = r->cls;
  return true;
}

Kind* findKind(const void* x) {
  Record* r = findRecord(x);
  return r ? &r->kind : nullptr;
}

void addRecord(const void* x, Kind kind, t_class* cls) {
  std::lock_guard<std::mutex> guard(state().lock);
  Record& r = state().records[x];
  r.kind = kind;
  r.cls = cls;
}

// Must not be called with state().lock held, since it takes that lock itself and std::mutex is not
// recursive. Each entry is kept for later reading; printing to stderr is an extra that the echo
// flag turns on.
void consoleAdd(int kind, t_object* x, std::string text) {
  if (state().echo.load()) {
    static const char* const kNames[] = {"post", "warning", "error", "fault"};
    // Masking with 3 keeps the index inside the four names.
    std::fprintf(stderr, "[maxhost %s] %s\n", kNames[kind & 3], text.c_str());
  }
  std::lock_guard<std::mutex> guard(state().lock);
  state().console.push_back(ConsoleEntry{kind, x, std::move(text)});
}

// Names are compared as pointers, which works because gensym returns the same symbol for equal
// text. A null class has no methods; findAttr follows the same rules.
const MethodRec* findMethod(t_class* c, t_symbol* name) {
  if (!c) return nullptr;
  for (const MethodRec& m : c->methods)
    if (m.name == name) return &m;
  return nullptr;
}

AttrRec* findAttr(t_class* c, t_symbol* name) {
  if (!c) return nullptr;
  for (AttrRec* a : c->attrs)
    if (a->name == name) return a;
  return nullptr;
}

t_class* classOf(const void* x) {
  std::lock_guard<std::mutex> guard(state().lock);
  Record* r = findRecord(x);
  return r && r->kind == Kind::Plugin ? r->cls : nullptr;
}

// Read-only means that one of the opaque flags forbids setting, or that there is neither a setter
// nor a stored field to write to.
bool attrReadOnly(const AttrRec* a) {
  return (a->flags & (ATTR_SET_OPAQUE | ATTR_SET_OPAQUE_USER)) != 0 || (!a->set && a->offset < 0);
}

// Works on a copy, so clipping does not change the caller's atoms. A setter receives the clipped
// list and its error is passed on, or a generic error if it throws. Without a setter the first
// atom goes into the object's field, and an empty list leaves the field as it was.
t_max_err attrSet(t_object* x, AttrRec* a, long ac, const t_atom* av) {
  if (attrReadOnly(a)) return MAX_ERR_GENERIC;
  std::vector<t_atom> atoms(av, av + std::max(ac, 0L));
  clipAtoms(a, atoms);
  t_max_err err = MAX_ERR_NONE;
  if (a->set) {
    const bool ok = guarded(x, a->name->s_name, [&] {
      err = reinterpret_cast<t_max_err (*)(t_object*, t_object*, long, t_atom*)>(a->set)(
          x, &a->header, static_cast<long>(atoms.size()), atoms.data());
    });
    return ok ? err : t_max_err{MAX_ERR_GENERIC};
  }
  if (!atoms.empty()) writeStored(x, a, atoms[0]);
  return MAX_ERR_NONE;
}

// Returns the number of atoms, or -1 on failure. A getter comes first; without one, the stored
// field is read as a single atom.
long attrGet(t_object* x, AttrRec* a, std::vector<t_atom>& out) {
  out.clear();
  if (a->get) {
    long ac = 0;
    t_atom* av = nullptr;
    t_max_err err = MAX_ERR_NONE;
    const bool ok = guarded(x, a->name->s_name, [&] {
      err = reinterpret_cast<t_max_err (*)(t_object*, t_object*, long*, t_atom**)>(a->get)(
          x, &a->header, &ac, &av);
    });
    if (ok && err == MAX_ERR_NONE && av) out.assign(av, av + std::max(ac, 0L));
    // The getter hands over its array, which must therefore come from malloc or calloc, as it does
    // from atom_alloc_array. It is released on failure too, and a null pointer does no harm to
    // free.
    std::free(av);
    return ok && err == MAX_ERR_NONE ? static_cast<long>(out.size()) : -1;
  }
  if (a->offset < 0) return -1;
  t_atom v{};
  if (!readStored(x, a, v)) return -1;
  out.push_back(v);
  return 1;
}

const char* className(const t_class* c) {
  return c ? c->name.c_str() : "";
}
const std::vector<MethodRec>& classMethods(const t_class* c) {
  return c->methods;
}
const std::vector<AttrRec*>& classAttrs(const t_class* c) {
  return c->attrs;
}
bool classSignal(const t_class* c) {
  return c->signal;
}
bool classDumpoutWrapped(const t_class* c) {
  return c->dumpoutWrapped;
}

// There is no object yet to attach a fault to, so null is passed to guarded. ok tells the two
// failures apart: false means that the constructor threw, true with a null result that it returned
// null.
void* classCreate(t_class* c, t_symbol* name, long ac, t_atom* av, bool& ok) {
  void* x = nullptr;
  ok = guarded(nullptr, "object creation", [&] {
    x = reinterpret_cast<void* (*)(t_symbol*, long, t_atom*)>(c->create)(name, ac, av);
  });
  return x;
}

// Splits text at white space into atoms. A word that reads entirely as a whole number becomes a
// long, else entirely as a decimal a float, else a symbol: 12 0.5 foo gives a long, a float and a
// symbol. Null gives an empty list.
std::vector<t_atom> parseAtoms(const char* text) {
  std::vector<t_atom> atoms;
  if (!text) return atoms;
  const char* p = text;
  while (*p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
      ++p;
    // White space at the end leads here; without this stop it would add an empty symbol.
    if (!*p) break;
    std::string word;
    bool quoted = false;
    if (*p == '"') {
      quoted = true;
      ++p;
      while (*p && *p != '"')
        word += *p++;
      if (*p == '"') ++p;
    } else {
      while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r')
        word += *p++;
    }
    // Quoted words skip the number tests, so "12" in quotes stays a symbol, and empty quotes still
    // give an atom.
    if (!quoted && !word.empty()) {
      char* end = nullptr;
      const long long asLong = std::strtoll(word.c_str(), &end, 10);
      if (end && *end == '\0') {
        atoms.push_back(makeLong(asLong));
        continue;
      }
      const double asDouble = std::strtod(word.c_str(), &end);
      if (end && *end == '\0') {
        atoms.push_back(makeFloat(asDouble));
        continue;
      }
    }
    atoms.push_back(makeSym(gensym(word.c_str())));
  }
  return atoms;
}

// Symbols are written without quotes, so a symbol containing a space comes back from parseAtoms as
// several atoms. Floats go through %g and keep six significant digits.
std::string atomsText(const std::vector<t_atom>& atoms) {
  std::string text;
  char number[64];
  for (const t_atom& a : atoms) {
    if (!text.empty()) text += ' ';
    if (a.a_type == A_LONG) {
      std::snprintf(number, sizeof number, "%lld", static_cast<long long>(a.a_w.w_long));
      text += number;
    } else if (a.a_type == A_FLOAT) {
      std::snprintf(number, sizeof number, "%g", a.a_w.w_float);
      text += number;
    } else if (a.a_type == A_SYM && a.a_w.w_sym) {
      text += a.a_w.w_sym->s_name;
    }
  }
  return text;
}

} // namespace maxhost

using namespace maxhost;

extern "C" {

// ---- class ------------------------------------------------------------------------------

t_class* class_new(const char* name, method mnew, method mfree, long size, method, short type,
                   ...) {
  // The size has to cover a t_object because object_alloc writes the class pointer into that
  // header.
  if (!name || !mnew || size < static_cast<long>(sizeof(t_object))) return nullptr;
  va_list args;
  va_start(args, type);
  std::vector<short> types = readTypes(args, type);
  va_end(args);
  // classCreate calls the constructor with a symbol, a count and an atom array, which is the
  // A_GIMME form, so a class declared with other types is refused.
  if (types.size() != 1 || types[0] != A_GIMME) return nullptr;
  auto* c = new t_class;
  c->name = name;
  c->create = mnew;
  c->destroy = mfree;
  c->size = size;
  std::lock_guard<std::mutex> guard(state().lock);
  state().classes.push_back(c);
  return c;
}

t_max_err class_addmethod(t_class* c, method m, const char* name, ...) {
  if (!c || !m || !name) return MAX_ERR_INVALID_PTR;
  va_list args;
  va_start(args, name);
  std::vector<short> types = readTypes(args, va_arg(args, int));
  va_end(args);
  t_symbol* s = gensym(name);
  // Adding a name again replaces the function and its types, so names stay unique within a class.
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
  // Registering the same class twice is accepted; another class under a name already taken in that
  // name space is refused and the first stays.
  if (space.count(name)) return space[name] == c ? MAX_ERR_NONE : MAX_ERR_GENERIC;
  space[name] = c;
  return MAX_ERR_NONE;
}

t_max_err class_dumpout_wrap(t_class* c) {
  if (!c) return MAX_ERR_INVALID_PTR;
  c->dumpoutWrapped = true;
  return MAX_ERR_NONE;
}

// Nothing needs preparing, since gensym makes a symbol when it is first asked for.
void common_symbols_init(void) {}

// ---- attributes -------------------------------------------------------------------------

t_object* attr_offset_new(const char* name, t_symbol* type, long flags, method mget, method mset,
                          long offset) {
  // A negative offset is refused because it would read as the mark for an attribute without a
  // stored value.
  if (offset < 0) return nullptr;
  AttrRec* a = newAttr(name, type, flags, mget, mset, offset);
  return a ? &a->header : nullptr;
}

t_object* attribute_new(const char* name, t_symbol* type, long flags, method mget, method mset) {
  AttrRec* a = newAttr(name, type, flags, mget, mset, -1);
  return a ? &a->header : nullptr;
}

t_max_err class_addattr(t_class* c, t_object* attr) {
  if (!c || !attr) return MAX_ERR_INVALID_PTR;
  std::lock_guard<std::mutex> guard(state().lock);
  // The record proves that the pointer is an attribute before the cast. The cast itself works
  // because the t_object header is the first member of AttrRec.
  Kind* kind = findKind(attr);
  if (!kind || *kind != Kind::Attribute) return MAX_ERR_INVALID_PTR;
  auto* a = reinterpret_cast<AttrRec*>(attr);
  for (AttrRec*& existing : c->attrs) {
    if (existing->name == a->name) {
      existing = a; // a later attribute of the same name replaces the earlier one
      return MAX_ERR_NONE;
    }
  }
  c->attrs.push_back(a);
  return MAX_ERR_NONE;
}

t_object* class_attr_get(t_class* c, t_symbol* attrname) {
  AttrRec* a = findAttr(c, attrname);
  return a ? &a->header : nullptr;
}

t_max_err attr_addfilter_clip(t_object* attr, double min, double max, long usemin, long usemax) {
  if (!attr) return MAX_ERR_INVALID_PTR;
  {
    std::lock_guard<std::mutex> guard(state().lock);
    Kind* kind = findKind(attr);
    if (!kind || *kind != Kind::Attribute) return MAX_ERR_INVALID_PTR;
  }
  auto* a = reinterpret_cast<AttrRec*>(attr);
  // Both bounds are stored even when unused; useMin and useMax decide which of them clipAtoms
  // applies.
  a->clip = true;
  a->clipMin = min;
  a->clipMax = max;
  a->useMin = usemin != 0;
  a->useMax = usemax != 0;
  return MAX_ERR_NONE;
}

t_max_err class_attr_addattr_parse(t_class* c, const char* attrname, const char* propname,
                                   t_symbol*, long, const char* parsestr) {
  if (!c || !attrname || !propname) return MAX_ERR_INVALID_PTR;
  AttrRec* a = findAttr(c, gensym(attrname));
  if (!a) return MAX_ERR_GENERIC;
  Property& p = property(a, gensym(propname));
  p.text = parsestr ? parsestr : "";
  p.atoms = parseAtoms(parsestr);
  return MAX_ERR_NONE;
}

// Each letter of fmt takes one argument: s a symbol, l a t_atom_long, i an int, f or d a double.
// Other characters take none, and the arguments must match, as nothing checks them. The text is
// made from the atoms: "ll" with 0 and 100 gives 0 100.
t_max_err class_attr_addattr_format(t_class* c, const char* attrname, const char* propname,
                                    t_symbol*, long, const char* fmt, ...) {
  if (!c || !attrname || !propname || !fmt) return MAX_ERR_INVALID_PTR;
  AttrRec* a = findAttr(c, gensym(attrname));
  if (!a) return MAX_ERR_GENERIC;
  std::vector<t_atom> atoms;
  va_list args;
  va_start(args, fmt);
  for (const char* f = fmt; *f; ++f) {
    switch (*f) {
    case 's':
      atoms.push_back(makeSym(va_arg(args, t_symbol*)));
      break;
    case 'l':
      atoms.push_back(makeLong(va_arg(args, t_atom_long)));
      break;
    case 'i':
      atoms.push_back(makeLong(va_arg(args, int)));
      break;
    case 'f':
    case 'd':
      atoms.push_back(makeFloat(va_arg(args, double)));
      break;
    default:
      break;
    }
  }
  va_end(args);
  Property& p = property(a, gensym(propname));
  p.text = atomsText(atoms);
  p.atoms = std::move(atoms);
  return MAX_ERR_NONE;
}

// Returns how many plain arguments come before the first symbol that starts with @: for 512 @start
// 0.5 that is 1. Without such a symbol it is the whole count.
long attr_args_offset(long ac, t_atom* av) {
  if (!av || ac <= 0) return 0;
  for (long i = 0; i < ac; ++i)
    if (isAttrName(av[i])) return i;
  return ac;
}

// Cuts the list at each @name and sets that attribute from the atoms up to the next one. In 512 @a
// 1 2 @b 3, i starts at 1 and end stops at 4, so a gets two atoms, then b gets one. An unknown or
// read-only name is reported and the rest is still processed.
void attr_args_process(void* x, long ac, t_atom* av) {
  if (!x || !av || ac <= 0) return;
  t_class* c = classOf(x);
  auto* object = static_cast<t_object*>(x);
  long i = attr_args_offset(ac, av);
  while (i < ac) {
    const char* name = av[i].a_w.w_sym->s_name + 1;
    long end = i + 1;
    while (end < ac && !isAttrName(av[end]))
      ++end;
    AttrRec* a = findAttr(c, gensym(name));
    if (!a) {
      object_error(object, "no attribute named \"%s\"", name);
    } else if (attrReadOnly(a)) {
      object_error(object, "attribute \"%s\" is read-only", name);
    } else {
      attrSet(object, a, end - i - 1, av + i + 1);
    }
    i = end;
  }
}

t_max_err object_attr_touch(t_object* x, t_symbol* attrname) {
  if (!x || !attrname) return MAX_ERR_INVALID_PTR;
  std::lock_guard<std::mutex> guard(state().lock);
  Record* r = findRecord(x);
  if (!r) return MAX_ERR_INVALID_PTR;
  // Touches are only logged, in order and with repeats.
  r->touches.push_back(attrname);
  return MAX_ERR_NONE;
}

// ---- objects ----------------------------------------------------------------------------

void* object_alloc(t_class* c) {
  if (!c) return nullptr;
  // The memory is zeroed, so the plug-in's fields start at zero or null. It comes from calloc,
  // which is why object_free releases it with free rather than delete.
  void* x = std::calloc(1, static_cast<size_t>(c->size));
  if (!x) return nullptr;
  static_cast<t_object*>(x)->o_class = c;
  addRecord(x, Kind::Plugin, c);
  return x;
}

// The record's kind decides how the memory is released. Null is accepted, and a pointer without a
// record is refused, so freeing an object a second time gives an error as long as its address has
// not been used again.
t_max_err object_free(void* x) {
  if (!x) return MAX_ERR_NONE;
  Kind kind;
  t_class* c = nullptr;
  if (!recordOf(x, kind, c)) return MAX_ERR_INVALID_PTR;
  auto* object = static_cast<t_object*>(x);
  switch (kind) {
  case Kind::Plugin: {
    // The plug-in's destructor runs first, while the record and outlets still exist, and without
    // the lock, because it may call host functions that take the lock.
    if (c && c->destroy)
      guarded(object, "object destruction",
              [&] { reinterpret_cast<void (*)(t_object*)>(c->destroy)(object); });
    std::vector<Outlet*> outlets;
    {
      std::lock_guard<std::mutex> guard(state().lock);
      outlets = std::move(state().records[x].outlets);
      state().records.erase(x);
      // A chain still running must not call into the freed object.
      for (auto& [ptr, record] : state().records) {
        // The kind has to be tested before the cast, since only a record of this kind has a
        // ChainObj behind its key.
        if (record.kind != Kind::Chain) continue;
        auto& routines = static_cast<ChainObj*>(const_cast<void*>(ptr))->routines;
        routines.erase(std::remove_if(routines.begin(), routines.end(),
                                      [&](const Routine& r) { return r.object == object; }),
                       routines.end());
      }
    }
    for (Outlet* o : outlets)
      delete o;
    std::free(x);
    break;
  }
  case Kind::Attribute: {
    // Attributes a class took over belong to it for good.
    auto* a = static_cast<AttrRec*>(x);
    std::lock_guard<std::mutex> guard(state().lock);
    // The search runs over the classes' present lists, so an attribute that never joined a class
    // can be deleted, while one in use is refused.
    for (t_class* cls : state().classes)
      for (AttrRec* owned : cls->attrs)
        if (owned == a) return MAX_ERR_GENERIC;
    state().records.erase(x);
    delete a;
    break;
  }
  case Kind::Clock: {
    {
      std::lock_guard<std::mutex> guard(state().lock);
      state().records.erase(x);
    }
    delete static_cast<ClockObj*>(x);
    break;
  }
  case Kind::BufferRef:
    refFree(static_cast<RefObj*>(x));
    break;
  case Kind::Buffer:
    bufferFree(static_cast<BufferObj*>(x));
    break;
  case Kind::Chain:
    chainFree(static_cast<ChainObj*>(x));
    break;
  }
  return MAX_ERR_NONE;
}

void freeobject(t_object* x) {
  object_free(x);
}

// Calls a method with untyped arguments. Of a plug-in's methods it reaches just those registered
// as A_CANT; ordinary messages go through object_method_typed. An unknown pointer or a selector
// that does not fit the kind gives null.
void* object_method(void* x, t_symbol* s, ...) {
  if (!x || !s) return nullptr;
  Kind kind;
  t_class* c = nullptr;
  if (!recordOf(x, kind, c)) return nullptr;
  va_list args;
  va_start(args, s);
  void* result = nullptr;
  if (kind == Kind::Chain && s == gensym("dsp_add64")) {
    // The arguments are read in the order and with the types that dsp_add64 passes, so the two
    // must change together.
    auto* target = va_arg(args, t_object*);
    auto f = va_arg(args, t_perfroutine64);
    const long flags = va_arg(args, long);
    void* user = va_arg(args, void*);
    chainAdd(static_cast<ChainObj*>(x), target, f, flags, user);
  } else if (kind == Kind::Buffer) {
    auto* b = static_cast<BufferObj*>(x);
    if (s == gensym("getname"))
      result = b->slot->name;
    else if (s == gensym("dirty"))
      buffer_setdirty(&b->header);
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
  va_end(args);
  return result;
}

// Looks for a method first and for an attribute of that name second, so a method hides an
// attribute with the same name. A_CANT methods are refused because their arguments are not atoms.
t_max_err object_method_typed(void* x, t_symbol* s, long ac, t_atom* av, t_atom*) {
  if (!x || !s) return MAX_ERR_INVALID_PTR;
  Kind kind;
  t_class* c = nullptr;
  if (!recordOf(x, kind, c)) return MAX_ERR_INVALID_PTR;
  if (ac < 0 || (ac > 0 && !av)) return MAX_ERR_GENERIC;
  if (kind == Kind::Buffer) return bufferTyped(static_cast<BufferObj*>(x), s, ac, av);
  if (kind != Kind::Plugin) return MAX_ERR_GENERIC;
  auto* object = static_cast<t_object*>(x);
  // The method gets a copy, so it may change its arguments without touching the caller's.
  std::vector<t_atom> atoms(av, av + ac);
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

// Returns one symbol per distinct text, which is what lets the rest of the host compare names by
// pointer. Null counts as the empty text.
t_symbol* gensym(const char* s) {
  SymbolTable& table = symbolTable();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.symbols.find(s ? s : "");
  if (it != table.symbols.end()) return it->second;
  auto inserted = table.symbols.emplace(s ? s : "", nullptr).first;
  // s_name points into the map's own key. An unordered_map does not move its elements when it
  // grows, and nothing is erased here, so the text stays valid.
  inserted->second = new t_symbol{inserted->first.c_str(), nullptr};
  return inserted->second;
}

t_symbol* gensym_tr(const char* s) {
  return gensym(s);
}

// Copies at most size - 1 characters and always closes the text: abcdef with size 4 gives abc. A
// null source gives an empty text, and a size of 0 or less leaves dst alone.
char* strncpy_zero(char* dst, const char* src, long size) {
  if (!dst || size <= 0) return dst;
  long i = 0;
  if (src)
    for (; i < size - 1 && src[i]; ++i)
      dst[i] = src[i];
  dst[i] = '\0';
  return dst;
}

// ---- console ----------------------------------------------------------------------------

void object_post(t_object* x, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  consoleAdd(MAXHOST_POST, x, vformat(fmt, args));
  va_end(args);
}

void object_warn(t_object* x, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  consoleAdd(MAXHOST_WARN, x, vformat(fmt, args));
  va_end(args);
}

void object_error(t_object* x, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  consoleAdd(MAXHOST_ERROR, x, vformat(fmt, args));
  va_end(args);
}

// ---- outlets ----------------------------------------------------------------------------

void* outlet_new(void* x, const char* type) {
  if (!x) return nullptr;
  std::lock_guard<std::mutex> guard(state().lock);
  Record* r = findRecord(x);
  if (!r || r->kind != Kind::Plugin) return nullptr;
  auto* o = new Outlet{static_cast<t_object*>(x), type ? type : "", {}};
  // Max plug-ins make their outlets from right to left, so each new one goes to the front and the
  // list reads from the left: dump outlet first, then signal, gives signal, dump.
  r->outlets.insert(r->outlets.begin(), o);
  return o;
}

void* floatout(void* x) {
  return outlet_new(x, "float");
}
void* listout(void* x) {
  return outlet_new(x, "list");
}

// Nothing is sent on: the message is copied into the outlet's record, where it can be read later.
// A null selector counts as list.
void* outlet_list(void* o, t_symbol* s, long ac, t_atom* av) {
  if (!o) return nullptr;
  Message m{s ? s : gensym("list"), {}};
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
  r->obex[key] = val;
  return MAX_ERR_NONE;
}

void object_obex_dumpout(void* x, t_symbol* s, long ac, t_atom* av) {
  if (!x || !s) return;
  // The outlet is looked up under the lock, but the lock is released before outlet_list, which
  // takes it again and would otherwise deadlock. Without a stored dumpout the message is dropped.
  Outlet* o = nullptr;
  {
    std::lock_guard<std::mutex> guard(state().lock);
    Record* r = findRecord(x);
    if (!r) return;
    auto it = r->obex.find(gensym("dumpout"));
    if (it == r->obex.end()) return;
    o = reinterpret_cast<Outlet*>(it->second);
  }
  outlet_list(o, s, ac, av);
}

// ---- atoms ------------------------------------------------------------------------------

t_atom_long atom_getlong(const t_atom* a) {
  if (!a) return 0;
  if (a->a_type == A_LONG) return a->a_w.w_long;
  if (a->a_type == A_FLOAT) {
    const double v = a->a_w.w_float;
    if (!std::isfinite(v)) return 0;
    // Converting a double outside the 64-bit range is undefined, so the value is held just inside
    // it; infinities and NaN were turned into 0 above.
    return static_cast<t_atom_long>(std::clamp(v, -9.2e18, 9.2e18));
  }
  return 0;
}

t_atom_float atom_getfloat(const t_atom* a) {
  if (!a) return 0.0;
  if (a->a_type == A_FLOAT) return a->a_w.w_float;
  if (a->a_type == A_LONG) return static_cast<double>(a->a_w.w_long);
  return 0.0;
}

t_symbol* atom_getsym(const t_atom* a) {
  if (a && a->a_type == A_SYM && a->a_w.w_sym) return a->a_w.w_sym;
  return gensym("");
}

t_max_err atom_setlong(t_atom* a, t_atom_long v) {
  if (!a) return MAX_ERR_INVALID_PTR;
  a->a_type = A_LONG;
  a->a_w.w_long = v;
  return MAX_ERR_NONE;
}

t_max_err atom_setfloat(t_atom* a, double v) {
  if (!a) return MAX_ERR_INVALID_PTR;
  a->a_type = A_FLOAT;
  a->a_w.w_float = v;
  return MAX_ERR_NONE;
}

t_max_err atom_setsym(t_atom* a, t_symbol* s) {
  if (!a) return MAX_ERR_INVALID_PTR;
  a->a_type = A_SYM;
  a->a_w.w_sym = s ? s : gensym("");
  return MAX_ERR_NONE;
}

t_max_err atom_setdouble_array(long ac, t_atom* av, long count, double* vals) {
  if (!av || !vals) return MAX_ERR_INVALID_PTR;
  // The shorter length wins, so neither array is overrun and surplus values are dropped without an
  // error.
  const long n = std::min(ac, count);
  for (long i = 0; i < n; ++i)
    atom_setfloat(av + i, vals[i]);
  return MAX_ERR_NONE;
}

// Keeps the caller's array if it is large enough, leaving *ac at its old size, so 8 stays 8 when 3
// are asked for. Otherwise it makes a zeroed array, sets *ac to its length and sets *alloc to 1,
// which tells the caller that there is a new array to free.
t_max_err atom_alloc_array(long minsize, long* ac, t_atom** av, char* alloc) {
  if (!ac || !av || minsize < 0) return MAX_ERR_INVALID_PTR;
  if (alloc) *alloc = 0;
  if (*av && *ac >= minsize) return MAX_ERR_NONE;
  // A request for 0 still gives one atom, so success always leaves a usable pointer.
  const long n = std::max(minsize, 1L);
  auto* atoms = static_cast<t_atom*>(std::calloc(static_cast<size_t>(n), sizeof(t_atom)));
  if (!atoms) return MAX_ERR_GENERIC;
  *av = atoms;
  *ac = n;
  if (alloc) *alloc = 1;
  return MAX_ERR_NONE;
}

t_max_err atom_alloc(long* ac, t_atom** av, char* alloc) {
  return atom_alloc_array(1, ac, av, alloc);
}

// ---- audio ------------------------------------------------------------------------------

void z_dsp_setup(t_pxobject* x, long nsignals) {
  if (!x) return;
  // The object keeps the number as given, while its record holds it with negatives raised to 0.
  x->z_in = nsignals;
  std::lock_guard<std::mutex> guard(state().lock);
  if (Record* r = findRecord(x)) r->signalInlets = std::max(nsignals, 0L);
}

void set_zero64(double* dst, long n) {
  if (dst && n > 0) std::memset(dst, 0, static_cast<size_t>(n) * sizeof(double));
}

void dsp_add64(t_object* chain, t_object* x, t_perfroutine64 f, long flags, void* userparam) {
  // The varargs carry no types, so these must be exactly what object_method reads for this
  // selector.
  object_method(chain, gensym("dsp_add64"), x, f, flags, userparam);
}

// ---- scheduling -------------------------------------------------------------------------

t_clock* clock_new(void* obj, method fn) {
  if (!fn) return nullptr;
  auto* c = new ClockObj;
  c->owner = obj;
  c->fn = fn;
  addRecord(c, Kind::Clock);
  return &c->header;
}

// The delay time is ignored: the clock is just marked as due and runs at the next
// maxhost_clock_fire. Several calls before that still give one run.
void clock_delay(t_clock* x, long) {
  if (x) reinterpret_cast<ClockObj*>(x)->pending.store(true);
}

long systhread_ismainthread(void) {
  const long mode = gMainThreadOverride.load();
  if (mode >= 0) return mode ? 1 : 0;
  return mainThread().load() == std::this_thread::get_id() ? 1 : 0;
}

// ---- control: clocks and threads ----------------------------------------------------------

long maxhost_clock_fire(void) {
  std::vector<ClockObj*> due;
  {
    std::lock_guard<std::mutex> guard(state().lock);
    for (auto& [ptr, record] : state().records) {
      if (record.kind != Kind::Clock) continue;
      auto* c = static_cast<ClockObj*>(const_cast<void*>(ptr));
      if (c->pending.exchange(false)) due.push_back(c);
    }
  }
  long fired = 0;
  for (ClockObj* c : due) {
    {
      // A routine fired earlier in this round may have freed this clock.
      std::lock_guard<std::mutex> guard(state().lock);
      if (!findRecord(c)) continue;
    }
    guarded(static_cast<t_object*>(c->owner), "clock routine",
            [&] { reinterpret_cast<void (*)(void*)>(c->fn)(c->owner); });
    // Counts the routines that were started, including one whose exception was caught by guarded.
    // Clocks freed in the meantime are not counted.
    ++fired;
  }
  return fired;
}

long maxhost_clock_pending(void) {
  std::lock_guard<std::mutex> guard(state().lock);
  long n = 0;
  for (auto& [ptr, record] : state().records)
    if (record.kind == Kind::Clock && static_cast<const ClockObj*>(ptr)->pending.load()) ++n;
  return n;
}

void maxhost_set_main_thread(void) {
  mainThread().store(std::this_thread::get_id());
}

void maxhost_set_main_thread_override(long mode) {
  // All negative modes are stored as -1, which hands the decision back to the real thread id.
  gMainThreadOverride.store(mode < 0 ? -1 : mode);
}

} // extern "C"
