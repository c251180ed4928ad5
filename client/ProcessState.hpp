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

// Atomic operations on one 64-bit field of the page, as std::atomic_ref would give (Apple's
// libc++ has none): the compiler's own operations on a plain aligned integer, so the page stays
// a trivially copyable block that every copy reads in place.
class AtomicField {
public:
  explicit AtomicField(std::int64_t& value) : mValue(&value) {}

  std::int64_t load(std::memory_order order = std::memory_order_seq_cst) const {
    return __atomic_load_n(mValue, builtinOrder(order));
  }
  void store(std::int64_t value, std::memory_order order = std::memory_order_seq_cst) {
    __atomic_store_n(mValue, value, builtinOrder(order));
  }
  std::int64_t fetch_add(std::int64_t value, std::memory_order order = std::memory_order_seq_cst) {
    return __atomic_fetch_add(mValue, value, builtinOrder(order));
  }
  std::int64_t fetch_sub(std::int64_t value, std::memory_order order = std::memory_order_seq_cst) {
    return __atomic_fetch_sub(mValue, value, builtinOrder(order));
  }

private:
  static_assert(__atomic_always_lock_free(sizeof(std::int64_t), 0),
                "copies in one process share the page only through lock-free operations");

  static constexpr int builtinOrder(std::memory_order order) {
    switch (order) {
    case std::memory_order_relaxed:
      return __ATOMIC_RELAXED;
    case std::memory_order_consume:
      return __ATOMIC_CONSUME;
    case std::memory_order_acquire:
      return __ATOMIC_ACQUIRE;
    case std::memory_order_release:
      return __ATOMIC_RELEASE;
    case std::memory_order_acq_rel:
      return __ATOMIC_ACQ_REL;
    default:
      return __ATOMIC_SEQ_CST;
    }
  }

  std::int64_t* mValue;
};

class ProcessState {
public:
  static constexpr int kLayout = 1;

  // Bytes of the budget: 0 when none was set (the environment's holds), -1 when it was
  // lifted, else the bytes.
  AtomicField budgetBytes() { return AtomicField(mBudgetBytes); }
  // Bytes every MemoryReservation alive adds up to.
  AtomicField reservedBytes() { return AtomicField(mReservedBytes); }
  // Analysis threads started and not yet ended.
  AtomicField analysisThreads() { return AtomicField(mAnalysisThreads); }
  // Non-zero once the process is ending: every analysis stops as soon as it can.
  AtomicField ending() { return AtomicField(mEnding); }
  // Bytes every MemoryHolding alive adds up to.
  AtomicField heldBytes() { return AtomicField(mHeldBytes); }

private:
  // Aligned to their size on every target (i386's ABI would give 4), as atomic access needs.
  alignas(8) std::int64_t mBudgetBytes;
  alignas(8) std::int64_t mReservedBytes;
  alignas(8) std::int64_t mAnalysisThreads;
  alignas(8) std::int64_t mEnding;
  alignas(8) std::int64_t mHeldBytes;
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
