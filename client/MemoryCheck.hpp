#pragma once

#include "client/Result.hpp"

namespace vesk::client {

// Bytes of memory the process can still take: the system's available memory, or less when
// limitMemoryTo (or VESK_MEMORY_LIMIT_MB in the environment) set a smaller budget.
double availableMemoryBytes();

// A budget for this process below the machine's available memory (0: none), for a process
// that shares the machine with others.
void limitMemoryTo(double bytes);

// kOk when `neededBytes` fits in the available memory, else an error naming both sizes.
Result checkMemoryFor(double neededBytes);

// The same check for what making an object would allocate for a creation argument: throws
// std::length_error naming the argument, its value and both sizes when it cannot fit, before
// anything is allocated.
void requireMemoryForCreation(double neededBytes, const char* argument, long long value);

} // namespace vesk::client
