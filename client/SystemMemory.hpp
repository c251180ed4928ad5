#pragma once

// What the operating system reports about physical memory and the process's limits, on each
// platform the objects run on. The memory checks (MemoryCheck) add budgets and reservations
// on top of it.

#include <filesystem>

namespace vesk::client {

// Bytes of physical memory the system could give this process now without swapping: Linux's
// MemAvailable, Windows' available physical memory, macOS's free, inactive and purgeable
// pages. 0 when the system does not tell.
double systemAvailableBytes();

// What the process's own limits leave it, and the name of the one that leaves least (null
// when none is set: infinite bytes). On Linux: the address-space and data limits (ulimit -v,
// ulimit -d), less what `threads` new threads take of them beside the memory an analysis
// counts (their stacks and malloc arenas), and the memory limit of the process's control
// group (v2 or v1).
struct ProcessLimit {
  double bytes;
  const char* name;
};
ProcessLimit processLimitRoom(long threads);

// The memory the control group's limit (and those of the groups above it) leaves, read from
// `root`'s proc/self/cgroup, proc/self/mountinfo and the groups' files below it ("/" for this
// process): the limit less the usage, the usage's inactive file pages (which the kernel drops
// before it runs out) left out. Infinite where no limit is set or the files cannot be read.
double cgroupMemoryRoomBytes(const std::filesystem::path& root);

} // namespace vesk::client
