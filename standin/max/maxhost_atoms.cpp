// The stand-in host's atoms, and the text form in which tests and properties write them.
#include "HostState.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace maxhost {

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

// Bare words are tried as an integer, then as a double, and otherwise become symbols; quoted words
// skip both number tests. So 3 0.5 foo "12" gives a long 3, a float 0.5 and the symbols foo and
// 12. Null text gives an empty list.
std::vector<t_atom> parseAtoms(const char* text) {
  std::vector<t_atom> atoms;
  if (!text) return atoms;
  const char* p = text;
  while (*p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
      ++p;
    // Trailing white space ends the loop here, before it could add an empty symbol.
    if (!*p) break;
    std::string word;
    bool quoted = false;
    if (*p == '"') {
      quoted = true;
      ++p;
      while (*p && *p != '"')
        word += *p++;
      // An unclosed quote runs to the end of the text, so p must not step past the terminator.
      if (*p == '"') ++p;
    } else {
      while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r')
        word += *p++;
    }
    if (!quoted && !word.empty()) {
      char* end = nullptr;
      const long long asLong = std::strtoll(word.c_str(), &end, 10);
      // The whole word has to be consumed: strtoll stops at the point in 1.5, which leaves the
      // word to strtod. A word such as 3x fails both tests and becomes a symbol.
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

std::string atomsText(const std::vector<t_atom>& atoms) {
  std::string text;
  char number[64];
  for (const t_atom& a : atoms) {
    if (!text.empty()) text += ' ';
    if (a.a_type == A_LONG) {
      std::snprintf(number, sizeof number, "%lld", static_cast<long long>(a.a_w.w_long));
      text += number;
    } else if (a.a_type == A_FLOAT) {
      // %g keeps six significant digits and drops a zero fraction, so 2.0 is written as 2, which
      // parseAtoms reads back as a long.
      std::snprintf(number, sizeof number, "%g", a.a_w.w_float);
      text += number;
    } else if (a.a_type == A_SYM && a.a_w.w_sym) {
      text += a.a_w.w_sym->s_name;
    }
  }
  return text;
}

} // namespace maxhost

extern "C" {

t_atom_long atom_getlong(const t_atom* a) {
  if (!a) return 0;
  if (a->a_type == A_LONG) return a->a_w.w_long;
  if (a->a_type == A_FLOAT) {
    const double v = a->a_w.w_float;
    // NaN would pass through the clamp below, and converting it to an integer is undefined.
    // Infinities also give 0 rather than a limit.
    if (!std::isfinite(v)) return 0;
    // A double outside the integer's range must not be cast, so the limits sit just inside the
    // 64-bit range: 1e19 gives 9200000000000000000. The cast truncates toward zero, -2.7 to -2.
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
  // Atoms beyond the shorter length keep their contents, and a negative length writes nothing yet
  // still succeeds.
  const long n = std::min(ac, count);
  for (long i = 0; i < n; ++i)
    atom_setfloat(av + i, vals[i]);
  return MAX_ERR_NONE;
}

t_max_err atom_alloc_array(long minsize, long* ac, t_atom** av, char* alloc) {
  if (!ac || !av || minsize < 0) return MAX_ERR_INVALID_PTR;
  if (alloc) *alloc = 0;
  // A large enough array is reused and *ac keeps its capacity. A smaller one is replaced without
  // being freed, so it remains the caller's to release.
  if (*av && *ac >= minsize) return MAX_ERR_NONE;
  // At least one atom is requested, since calloc may return null for a size of zero and that would
  // look like a failure.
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

} // extern "C"
