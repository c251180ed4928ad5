#pragma once

// What the operating system reports about physical memory, on each platform the objects run
// on. The memory checks (MemoryCheck) add budgets and reservations on top of it.

namespace vesk::client {

// Bytes of physical memory the system could give this process now without swapping: Linux's
// MemAvailable, Windows' available physical memory, macOS's free, inactive and purgeable
// pages. 0 when the system does not tell.
double systemAvailableBytes();

} // namespace vesk::client
