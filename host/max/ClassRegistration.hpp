#pragma once

// What a host class of a client declares besides its signal side: one attribute per
// parameter (typed by its kind, labelled with its description, an enumeration with its
// options), the fixed parameters as read-only attributes, the "warnings" switch and one
// method per client message.

#include "client/ParameterText.hpp"
#include "client/ParameterTypes.hpp"

#include "host/max/MaxApi.hpp"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <span>
#include <string>
#include <type_traits>

namespace vesk::max::impl {

using namespace client;

// A function of the binding as the host's generic method type, which the host calls through
// the function's real signature. Casting through void (*)() says that the change is meant.
template <typename F>
method asMethod(F* f) {
  return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// An atom count for the host calls that take a short one.
inline short atomCount(long n) {
  return static_cast<short>(std::clamp<long>(n, 0, SHRT_MAX));
}

// The host type of a parameter's attribute; FFT settings are a list of sizes.
constexpr const char* attributeType(ParameterKind kind) {
  switch (kind) {
  case ParameterKind::kInputBuffer:
  case ParameterKind::kBuffer:
    return "symbol";
  case ParameterKind::kLong:
    return "atom_long";
  case ParameterKind::kFloat:
    return "float64";
  case ParameterKind::kEnum:
    return "long";
  default:
    return "atom";
  }
}

// Adds the attribute of the parameter `parameterName` and returns the attribute's name.
const char* addAttribute(t_class* c, const char* parameterName, const char* type, long flags,
                         method getter, method setter, const char* label);

// The attribute's default as the host shows it ("default"; none for an empty text) and,
// unless it is set only by the creation arguments, its value kept in the patcher ("save").
void addDefault(t_class* c, const char* attribute, const std::string& defaultValue, bool saved);

// Shows an attribute as a menu of the options, which it takes by index.
void addEnumerationOptions(t_class* c, const char* attribute, std::span<const char* const> options);

template <typename Descriptor>
void addParameterAttribute(t_class* c, const Descriptor& d, method getter, method setter) {
  using Kind = typename Descriptor::kind;
  const char* name = addAttribute(c, d.name, attributeType(parameterKind<Kind>()), 0, getter,
                                  setter, d.description);
  if constexpr (std::is_same_v<Kind, EnumT>)
    addEnumerationOptions(c, name, std::span(d.options.data(), d.numOptions));
  addDefault(c, name, defaultValueText(d), true);
}

// A fixed parameter is set by the creation arguments only, which the patcher keeps itself.
template <typename Descriptor>
void addFixedParameterAttribute(t_class* c, const Descriptor& d, method getter) {
  const char* name =
      addAttribute(c, d.name, "atom_long", ATTR_SET_OPAQUE_USER, getter, nullptr, d.description);
  addDefault(c, name, defaultValueText(d), false);
}

// The on/off switch of warning reports, a t_atom_long stored at `offset` in the object.
void addWarningsAttribute(t_class* c, std::size_t offset);

// The method of a client message, unless the host keeps its name for a method of its own.
void addMessageMethod(t_class* c, const char* messageName, method m);

} // namespace vesk::max::impl
