#pragma once

// Parameter values to and from the host's atoms: the creation arguments, the atoms a setter
// receives and those a getter hands back. A buffer value is an adaptor of the buffer the
// atom names, whose notifications go to `owner`. What the values are is the client's
// parameter text (client/ParameterText.hpp); this is the host's atoms for it.

#include "client/FFTParams.hpp"
#include "client/ParameterSet.hpp"
#include "client/ParameterText.hpp"
#include "client/ParameterTypes.hpp"
#include "host/max/MaxBufferAdaptor.hpp"

#include "host/max/MaxApi.hpp"

#include <cmath>
#include <cstdio>
#include <memory>
#include <span>
#include <type_traits>

namespace vesk::max::impl {

using namespace client;

// The value of a parameter of a kind that one atom holds.
template <typename Kind>
typename Kind::type valueFromAtom(t_object* owner, const t_atom* a) {
  if constexpr (isIntegerKind<Kind>) {
    return atom_getlong(a);
  } else if constexpr (std::is_same_v<Kind, FloatT>) {
    return atom_getfloat(a);
  } else {
    static_assert(isBufferKind<Kind>, "unsupported parameter kind");
    // The empty symbol is how no buffer reads (valueToAtoms), and so how it comes back.
    t_symbol* name = atom_getsym(a);
    if (!name || !*name->s_name) return nullptr;
    return std::make_shared<MaxBufferAdaptor>(owner, name);
  }
}

// The value a setter's atoms ask for; no atoms mean the default. FFT settings take one to
// three sizes (window, hop, FFT size); the missing ones are the default's.
template <typename Descriptor>
typename Descriptor::type valueFromAtoms(t_object* owner, const Descriptor& d, long ac,
                                         const t_atom* av) {
  using Kind = typename Descriptor::kind;
  if (ac <= 0 || !av) return d.makeDefault();
  if constexpr (std::is_same_v<Kind, FFTParamsT>) {
    Index sizes[3] = {};
    const long count = ac < 3 ? ac : 3;
    for (long i = 0; i < count; ++i)
      sizes[i] = atom_getlong(av + i);
    return fftSettingsFrom(d.defaultValue, std::span<const Index>(sizes, count));
  } else {
    return valueFromAtom<Kind>(owner, av);
  }
}

// The creation arguments' fetcher for ParameterSetView::setParameterValues: one atom per
// parameter.
// A symbol, or a number beyond every whole number, where a whole number goes is refused by
// its text and the default kept.
struct CreationArgumentFetcher {
  t_object* owner;

  template <typename Kind>
  HostValue<typename Kind::type> operator()(Kind, t_atom*& a, t_atom*) const {
    const t_atom* atom = a++;
    if constexpr (isIntegerKind<Kind>) {
      if (atom->a_type == A_SYM) return UnreadableValue{atom_getsym(atom)->s_name};
      if (atom->a_type == A_FLOAT && !(std::fabs(atom_getfloat(atom)) < 9.2e18)) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", static_cast<double>(atom_getfloat(atom)));
        return UnreadableValue{text};
      }
    }
    return valueFromAtom<Kind>(owner, atom);
  }
};

// Fills a getter's atoms with a value: the three sizes of FFT settings, one atom otherwise.
// No buffer reads as the empty symbol.
template <typename Kind>
t_max_err valueToAtoms(const typename Kind::type& value, long* ac, t_atom** av) {
  char alloc = 0;
  if constexpr (std::is_same_v<Kind, FFTParamsT>) {
    if (atom_alloc_array(3, ac, av, &alloc) != MAX_ERR_NONE || *ac < 3) return MAX_ERR_GENERIC;
    const auto sizes = fftSizes(value);
    for (int i = 0; i < 3; ++i)
      atom_setlong(*av + i, static_cast<t_atom_long>(sizes[i]));
    return MAX_ERR_NONE;
  } else {
    if (atom_alloc(ac, av, &alloc) != MAX_ERR_NONE || *ac < 1) return MAX_ERR_GENERIC;
    if constexpr (isIntegerKind<Kind>) {
      atom_setlong(*av, static_cast<t_atom_long>(value));
    } else if constexpr (std::is_same_v<Kind, FloatT>) {
      atom_setfloat(*av, value);
    } else {
      static_assert(isBufferKind<Kind>, "unsupported parameter kind");
      t_symbol* name = gensym("");
      if (const auto* adaptor = dynamic_cast<const MaxBufferAdaptor*>(value.get()))
        name = adaptor->name();
      else if (value)
        name = gensym(value->asString().c_str());
      atom_setsym(*av, name);
    }
    return MAX_ERR_NONE;
  }
}

} // namespace vesk::max::impl
