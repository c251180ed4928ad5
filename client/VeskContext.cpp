/*
 * Adds message streams on the heap, so earlier references survive vector growth.
 */
#include "client/VeskContext.hpp"

namespace vesk::client {

std::ostream& VeskContext::newMessageStream() {
  mMessages.push_back(std::make_unique<std::ostringstream>());
  return *mMessages.back();
}

} // namespace vesk::client
