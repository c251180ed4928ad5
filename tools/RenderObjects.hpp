#pragma once

// The objects vesk-render knows, by name. Adding one is one line here (and its client's
// header); ObjectRenderer does the rest from the client's parameter table.

#include "objects/MeshCycleClient.hpp"
#include "objects/MeshMoteClient.hpp"
#include "objects/MeshRoamClient.hpp"
#include "tools/ObjectRenderer.hpp"
#include "tools/RecordFormat.hpp"
#include "tools/RenderObject.hpp"

#include <span>
#include <string_view>

namespace vesk::client {

template <typename Client>
constexpr RenderObject makeRenderObject(const char* name, const char* hostClass,
                                        const char* summary) {
  return {name,
          hostClass,
          summary,
          recordColumnsOf(hostClass),
          &ObjectRenderer<Client>::run,
          &ObjectRenderer<Client>::help};
}

inline constexpr RenderObject kRenderObjects[] = {
    makeRenderObject<MeshRoamClient>("meshroam", "vesk.meshroam~",
                                     "plays through the sound and, after a minimum run, jumps "
                                     "to a similar moment elsewhere"),
    makeRenderObject<MeshMoteClient>("meshmote", "vesk.meshmote~",
                                     "plays the sound as an endless stream of spectral grains, "
                                     "each frame moving to one of its nearest similar frames"),
    makeRenderObject<MeshCycleClient>("meshcycle", "vesk.meshcycle~",
                                      "plays the seamless loop of the sound nearest to the loop "
                                      "asked for with start and end"),
};

static_assert(recordSizeOf("vesk.meshroam~") == MeshRoamClient::kRecordSize);
static_assert(recordSizeOf("vesk.meshmote~") == MeshMoteClient::kRecordSize);
static_assert(recordSizeOf("vesk.meshcycle~") == MeshCycleClient::kRecordSize);

inline const RenderObject* findRenderObject(std::string_view name) {
  for (const RenderObject& object : kRenderObjects)
    if (name == object.name) return &object;
  return nullptr;
}

} // namespace vesk::client
