#pragma once

// The objects vesk-render knows, by name: every object of the list (VeskObjects.hpp), rendered
// by ObjectRenderer from its client's parameter table and its renderer traits.

#include "VeskObjectRendering.hpp"
#include "tools/ObjectRenderer.hpp"
#include "tools/RenderObject.hpp"

#include <array>
#include <string_view>

namespace vesk::tools {

// The tools drive the clients and objects, in their terms.
using namespace client;
using namespace objects;

template <typename Client>
constexpr RenderObject makeRenderObject() {
  const objects::ObjectInfo& info = objects::ObjectDescription<Client>::kInfo;
  return {info.name,
          info.hostClass,
          info.recordColumns,
          info.digest(),
          &ObjectRenderer<Client>::run,
          &ObjectRenderer<Client>::help};
}

inline constexpr auto kRenderObjects = objects::AllObjects::apply([]<typename... Clients>() {
  return std::array<RenderObject, sizeof...(Clients)>{makeRenderObject<Clients>()...};
});

inline const RenderObject* findRenderObject(std::string_view name) {
  for (const RenderObject& object : kRenderObjects)
    if (name == object.name) return &object;
  return nullptr;
}

} // namespace vesk::tools
