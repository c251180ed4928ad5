#pragma once

// What every object of every class in a process shares: the memory budget, the memory that
// analyses under way have reserved and that engines hold, and the analysis threads running. A host
// loads each external with a copy of its own of this code (and so of every global in it: Pd may
// load externals with local symbols, and DLLs never share theirs), so this state lives in a small
// shared memory object that the first copy creates and the others open by a name made of the
// process's id (and, where ids are reused, its start time). It is never destroyed before the
// process ends: exit handlers and threads still running may use it to the last.
//
// The object is one zero-filled page, and its layout is kept for every build that may meet
// another in one process: fields never move or change type, new ones go after the last, and
// zero is each one's initial value. A change that cannot keep to that takes a new name
// (kLayout), so builds of two layouts never read each other's page.

#include <atomic>
#include <cstdint>

namespace vesk::client {

class ProcessState {
public:
  static constexpr int kLayout = 1;

  // Bytes of the budget: 0 when none was set (the environment's holds), -1 when it was
  // lifted, else the bytes.
  std::atomic_ref<std::int64_t> budgetBytes() { return std::atomic_ref(mBudgetBytes); }
  // Bytes every MemoryReservation alive adds up to.
  std::atomic_ref<std::int64_t> reservedBytes() { return std::atomic_ref(mReservedBytes); }
  // Analysis threads started and not yet ended.
  std::atomic_ref<std::int64_t> analysisThreads() { return std::atomic_ref(mAnalysisThreads); }
  // Non-zero once the process is ending: every analysis stops as soon as it can.
  std::atomic_ref<std::int64_t> ending() { return std::atomic_ref(mEnding); }
  // Bytes every MemoryHolding alive adds up to.
  std::atomic_ref<std::int64_t> heldBytes() { return std::atomic_ref(mHeldBytes); }

private:
  alignas(std::atomic_ref<std::int64_t>::required_alignment) std::int64_t mBudgetBytes;
  alignas(std::atomic_ref<std::int64_t>::required_alignment) std::int64_t mReservedBytes;
  alignas(std::atomic_ref<std::int64_t>::required_alignment) std::int64_t mAnalysisThreads;
  alignas(std::atomic_ref<std::int64_t>::required_alignment) std::int64_t mEnding;
  alignas(std::atomic_ref<std::int64_t>::required_alignment) std::int64_t mHeldBytes;
};

// The process's state; made or found on first use (thread-safe). Where no shared memory
// object can be made, a state of this copy's own, as good for a process with one copy.
ProcessState& processState();

namespace impl {
// When process `pid` started (an opaque count that tells it from an earlier process with the
// same id); 0 where the system does not say, or no such process runs. Not on Windows.
unsigned long long processStartTime(long pid);
} // namespace impl

} // namespace vesk::client
