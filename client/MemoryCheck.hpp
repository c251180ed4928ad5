#pragma once

#include "client/Result.hpp"

namespace vesk::client {

// Bytes of memory the process can still take (the system's available memory).
double availableMemoryBytes();

// kOk when `neededBytes` fits in the available memory, else an error naming both sizes.
Result checkMemoryFor(double neededBytes);

} // namespace vesk::client
