#include "client/MemoryCheck.hpp"

#include <atomic>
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

namespace {
// Whole bytes, so that adding and taking away leave no rounding behind.
std::atomic<long long> gReservedBytes{0};
thread_local double tOwnBytes = 0.0;
} // namespace

MemoryReservation::MemoryReservation(double bytes) : mBytes(bytes > 0.0 ? bytes : 0.0) {
  gReservedBytes.fetch_add(static_cast<long long>(mBytes), std::memory_order_relaxed);
}

MemoryReservation::~MemoryReservation() {
  gReservedBytes.fetch_sub(static_cast<long long>(mBytes), std::memory_order_relaxed);
}

MemoryReservation::Own::Own(const MemoryReservation& r) : mPrevious(tOwnBytes) {
  tOwnBytes = r.mBytes;
}

MemoryReservation::Own::~Own() {
  tOwnBytes = mPrevious;
}

double reservedMemoryBytes() {
  return static_cast<double>(gReservedBytes.load(std::memory_order_relaxed));
}

Result checkMemoryFor(double neededBytes) {
  const double available =
      availableMemoryBytes() - (reservedMemoryBytes() - tOwnBytes) - kMemoryMarginBytes;
  if (neededBytes <= available) return OK();
  constexpr double kMB = 1024.0 * 1024.0;
  return Result(Result::kError, "Not enough memory to analyse this source: it needs ",
                static_cast<long long>(neededBytes / kMB + 1), " MB, ",
                static_cast<long long>(available > 0.0 ? available / kMB : 0.0),
                " MB are available");
}

} // namespace vesk::client
