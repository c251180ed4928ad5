#pragma once

// An object the renderer can run: what the list of objects says of it (its command-line name,
// its host class, its text, the names of the values its output buffer receives per frame),
// and the functions that render it and print its help (ObjectRenderer<Client> makes them).

#include "objects/ObjectInfo.hpp"

#include <cctype>
#include <iosfwd>
#include <span>
#include <string>

namespace vesk::tools {

// The tools drive the clients and objects, in their terms.
using namespace client;
using namespace objects;

struct RenderObject {
  const char* name;          // "meshroam"
  const char* hostClass;     // "vesk.meshroam~"
  const char* recordColumns; // comma-separated names of the output buffer's values
  std::string_view digest;   // the first line of the object's text
  int (*run)(const RenderObject& object, std::span<const std::string> args);
  void (*help)(const RenderObject& object, std::ostream& out);

  // The digest as it completes "vesk.meshroam~, which ...": lower-case, without its stop.
  std::string summary() const {
    std::string s(digest);
    if (!s.empty() && s.back() == '.') s.pop_back();
    if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    return s;
  }
};

} // namespace vesk::tools
