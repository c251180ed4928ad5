#pragma once

// The names a patch drives an object by, from its client's tables, for the programs that run
// a built plug-in or external as a patch would.

#include <optional>
#include <string>

namespace vesk::tools {

struct PatchNames {
  std::string source;   // the attribute of the buffer analysed
  std::string record;   // that of the buffer that receives each frame's record
  std::string analysis; // the message that analyses the source, and the reply once it plays
};

// Those of the object of the list made as `hostClass`; nothing for any other class.
std::optional<PatchNames> patchNamesOf(const std::string& hostClass);

} // namespace vesk::tools
