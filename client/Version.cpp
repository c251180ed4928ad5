/*
 * Joins the version text at compile time into one static string literal.
 */
#include "client/Version.hpp"

#include "VeskBuildInfo.hpp"

namespace vesk::client {

const char* versionString() {
  return VESK_VERSION " (commit " VESK_COMMIT ")";
}

} // namespace vesk::client
