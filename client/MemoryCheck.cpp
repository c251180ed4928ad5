#include "client/MemoryCheck.hpp"

#include "algorithm/parallel/ParallelFor.hpp"
#include "client/ProcessState.hpp"
#include "client/SystemMemory.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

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

// What a new allocation may take before what analyses have reserved: the least of the
// machine's available memory, what the process's limits leave beside `threads` new threads
// and the budget less what the engines hold, with the process limit that leaves least if one
// does. With `margins`, the machine's less kMemoryMarginBytes and the limits' less
// kLimitMarginBytes; the budget is the process's own already.
struct Room {
  double bytes;
  const char* limit;
};

Room memoryRoom(bool margins, long threads) {
  Room room{systemAvailableBytes() - (margins ? kMemoryMarginBytes : 0.0), nullptr};
  const ProcessLimit limit = processLimitRoom(threads);
  const double underLimit = limit.bytes - (margins ? kLimitMarginBytes : 0.0);
  if (underLimit < room.bytes) room = {underLimit, limit.name};
  const double budget = memoryBudget();
  if (budget > 0.0 && budget - heldMemoryBytes() < room.bytes)
    room = {budget - heldMemoryBytes(), nullptr};
  return room;
}

} // namespace

double availableMemoryBytes() {
  return memoryRoom(false, 0).bytes;
}

void limitMemoryTo(double bytes) {
  processState().budgetBytes().store(bytes >= 1.0 ? static_cast<std::int64_t>(bytes) : -1);
}

MemoryHolding::MemoryHolding(double bytes)
    : mBytes(bytes > 0.0 ? static_cast<std::int64_t>(bytes) : 0) {
  processState().heldBytes().fetch_add(mBytes, std::memory_order_relaxed);
}

void MemoryHolding::release() {
  if (mBytes != 0) processState().heldBytes().fetch_sub(mBytes, std::memory_order_relaxed);
  mBytes = 0;
}

double heldMemoryBytes() {
  return static_cast<double>(processState().heldBytes().load(std::memory_order_relaxed));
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
// What a new allocation may take: the room, with the margins, less what others have
// reserved. An analysis starts a thread on every core.
Room roomForNewMemory(bool analysis) {
  Room room = memoryRoom(true, analysis ? algorithm::availableCores() : 0);
  room.bytes -= reservedMemoryBytes() - tOwnBytes;
  return room;
}

// "N MB are available", and under which of the process's limits when one of them binds.
std::string availableText(const Room& room) {
  return makeMessage(static_cast<long long>(room.bytes > 0.0 ? room.bytes / kMB : 0.0),
                     " MB are available", room.limit ? " under " : "",
                     room.limit ? room.limit : "");
}
} // namespace

double analysisRoomBytes() {
  return roomForNewMemory(true).bytes;
}

namespace {
// The largest n in [low, high] with fits(n), fits falling from true to false; low - 1 when none.
template <typename Fits>
Index largestFitting(Index low, Index high, Fits fits) {
  Index below = low - 1;
  while (low <= high) {
    const Index mid = low + (high - low) / 2;
    if (fits(mid)) {
      below = mid;
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return below;
}

// "7 min 2 s", "12 s", "0.4 s".
std::string durationText(double seconds) {
  if (seconds < 10.0) return makeMessage(std::round(seconds * 10.0) / 10.0, " s");
  const auto whole = static_cast<long long>(seconds);
  if (whole < 60) return makeMessage(whole, " s");
  return makeMessage(whole / 60, " min ", whole % 60, " s");
}
} // namespace

std::string whatWouldFit(double roomBytes, Index samples, FrameSizes sizes, Index bands,
                         double sampleRate,
                         const std::function<double(Index, FrameSizes, Index)>& bytesFor) {
  std::string text;
  const Index longest = largestFitting(
      1, samples - 1, [&](Index n) { return bytesFor(n, sizes, bands) <= roomBytes; });
  if (longest >= 1 && sampleRate > 0.0)
    text += makeMessage("; at these settings at most ",
                        durationText(static_cast<double>(longest) / sampleRate), " of sound fit");
  // A hop beyond the window would leave samples out of every frame.
  const auto fitsWithHop = [&](Index hop) {
    FrameSizes larger = sizes;
    larger.hopSize = hop;
    return bytesFor(samples, larger, bands) <= roomBytes;
  };
  std::string ways;
  if (sizes.windowSize > sizes.hopSize && fitsWithHop(sizes.windowSize)) {
    // fitsWithHop rises with the hop: the smallest fitting hop is one past the largest failing.
    const Index failing = largestFitting(sizes.hopSize, sizes.windowSize,
                                         [&](Index hop) { return !fitsWithHop(hop); });
    ways += makeMessage("with a hop of ", failing + 1, " samples or more (fftSettings)");
  }
  const Index fewer = largestFitting(
      1, bands - 1, [&](Index b) { return bytesFor(samples, sizes, b) <= roomBytes; });
  if (fewer >= 1) ways += makeMessage(ways.empty() ? "" : ", or ", "with numBands ", fewer);
  if (!ways.empty()) text += "; this source fits " + ways;
  return text;
}

Result checkMemoryFor(double neededBytes) {
  const Room room = roomForNewMemory(true);
  if (neededBytes <= room.bytes) return OK();
  return Result(Result::kError, "Not enough memory to analyse this source: it needs ",
                static_cast<long long>(neededBytes / kMB + 1), " MB, ", availableText(room));
}

void requireMemoryForCreation(double neededBytes, const char* argument, long long value) {
  const Room room = roomForNewMemory(false);
  if (neededBytes <= room.bytes) return;
  throw std::length_error(
      makeMessage(argument, " ", value, " needs ", static_cast<long long>(neededBytes / kMB + 1),
                  " MB of memory, ", availableText(room), ": use a smaller ", argument));
}

} // namespace vesk::client
