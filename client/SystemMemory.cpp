#include "client/SystemMemory.hpp"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX // mingw's C++ library defines it already
#define NOMINMAX
#endif
#include <windows.h>
#elif defined(__APPLE__)
#include <mach/mach.h>
#include <mach/mach_host.h>
#else
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace vesk::client {

namespace {

constexpr double kUnlimited = std::numeric_limits<double>::infinity();

// The first line of a file, or "" when it cannot be read.
std::string firstLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// A whole number of bytes, or a negative value for "max", an empty or unreadable file.
double bytesIn(const std::filesystem::path& path) {
  const std::string text = firstLine(path);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return -1.0;
  return std::stod(text);
}

// The value of `key` in a file of "key value" lines (a group's memory.stat), or 0.
double statValue(const std::filesystem::path& path, const std::string& key) {
  std::ifstream in(path);
  std::string name;
  double value = 0.0;
  while (in >> name >> value)
    if (name == key) return value;
  return 0.0;
}

struct GroupFiles {
  const char* limit;
  const char* usage;
  const char* inactiveFile; // the key in memory.stat
};
constexpr GroupFiles kVersion2{"memory.max", "memory.current", "inactive_file"};
constexpr GroupFiles kVersion1{"memory.limit_in_bytes", "memory.usage_in_bytes",
                               "total_inactive_file"};
// v1 shows "no limit" as the largest multiple of the page size.
constexpr double kVersion1Unlimited = 1152921504606846976.0; // 2^60

// The least room the limits of a group, `group` below the mount at `top`, and of the groups
// above it up to the mount's leave.
double roomUpFrom(const std::filesystem::path& top, std::filesystem::path group,
                  const GroupFiles& files) {
  double room = kUnlimited;
  for (;;) {
    const std::filesystem::path folder = top / group;
    const double limit = bytesIn(folder / files.limit);
    if (limit >= 0.0 && limit < kVersion1Unlimited) {
      const double usage = std::max(bytesIn(folder / files.usage), 0.0) -
                           statValue(folder / "memory.stat", files.inactiveFile);
      room = std::min(room, std::max(limit - usage, 0.0));
    }
    if (group.empty()) return room;
    group = group.parent_path();
  }
}

bool listed(const std::string& commaSeparated, const std::string& word) {
  std::istringstream in(commaSeparated);
  for (std::string item; std::getline(in, item, ',');)
    if (item == word) return true;
  return false;
}

} // namespace

double cgroupMemoryRoomBytes(const std::filesystem::path& root) {
  // This process's group in each hierarchy: "0::/path" (v2), "4:memory:/path" (v1).
  std::string groupV2, groupV1;
  bool hasV2 = false, hasV1 = false;
  {
    std::ifstream in(root / "proc/self/cgroup");
    for (std::string line; std::getline(in, line);) {
      const auto first = line.find(':');
      const auto second = first == std::string::npos ? first : line.find(':', first + 1);
      if (second == std::string::npos) continue;
      const std::string controllers = line.substr(first + 1, second - first - 1);
      if (line.compare(0, first, "0") == 0 && controllers.empty()) {
        groupV2 = line.substr(second + 1);
        hasV2 = true;
      } else if (listed(controllers, "memory")) {
        groupV1 = line.substr(second + 1);
        hasV1 = true;
      }
    }
  }
  double room = kUnlimited;
  // Where each hierarchy is mounted: "id parent dev root mountpoint options... - type source
  // superoptions".
  std::ifstream in(root / "proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    const auto dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream fields(line.substr(0, dash)), tail(line.substr(dash + 3));
    std::string id, parent, device, mountRoot, mountPoint, type, source, options;
    fields >> id >> parent >> device >> mountRoot >> mountPoint;
    tail >> type >> source >> options;
    const GroupFiles* files = nullptr;
    const std::string* group = nullptr;
    if (type == "cgroup2" && hasV2) {
      files = &kVersion2;
      group = &groupV2;
    } else if (type == "cgroup" && hasV1 && listed(options, "memory")) {
      files = &kVersion1;
      group = &groupV1;
    }
    if (!files) continue;
    // The group as seen below the mount, whose root may be a group itself (a container's).
    std::string relative = *group;
    if (mountRoot != "/" && relative.compare(0, mountRoot.size(), mountRoot) == 0)
      relative = relative.substr(mountRoot.size());
    else if (mountRoot != "/")
      relative.clear(); // not below this mount: only the mount's own group is known
    room = std::min(room, roomUpFrom(root / std::filesystem::path(mountPoint).relative_path(),
                                     std::filesystem::path(relative).relative_path(), *files));
  }
  return room;
}

#if defined(_WIN32)

double systemAvailableBytes() {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof(status);
  if (!GlobalMemoryStatusEx(&status)) return 0.0;
  return static_cast<double>(status.ullAvailPhys);
}

ProcessLimit processLimitRoom(long) {
  return {kUnlimited, nullptr};
}

#elif defined(__APPLE__)

ProcessLimit processLimitRoom(long) {
  return {kUnlimited, nullptr};
}

// Free pages and those the kernel hands out again without writing them anywhere.
double systemAvailableBytes() {
  const mach_port_t host = mach_host_self();
  vm_size_t pageSize = 0;
  vm_statistics64_data_t stats;
  mach_msg_type_number_t count = HOST_VM_INFO64_COUNT;
  const bool known =
      host_page_size(host, &pageSize) == KERN_SUCCESS &&
      host_statistics64(host, HOST_VM_INFO64, reinterpret_cast<host_info64_t>(&stats), &count) ==
          KERN_SUCCESS;
  // mach_host_self adds a reference to the port on each call, so it is released before the early
  // return; otherwise repeated calls would pile them up.
  mach_port_deallocate(mach_task_self(), host);
  if (!known) return 0.0;
  const double pages = static_cast<double>(stats.free_count) +
                       static_cast<double>(stats.inactive_count) +
                       static_cast<double>(stats.purgeable_count);
  return pages * static_cast<double>(pageSize);
}

#else

// MemAvailable counts the page cache the kernel can drop; without it (old kernels), the free
// pages.
double systemAvailableBytes() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  double kilobytes;
  std::string unit;
  while (meminfo >> key >> kilobytes >> unit) {
    if (key == "MemAvailable:") return kilobytes * 1024.0;
  }
  return static_cast<double>(sysconf(_SC_AVPHYS_PAGES)) *
         static_cast<double>(sysconf(_SC_PAGESIZE));
}

