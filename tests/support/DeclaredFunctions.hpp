#pragma once

// The functions a C header declares, by name: every declaration that starts a line with its
// return type (the stand-in's headers are written so), not the typedefs, macros or comments.

#include <fstream>
#include <regex>
#include <set>
#include <string>

namespace vesk::test {

inline std::set<std::string> declaredFunctions(const std::string& header) {
  static const std::regex declaration(
      R"(^(?:const )?[A-Za-z_][A-Za-z0-9_]*\**\s+\**([a-z_][a-z0-9_]*)\()");
  std::ifstream in(header);
  std::set<std::string> names;
  std::smatch match;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("typedef", 0) != 0 && std::regex_search(line, match, declaration))
      names.insert(match[1]);
  return names;
}

} // namespace vesk::test
