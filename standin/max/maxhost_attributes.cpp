// The stand-in host's attributes: stored or custom values, their clipping and properties, and
// their setting from creation arguments.
#include "HostState.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>

namespace maxhost {

namespace {

// An empty symbol is handled too, since its first character is the terminator.
bool isAttrName(const t_atom& a) {
  return a.a_type == A_SYM && a.a_w.w_sym && a.a_w.w_sym->s_name[0] == '@';
}

void clipAtoms(const AttrRec* a, std::vector<t_atom>& atoms) {
  if (!a->clip) return;
  for (t_atom& atom : atoms) {
    if (atom.a_type == A_LONG) {
      double v = static_cast<double>(atom.a_w.w_long);
      // The bound is rounded inward so that an integer stays within the range: with a minimum of
      // 0.5, 0 becomes 1, and with a maximum of 3.7, 9 becomes 3.
      if (a->useMin && v < a->clipMin)
        atom.a_w.w_long = static_cast<t_atom_long>(std::ceil(a->clipMin));
      if (a->useMax && v > a->clipMax)
        atom.a_w.w_long = static_cast<t_atom_long>(std::floor(a->clipMax));
    } else if (atom.a_type == A_FLOAT) {
      // Float bounds apply exactly. NaN fails both comparisons and passes through unchanged.
      if (a->useMin && atom.a_w.w_float < a->clipMin) atom.a_w.w_float = a->clipMin;
      if (a->useMax && atom.a_w.w_float > a->clipMax) atom.a_w.w_float = a->clipMax;
    }
  }
}

// Stored attribute values by type: "long" is a C long (32 bits on Win64), "atom_long" a
// t_atom_long.
void writeStored(t_object* x, const AttrRec* a, const t_atom& v) {
  // The offset counts bytes from the start of the object, so it must lie on a field whose C type
  // matches the attribute's type name.
  char* p = reinterpret_cast<char*>(x) + a->offset;
  const std::string type = a->type ? a->type->s_name : "";
  if (type == "char") {
    *reinterpret_cast<char*>(p) = static_cast<char>(atom_getlong(&v));
  } else if (type == "long") {
    *reinterpret_cast<long*>(p) = static_cast<long>(atom_getlong(&v));
  } else if (type == "atom_long") {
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

// Reads the field through the same type names as writeStored. An unknown type returns false, which
// attrGet reports as -1.
bool readStored(t_object* x, const AttrRec* a, t_atom& out) {
  const char* p = reinterpret_cast<const char*>(x) + a->offset;
  const std::string type = a->type ? a->type->s_name : "";
  if (type == "char") {
    out = makeLong(*reinterpret_cast<const char*>(p));
  } else if (type == "long") {
    out = makeLong(*reinterpret_cast<const long*>(p));
  } else if (type == "atom_long") {
    out = makeLong(*reinterpret_cast<const t_atom_long*>(p));
  } else if (type == "float32") {
    out = makeFloat(*reinterpret_cast<const float*>(p));
  } else if (type == "float64") {
    out = makeFloat(*reinterpret_cast<const double*>(p));
  } else if (type == "symbol") {
    t_symbol* s = *reinterpret_cast<t_symbol* const*>(p);
    // A symbol field that was not set yet may be null; it reads as the empty symbol.
    out = makeSym(s ? s : gensym(""));
  } else if (type == "atom") {
    out = *reinterpret_cast<const t_atom*>(p);
  } else {
    return false;
  }
  return true;
}

// Finds the entry by symbol pointer or appends an empty one, so setting a property again
// overwrites its earlier value.
Property& property(AttrRec* a, t_symbol* name) {
  for (Property& p : a->properties)
    if (p.name == name) return p;
  a->properties.push_back(Property{name, nullptr, {}, {}});
  return a->properties.back();
}

AttrRec* newAttr(const char* name, const t_symbol* type, long flags, method get, method set,
                 long offset) {
  if (!name || !*name) return nullptr;
  auto* a = new AttrRec;
  a->name = gensym(name);
  // Without a type the field is treated as a whole t_atom, so the storage at the offset must be
  // large enough for one.
  a->type = type ? const_cast<t_symbol*>(type) : gensym("atom");
  a->flags = flags;
  a->get = get;
  a->set = set;
  a->offset = offset;
  // Registration is what lets class_addattr and attr_addfilter_clip check through findKind that a
  // pointer is an attribute.
  addRecord(a, Kind::Attribute);
  return a;
}

} // namespace

AttrRec* findAttr(t_class* c, t_symbol* name) {
  if (!c) return nullptr;
  // Comparing pointers is enough because gensym returns the same symbol for the same text.
  for (AttrRec* a : c->attrs)
    if (a->name == name) return a;
  return nullptr;
}

// Either opaque flag blocks setting, even if a setter exists. So does having neither a setter nor
// storage, as when attribute_new, which passes offset -1, gets no mset.
bool attrReadOnly(const AttrRec* a) {
  return (a->flags & (ATTR_SET_OPAQUE | ATTR_SET_OPAQUE_USER)) != 0 || (!a->set && a->offset < 0);
}

t_max_err attrSet(t_object* x, AttrRec* a, long ac, const t_atom* av) {
  if (attrReadOnly(a)) return MAX_ERR_GENERIC;
  // Clipping works on a copy, so the caller's atoms stay as they were. A negative count is taken
  // as empty.
  std::vector<t_atom> atoms(av, av + std::max(ac, 0L));
  clipAtoms(a, atoms);
  t_max_err err = MAX_ERR_NONE;
  // A custom setter receives the full clipped list and replaces direct storage, even when the
  // attribute has an offset.
  if (a->set) {
    const bool ok = guarded(x, a->name->s_name, [&] {
      err = callAs<t_max_err (*)(t_object*, t_object*, long, t_atom*)>(a->set)(
          x, &a->header, static_cast<long>(atoms.size()), atoms.data());
    });
    // If guarded reports failure, err may not hold the setter's result, so a general error is
    // returned instead.
    return ok ? err : t_max_err{MAX_ERR_GENERIC};
  }
  // Stored attributes take the first atom. An empty list leaves the field as it was and still
  // counts as success.
  if (!atoms.empty()) writeStored(x, a, atoms[0]);
  return MAX_ERR_NONE;
}

// Returns the number of atoms in out, or -1 on failure. A getter that succeeds without supplying
// an array gives 0, so callers must tell 0 and -1 apart.
long attrGet(t_object* x, AttrRec* a, std::vector<t_atom>& out) {
  out.clear();
  if (a->get) {
    long ac = 0;
    t_atom* av = nullptr;
    t_max_err err = MAX_ERR_NONE;
    const bool ok = guarded(x, a->name->s_name, [&] {
      err = callAs<t_max_err (*)(t_object*, t_object*, long*, t_atom**)>(a->get)(x, &a->header, &ac,
                                                                                 &av);
    });
    if (ok && err == MAX_ERR_NONE && av) out.assign(av, av + std::max(ac, 0L));
    // The getter hands over ownership of its array, which is released even after an error. It must
    // come from the C heap, as atom_alloc_array's calloc storage does; free accepts null.
    std::free(av);
    return ok && err == MAX_ERR_NONE ? static_cast<long>(out.size()) : -1;
  }
  if (a->offset < 0) return -1;
  t_atom v{};
  if (!readStored(x, a, v)) return -1;
  out.push_back(v);
  return 1;
}

t_max_err attrFree(AttrRec* a) {
  std::lock_guard<std::mutex> guard(state().lock);
  // Attributes a class took over belong to it for good.
  for (t_class* c : state().classes)
    for (AttrRec* owned : c->attrs)
      if (owned == a) return MAX_ERR_GENERIC;
  // The record goes before the memory does, under the same lock, so a lookup cannot find a pointer
  // to a deleted attribute.
  state().records.erase(a);
  delete a;
  return MAX_ERR_NONE;
}

} // namespace maxhost

using namespace maxhost;

extern "C" {

t_object* attr_offset_new(const char* name, const t_symbol* type, long flags, const method mget,
                          const method mset, long offset) {
  // A negative offset is the mark for an attribute without storage, so it is refused here.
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
  // The pointer is looked up before the cast, so an object of another kind is refused without
  // reading it as an AttrRec. The cast itself relies on the header standing at the start of
  // AttrRec.
  Kind* kind = findKind(attr);
  if (!kind || *kind != Kind::Attribute) return MAX_ERR_INVALID_PTR;
  auto* a = reinterpret_cast<AttrRec*>(attr);
  // The loop variable is a reference to the list's own pointer, so a replacement keeps the
  // position of the attribute it replaces.
  for (AttrRec*& existing : c->attrs) {
    if (existing->name == a->name) {
      existing = a; // a later attribute of the same name replaces the earlier one
      return MAX_ERR_NONE;
    }
  }
  c->attrs.push_back(a);
  return MAX_ERR_NONE;
}

void* class_attr_get(t_class* c, t_symbol* attrname) {
  AttrRec* a = findAttr(c, attrname);
  return a ? &a->header : nullptr;
}

t_max_err attr_addfilter_clip(void* attr, double min, double max, long usemin, long usemax) {
  if (!attr) return MAX_ERR_INVALID_PTR;
  {
    std::lock_guard<std::mutex> guard(state().lock);
    Kind* kind = findKind(attr);
    if (!kind || *kind != Kind::Attribute) return MAX_ERR_INVALID_PTR;
  }
  auto* a = reinterpret_cast<AttrRec*>(attr);
  a->clip = true;
  a->clipMin = min;
  a->clipMax = max;
  // A bound whose flag is zero is kept but ignored by clipAtoms, so a range can be open at one
  // end.
  a->useMin = usemin != 0;
  a->useMax = usemax != 0;
  return MAX_ERR_NONE;
}

t_max_err class_attr_addattr_parse(t_class* c, const char* attrname, const char* propname,
                                   t_symbol* type, long, const char* parsestr) {
  if (!c || !attrname || !propname) return MAX_ERR_INVALID_PTR;
  // The attribute must already have been added to the class, otherwise the property is refused.
  AttrRec* a = findAttr(c, gensym(attrname));
  if (!a) return MAX_ERR_GENERIC;
  Property& p = property(a, gensym(propname));
  p.type = type;
  // The text keeps its original spelling while the atoms are converted below. Null gives empty
  // text and no atoms.
  p.text = parsestr ? parsestr : "";
  p.atoms = parseAtoms(parsestr);
  // Numbers take the property's type, as a value of that type would be stored.
  const std::string numeric = type ? type->s_name : "";
  for (t_atom& atom : p.atoms) {
    // Symbols keep their type. For numbers, 1 under float32 becomes 1.0, and 2.7 under long
    // becomes 2.
    if (atom.a_type != A_LONG && atom.a_type != A_FLOAT) continue;
    if (numeric == "float32" || numeric == "float64")
      atom = makeFloat(atom_getfloat(&atom));
    else if (numeric == "char" || numeric == "long" || numeric == "atom_long")
      atom = makeLong(atom_getlong(&atom));
  }
  return MAX_ERR_NONE;
}

t_max_err class_attr_addattr_format(t_class* c, const char* attrname, const char* propname,
                                    const t_symbol* type, long, const char* fmt, ...) {
  if (!c || !attrname || !propname || !fmt) return MAX_ERR_INVALID_PTR;
  AttrRec* a = findAttr(c, gensym(attrname));
  if (!a) return MAX_ERR_GENERIC;
  std::vector<t_atom> atoms;
  va_list args;
  va_start(args, fmt);
  // Each recognised letter consumes one argument and other characters consume none. With the
  // format lf and the arguments 3 and 0.5, the atoms are a long 3 and a float 0.5, and the text is
  // 3 0.5.
  for (const char* f = fmt; *f; ++f) {
    switch (*f) {
    case 's':
      atoms.push_back(makeSym(va_arg(args, t_symbol*)));
      break;
    case 'l':
      // The argument must really be a t_atom_long; a plain int belongs to the letter i. Reading
      // the wrong width is undefined.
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
  p.type = type;
  p.text = atomsText(atoms);
  p.atoms = std::move(atoms);
  return MAX_ERR_NONE;
}

// Gives the count of ordinary arguments before the first attribute name: 4 foo @gain 2 gives 2.
// Without an attribute name it gives ac.
long attr_args_offset(short ac, t_atom* av) {
  if (!av || ac <= 0) return 0;
  for (long i = 0; i < ac; ++i)
    if (isAttrName(av[i])) return i;
  return ac;
}

void attr_args_process(void* x, short ac, t_atom* av) {
  if (!x || !av || ac <= 0) return;
  t_class* c = classOf(x);
  auto* object = static_cast<t_object*>(x);
  long i = attr_args_offset(ac, av);
  while (i < ac) {
    // The index stands on an attribute name at each pass, so the symbol is not null and adding 1
    // skips the @ sign.
    const char* name = av[i].a_w.w_sym->s_name + 1;
    long end = i + 1;
    // Values run up to the next name. For 4 @gain 0.5 @mode 1 2, the first pass has i = 1 and end
    // = 3, the second i = 3 and end = 6, so mode receives two atoms.
    while (end < ac && !isAttrName(av[end]))
      ++end;
    AttrRec* a = findAttr(c, gensym(name));
    // An unknown or read-only name is reported and its values are skipped, so later attributes are
    // still set.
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
  // Touches are kept in call order with repeats, and the name is not checked against the class.
  r->touches.push_back(attrname);
  return MAX_ERR_NONE;
}

} // extern "C"
