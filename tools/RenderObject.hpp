#pragma once

// An object the renderer can run: its command-line name, its host class, a line about it,
// the names of the values its output buffer receives per frame, and the functions that
// render it and print its help (ObjectRenderer<Client> makes them).

#include <iosfwd>
#include <span>
#include <string>

namespace vesk::client {

struct RenderObject {
  const char* name;          // "meshroam"
  const char* hostClass;     // "vesk.meshroam~"
  const char* summary;       // completes "vesk.meshroam~, which ..."
  const char* recordColumns; // comma-separated names of the output buffer's values
  int (*run)(const RenderObject& object, std::span<const std::string> args);
  void (*help)(const RenderObject& object, std::ostream& out);
};

} // namespace vesk::client
