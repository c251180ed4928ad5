/*
 * Lower-cases a copy of a name byte by byte, null giving an empty string.
 */
#include "client/ParameterNames.hpp"

#include <cctype>

namespace vesk::client {

std::string attributeName(const char* name) {
  std::string out(name ? name : "");
  // Without the unsigned char cast, a negative char could make tolower's behaviour undefined.
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

} // namespace vesk::client
