#pragma once

// Parameter values to and from Pd atoms: the creation arguments, the values of an attribute's
// message and those the dump outlet reports. A buffer value is an adaptor of the Pd array the
// atom names. Pd's atoms are floats; whole-number parameters take the float truncated, as a
// host's integer reading of a float atom does. What the values are is the client's parameter
// text (client/ParameterText.hpp); this is Pd's atoms for it.

#include "client/FFTParams.hpp"
#include "client/ParameterSet.hpp"
#include "client/ParameterText.hpp"
#include "client/ParameterTypes.hpp"
#include "host/pd/PdBufferAdaptor.hpp"

#include "m_pd.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace vesk::pd::impl {

using namespace client;

inline std::optional<Index> wholeNumber(const t_atom& a) {
  if (a.a_type != A_FLOAT || !std::isfinite(a.a_w.w_float)) return std::nullopt;
  constexpr double kLimit = 9.0e18;
  const double v = std::fmax(-kLimit, std::fmin(kLimit, static_cast<double>(a.a_w.w_float)));
  return static_cast<Index>(v);
}

// An atom as the patch shows it, for messages.
inline std::string atomText(const t_atom& a) {
  if (a.a_type == A_SYMBOL) return a.a_w.w_symbol->s_name;
  if (a.a_type != A_FLOAT) return "(not a number)";
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(a.a_w.w_float));
  return text;
}

// The fixed parameters' creation arguments: one number each. A symbol, or a number too large
// for a float (which Pd makes infinite), is refused by its text and the default kept.
struct CreationArgumentFetcher {
  template <typename Kind>
  HostValue<typename Kind::type> operator()(Kind, t_atom*& a, t_atom*) const {
    static_assert(isIntegerKind<Kind>, "fixed parameters are whole numbers");
    const t_atom& atom = *a++;
    if (const auto value = wholeNumber(atom)) return *value;
    return UnreadableValue{atomText(atom)};
  }
};

// The value of a parameter of a kind that one atom holds; none for an atom of the wrong type.
template <typename Descriptor>
std::optional<typename Descriptor::type> valueFromAtom(const Descriptor& d, const t_atom& a) {
  using Kind = typename Descriptor::kind;
  if constexpr (std::is_same_v<Kind, EnumT>) {
    if (a.a_type == A_SYMBOL)
      if (const auto k = optionIndex(d, a.a_w.w_symbol->s_name)) return k;
    return wholeNumber(a);
  } else if constexpr (std::is_same_v<Kind, LongT>) {
    return wholeNumber(a);
  } else if constexpr (std::is_same_v<Kind, FloatT>) {
    if (a.a_type != A_FLOAT || !std::isfinite(a.a_w.w_float)) return std::nullopt;
    return static_cast<double>(a.a_w.w_float);
  } else {
    static_assert(isBufferKind<Kind>, "unsupported parameter kind");
    if (a.a_type != A_SYMBOL) return std::nullopt;
    return std::make_shared<PdBufferAdaptor>(a.a_w.w_symbol);
  }
}

// The value a list of atoms asks for; no atoms mean the default. FFT settings take one to
// three sizes (window, hop, FFT size); the missing ones are the default's.
template <typename Descriptor>
std::optional<typename Descriptor::type> valueFromAtoms(const Descriptor& d, int ac,
                                                        const t_atom* av) {
  using Kind = typename Descriptor::kind;
  if (ac <= 0 || !av) return d.makeDefault();
  if constexpr (std::is_same_v<Kind, FFTParamsT>) {
    if (ac > 3) return std::nullopt;
    Index sizes[3] = {};
    for (int i = 0; i < ac; ++i) {
      const auto size = wholeNumber(av[i]);
      if (!size) return std::nullopt;
      sizes[i] = *size;
    }
    return fftSettingsFrom(d.defaultValue, std::span<const Index>(sizes, ac));
  } else if constexpr (std::is_same_v<Kind, InputBufferT>) {
    // A source of several channels: an array for each.
    if (ac == 1) return valueFromAtom(d, av[0]);
    std::vector<t_symbol*> names;
    for (int i = 0; i < ac; ++i) {
      if (av[i].a_type != A_SYMBOL) return std::nullopt;
      names.push_back(av[i].a_w.w_symbol);
    }
    return std::make_shared<PdBufferAdaptor>(std::move(names));
  } else {
    if (ac > 1) return std::nullopt;
    return valueFromAtom(d, av[0]);
  }
}

// The atoms that report a value: the three sizes of FFT settings, the array's name for a
// buffer (each of a source's arrays; none while no array is set), one number otherwise.
template <typename Kind>
std::vector<t_atom> valueToAtoms(const typename Kind::type& value) {
  std::vector<t_atom> atoms;
  const auto addNumber = [&](double v) {
    atoms.emplace_back();
    SETFLOAT(&atoms.back(), static_cast<t_float>(v));
  };
  if constexpr (std::is_same_v<Kind, FFTParamsT>) {
    for (const Index size : fftSizes(value))
      addNumber(static_cast<double>(size));
  } else if constexpr (isBufferKind<Kind>) {
    const auto* arrays = dynamic_cast<const PdBufferAdaptor*>(value.get());
    if (arrays) {
      for (t_symbol* name : arrays->names()) {
        atoms.emplace_back();
        SETSYMBOL(&atoms.back(), name ? name : gensym(""));
      }
    } else if (value) {
      atoms.emplace_back();
      SETSYMBOL(&atoms.back(), gensym(value->asString().c_str()));
    }
  } else {
    addNumber(static_cast<double>(value));
  }
  return atoms;
}

} // namespace vesk::pd::impl
