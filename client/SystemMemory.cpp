/*
 * Asks the operating system for the available physical memory, through one implementation chosen
 * at compile time for Windows, macOS or any other system. Nothing is cached, so each call queries
 * afresh.
 */
#include "client/SystemMemory.hpp"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#elif defined(__APPLE__)
#include <mach/mach.h>
#include <mach/mach_host.h>
#else
#include <fstream>
#include <string>
#include <unistd.h>
#endif

namespace vesk::client {

#if defined(_WIN32)

double systemAvailableBytes() {
  MEMORYSTATUSEX status;
  // Windows requires the structure's size before the call, which fails without it.
  status.dwLength = sizeof(status);
  if (!GlobalMemoryStatusEx(&status)) return 0.0;
  return static_cast<double>(status.ullAvailPhys);
}

#elif defined(__APPLE__)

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
    // The file counts in units of 1024 bytes, so a value of 2048 returns 2097152.
    if (key == "MemAvailable:") return kilobytes * 1024.0;
  }
  return static_cast<double>(sysconf(_SC_AVPHYS_PAGES)) *
         static_cast<double>(sysconf(_SC_PAGESIZE));
}

#endif

} // namespace vesk::client
