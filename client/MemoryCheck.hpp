#pragma once

#include "client/Result.hpp"
#include "core/FrameSizes.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace vesk::client {

// Bytes of memory the process can still take: the system's available memory, or less when
// the process's own limits (its address space and data limits, its control group's memory
// limit) leave less, or when limitMemoryTo (or VESK_MEMORY_LIMIT_MB in the environment) set a
// budget of which the engines hold part.
double availableMemoryBytes();

// A budget for this process below the machine's available memory (0: none), for a process
// that shares the machine with others: what the objects hold (MemoryHolding) and what their
// analyses will take (MemoryReservation) must fit in it together. The budget, holdings and
// reservations are the process's, shared by every object of every class whatever plug-in it
// came from.
void limitMemoryTo(double bytes);

// Memory an engine holds for as long as it lives, playing, waiting for its hand-over or given
// back: the system counts it already, the budget must too. It moves with the engine; moving
// takes no lock and allocates nothing, so engines holding it may be swapped on the audio
// thread.
class MemoryHolding {
public:
  MemoryHolding() = default;
  explicit MemoryHolding(double bytes);
  MemoryHolding(MemoryHolding&& other) noexcept : mBytes(std::exchange(other.mBytes, 0)) {}
  MemoryHolding& operator=(MemoryHolding&& other) noexcept {
    if (this != &other) {
      release();
      mBytes = std::exchange(other.mBytes, 0);
    }
    return *this;
  }
  ~MemoryHolding() { release(); }

private:
  void release();
  std::int64_t mBytes = 0;
};

// Bytes every holding now alive adds up to.
double heldMemoryBytes();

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
// Room always left under the process's own limits, to what else the process allocates.
constexpr double kLimitMarginBytes = 128.0 * 1024.0 * 1024.0;

// kOk when `neededBytes` fits in the machine's available memory less its margin, in what the
// process's limits leave beside the analysis' threads less theirs, and in the budget less what
// the engines hold, each less what other analyses under way have reserved; else an error
// naming both sizes, and the process's limit when that is the one that binds.
Result checkMemoryFor(double neededBytes);

// The bytes checkMemoryFor would let an analysis take now.
double analysisRoomBytes();

// For an analysis refused for want of memory: what would fit in `roomBytes`, found with
// `bytesFor` (samples, sizes, bands -> bytes, growing with the samples and the bands and
// falling with the hop), as "; at these settings at most 7 min 2 s of sound fit; this source
// fits with a hop of 1024 samples or more (fftSettings), or with numBands 20". Empty when
// nothing does.
std::string whatWouldFit(double roomBytes, Index samples, FrameSizes sizes, Index bands,
                         double sampleRate,
                         const std::function<double(Index, FrameSizes, Index)>& bytesFor);

// The same check (margins, budget and reservations alike, no threads) for what making an object
// would allocate for a creation argument: throws std::length_error naming the argument, its value
// and both sizes when it cannot fit, before anything is allocated.
void requireMemoryForCreation(double neededBytes, const char* argument, long long value);

} // namespace vesk::client
