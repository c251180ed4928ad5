#pragma once

// How hosts spell the names a client's tables declare: in lower case. The parameter
// "maxFFTSize" is the attribute "maxfftsize", the message "MixedCase" the method "mixedcase".

#include <string>

namespace vesk::client {

std::string attributeName(const char* name);

} // namespace vesk::client
