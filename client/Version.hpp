#pragma once

namespace vesk::client {

// The version and the commit this build was made from: "0.1 (commit 4b80e0c...)", printed by
// the objects' "version" message and vesk-render --version.
const char* versionString();

} // namespace vesk::client
