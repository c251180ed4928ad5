#pragma once

#include "client/Result.hpp"

#include <atomic>
#include <cstdint>

namespace vesk::client {

// Bytes of memory the process can still take: the system's available memory, or less when
// limitMemoryTo (or VESK_MEMORY_LIMIT_MB in the environment) set a smaller budget.
double availableMemoryBytes();

// A budget for this process below the machine's available memory (0: none), for a process
// that shares the machine with others. The budget and the reservations below are the
// process's, shared by every object of every class whatever plug-in it came from.
void limitMemoryTo(double bytes);

// Memory that analyses under way will still take: the system counts only the pages they
// have touched so far. Held by an analysis from its check until it has run.
class MemoryReservation {
public:
  explicit MemoryReservation(double bytes);
  ~MemoryReservation();
  MemoryReservation(const MemoryReservation&) = delete;
  MemoryReservation& operator=(const MemoryReservation&) = delete;

  // Any thread: gives the reservation up before its end, as for an analysis stopped or
  // abandoned; the checks of other analyses no longer count it.
  void release();

  // While one is alive, the calling thread's checks leave this reservation out: they are
  // the analysis' own, which the reservation already stands for.
  class Own {
  public:
    explicit Own(const MemoryReservation& r);
    ~Own();
    Own(const Own&) = delete;
    Own& operator=(const Own&) = delete;

  private:
    double mPrevious;
  };

private:
  std::atomic<std::int64_t> mBytes;
};

// Bytes every reservation now held adds up to.
double reservedMemoryBytes();

// Room always left to the host and the rest of the system.
constexpr double kMemoryMarginBytes = 512.0 * 1024.0 * 1024.0;

// kOk when `neededBytes` fits in the machine's available memory less the margin (or in the
// budget, when smaller), less what other analyses under way have reserved; else an error
// naming both sizes.
Result checkMemoryFor(double neededBytes);

// The same check (margin, budget and reservations alike) for what making an object would
// allocate for a creation argument: throws std::length_error naming the argument, its value
// and both sizes when it cannot fit, before anything is allocated.
void requireMemoryForCreation(double neededBytes, const char* argument, long long value);

} // namespace vesk::client
