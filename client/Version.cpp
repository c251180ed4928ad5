#include "client/Version.hpp"

namespace vesk::client {

const char* versionString() { return "3b7d1e94c0a2f6d85e19b4c7a03d6f2e81c59b70"; }

} // namespace vesk::client
