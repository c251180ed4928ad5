// The references of every object of the list, from its client's tables and its text.
#include "VeskObjects.hpp"
#include "client/ObjectReference.hpp"

#include <vector>

namespace vesk::client {

std::vector<ObjectReference> allObjectReferences() {
  std::vector<ObjectReference> references;
  objects::AllObjects::forEach([&]<typename Client>() {
    const objects::ObjectInfo& info = objects::ObjectDescription<Client>::kInfo;
    references.push_back(objectReference<Client>(info.hostClass, info.text));
  });
  return references;
}

} // namespace vesk::client
