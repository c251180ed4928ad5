#include "client/MemoryCheck.hpp"

#include "client/SystemMemory.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace vesk::client {

namespace {

// VESK_MEMORY_LIMIT_MB in the environment sets the budget of every object in the process
// (the host's plug-ins included) until limitMemoryTo changes it.
double environmentBudget() {
  const char* text = std::getenv("VESK_MEMORY_LIMIT_MB");
  const double megabytes = text ? std::atof(text) : 0.0;
  return megabytes > 0.0 ? megabytes * 1024.0 * 1024.0 : 0.0;
}

std::atomic<double> gMemoryBudget{environmentBudget()};

constexpr double kMB = 1024.0 * 1024.0;

} // namespace

double availableMemoryBytes() {
  const double budget = gMemoryBudget.load();
  const double available = systemAvailableBytes();
  return budget > 0.0 ? std::min(budget, available) : available;
}

void limitMemoryTo(double bytes) {
  gMemoryBudget.store(bytes);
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
  // The margin is left to the rest of the machine; a budget is the process's own already.
  const double budget = gMemoryBudget.load();
  const double machine = systemAvailableBytes() - kMemoryMarginBytes;
  const double available =
      (budget > 0.0 ? std::min(budget, machine) : machine) - (reservedMemoryBytes() - tOwnBytes);
  if (neededBytes <= available) return OK();
  return Result(Result::kError, "Not enough memory to analyse this source: it needs ",
                static_cast<long long>(neededBytes / kMB + 1), " MB, ",
                static_cast<long long>(available > 0.0 ? available / kMB : 0.0),
                " MB are available");
}

void requireMemoryForCreation(double neededBytes, const char* argument, long long value) {
  const double available = availableMemoryBytes();
  if (neededBytes <= available) return;
  throw std::length_error(makeMessage(argument, " ", value, " needs ",
                                      static_cast<long long>(neededBytes / kMB + 1),
                                      " MB of memory, ", static_cast<long long>(available / kMB),
                                      " MB are available: use a smaller ", argument));
}

} // namespace vesk::client
