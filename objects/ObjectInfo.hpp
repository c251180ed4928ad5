#pragma once

// What the list of objects (objects/CMakeLists.txt) says of each object, with nothing but the
// standard library, so that programs that only load the objects' plug-ins can read it too.

#include <string_view>

namespace vesk::objects {

struct ObjectInfo {
  const char* client;        // "MeshRoamClient"
  const char* hostClass;     // "vesk.meshroam~"
  const char* name;          // the renderer's name for it, "meshroam"
  long recordSize;           // the size of the output buffer that receives its frame record
  const char* recordColumns; // comma-separated names of the record's values (its leading ones)
  const char* text;          // objects/<class>.txt (see client/ObjectReference.hpp)

  // The text's first line: what the object does, in a sentence.
  constexpr std::string_view digest() const {
    const std::string_view all = text;
    return all.substr(0, all.find('\n'));
  }
};

} // namespace vesk::objects
