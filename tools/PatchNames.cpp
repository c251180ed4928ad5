/*
 * Finds an object by its exact host class name and collects from its reference the first input
 * buffer, the first plain buffer and the analysis message.
 */
#include "tools/PatchNames.hpp"

#include "client/ObjectReference.hpp"

namespace vesk::tools {

std::optional<PatchNames> patchNamesOf(const std::string& hostClass) {
  using client::AttributeReference;
  for (const client::ObjectReference& object : client::allObjectReferences()) {
    if (object.className != hostClass) continue;
    const auto nameOf = [&](AttributeReference::Kind kind) {
      // A missing buffer gives an empty name, not a failed lookup.
      const AttributeReference* a = object.firstOfKind(kind);
      return a ? a->name : std::string();
    };
    return PatchNames{nameOf(AttributeReference::Kind::kInputBuffer),
                      nameOf(AttributeReference::Kind::kBuffer), object.analysisMessage};
  }
  return std::nullopt;
}

} // namespace vesk::tools
