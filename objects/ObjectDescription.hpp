#pragma once

// The objects as types: AllObjects (VeskObjects.hpp, written by the build from the list in
// objects/CMakeLists.txt) is the type list of their clients, and ObjectDescription<Client>
// gives each one's ObjectInfo. Whatever serves every object (the renderer, the documents, the
// typed tests, the fuzz targets) walks the list:
//
//   AllObjects::forEach([]<typename Client>() {
//     const ObjectInfo& info = ObjectDescription<Client>::kInfo;
//     std::cout << info.hostClass << ": " << info.digest() << '\n';
//   });

#include "objects/ObjectInfo.hpp"

#include <cstddef>

namespace vesk::objects {

// Specialised for each object in VeskObjects.hpp: static constexpr const ObjectInfo& kInfo.
template <typename Client>
struct ObjectDescription;

template <typename... Clients>
struct ObjectTypes {
  static constexpr std::size_t size = sizeof...(Clients);

  // Calls f.template operator()<Client>() for each client, in the list's order.
  template <typename F>
  static constexpr void forEach(F&& f) {
    (f.template operator()<Clients>(), ...);
  }

  // f.template operator()<Clients...>(): the whole list at once.
  template <typename F>
  static constexpr decltype(auto) apply(F&& f) {
    return f.template operator()<Clients...>();
  }

  // The list's clients as the arguments of another template.
  template <template <typename...> typename T>
  using Apply = T<Clients...>;
};

} // namespace vesk::objects
