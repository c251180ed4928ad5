#include "client/MemoryCheck.hpp"

#include "client/ProcessState.hpp"
#include "client/SystemMemory.hpp"

#include <algorithm>
#include <cstdint>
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

// The process's budget (0: none), shared by every copy of this code in the process.
double memoryBudget() {
  static const double fromEnvironment = environmentBudget();
  const std::int64_t set = processState().budgetBytes().load();
  return set == 0 ? fromEnvironment : set < 0 ? 0.0 : static_cast<double>(set);
}

constexpr double kMB = 1024.0 * 1024.0;

} // namespace

double availableMemoryBytes() {
  const double budget = memoryBudget();
  const double available = systemAvailableBytes();
  return budget > 0.0 ? std::min(budget, available) : available;
}

void limitMemoryTo(double bytes) {
  processState().budgetBytes().store(bytes >= 1.0 ? static_cast<std::int64_t>(bytes) : -1);
}

namespace {
thread_local double tOwnBytes = 0.0;
} // namespace

// Whole bytes, so that adding and taking away leave no rounding behind.
MemoryReservation::MemoryReservation(double bytes)
    : mBytes(bytes > 0.0 ? static_cast<std::int64_t>(bytes) : 0) {
  processState().reservedBytes().fetch_add(mBytes.load(), std::memory_order_relaxed);
}

MemoryReservation::~MemoryReservation() {
  release();
}

void MemoryReservation::release() {
  processState().reservedBytes().fetch_sub(mBytes.exchange(0), std::memory_order_relaxed);
}

MemoryReservation::Own::Own(const MemoryReservation& r) : mPrevious(tOwnBytes) {
  tOwnBytes = static_cast<double>(r.mBytes.load());
}

MemoryReservation::Own::~Own() {
  tOwnBytes = mPrevious;
}

double reservedMemoryBytes() {
  return static_cast<double>(processState().reservedBytes().load(std::memory_order_relaxed));
}

namespace {
// What a new allocation may take: the machine's available memory less the margin, or the
// budget when smaller, less what others have reserved. The margin is left to the rest of the
// machine; a budget is the process's own already.
double roomForNewMemory() {
  const double budget = memoryBudget();
  const double machine = systemAvailableBytes() - kMemoryMarginBytes;
  return (budget > 0.0 ? std::min(budget, machine) : machine) - (reservedMemoryBytes() - tOwnBytes);
}
} // namespace

Result checkMemoryFor(double neededBytes) {
  const double available = roomForNewMemory();
  if (neededBytes <= available) return OK();
  return Result(Result::kError, "Not enough memory to analyse this source: it needs ",
                static_cast<long long>(neededBytes / kMB + 1), " MB, ",
                static_cast<long long>(available > 0.0 ? available / kMB : 0.0),
                " MB are available");
}

void requireMemoryForCreation(double neededBytes, const char* argument, long long value) {
  const double available = roomForNewMemory();
  if (neededBytes <= available) return;
  throw std::length_error(makeMessage(
      argument, " ", value, " needs ", static_cast<long long>(neededBytes / kMB + 1),
      " MB of memory, ", static_cast<long long>(available > 0.0 ? available / kMB : 0.0),
      " MB are available: use a smaller ", argument));
}

} // namespace vesk::client
