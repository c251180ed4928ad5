#include "client/MemoryCheck.hpp"

#include <fstream>
#include <string>
#include <unistd.h>

namespace vesk::client {

double availableMemoryBytes() {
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

Result checkMemoryFor(double neededBytes) {
  const double available = availableMemoryBytes();
  if (neededBytes <= available) return OK();
  constexpr double kMB = 1024.0 * 1024.0;
  return Result(Result::kError, "Not enough memory to analyse this source: it needs ",
                static_cast<long long>(neededBytes / kMB + 1), " MB, ",
                static_cast<long long>(available / kMB), " MB are available");
}

} // namespace vesk::client