namespace {

// What a thread started for an analysis takes of the data limit beside the memory the
// analysis counts (its stack), and of the address space (its stack and the malloc arena
// glibc reserves for a thread that allocates).
double threadStackBytes() {
  double stack = 8.0 * 1024 * 1024;
#if defined(__GLIBC__)
  pthread_attr_t attributes;
  std::size_t size = 0;
  if (pthread_getattr_default_np(&attributes) == 0) {
    if (pthread_attr_getstacksize(&attributes, &size) == 0) stack = static_cast<double>(size);
    pthread_attr_destroy(&attributes);
  }
#endif
  return stack;
}

#if defined(__GLIBC__)
constexpr double kThreadArenaBytes = 64.0 * 1024 * 1024;
#else
constexpr double kThreadArenaBytes = 0.0;
#endif

// What a limit of setrlimit leaves beside the pages that field `field` of /proc/self/statm
// counts.
double rlimitRoom(int resource, int field) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnlimited;
  std::ifstream statm("/proc/self/statm");
  double pages = 0.0;
  for (int i = 0; i <= field; ++i)
    if (!(statm >> pages)) return kUnlimited;
  return static_cast<double>(limit.rlim_cur) - pages * static_cast<double>(sysconf(_SC_PAGESIZE));
}

} // namespace

ProcessLimit processLimitRoom(long threads) {
  const double stacks = static_cast<double>(std::max(threads, 0L)) * threadStackBytes();
  const double arenas = static_cast<double>(std::max(threads, 0L)) * kThreadArenaBytes;
  // statm: the address space's size first, the data (and stacks) sixth.
  const ProcessLimit limits[] = {
      {rlimitRoom(RLIMIT_AS, 0) - stacks - arenas, "the process's address-space limit (ulimit -v)"},
      {rlimitRoom(RLIMIT_DATA, 5) - stacks, "the process's data limit (ulimit -d)"},
      {cgroupMemoryRoomBytes("/"), "the memory limit of its control group"}};
  ProcessLimit least{kUnlimited, nullptr};
  for (const ProcessLimit& limit : limits)
    if (limit.bytes < least.bytes) least = limit;
  return least;
}

#endif

} // namespace vesk::client
