#pragma once

namespace vesk::client {

// Identifier of this build of the toolkit, printed by the objects' "version" message.
const char* versionString();

} // namespace vesk::client
