#pragma once

#include <cstddef>

namespace vesk::test {

// Counts heap allocations made by the calling thread while a scope is alive: operator new,
// malloc and its relatives (what Eigen and the C libraries use), in plain and sanitizer
// builds. Used to prove that audio-path code allocates nothing.
class AllocationCounter {
public:
  AllocationCounter();
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  std::size_t count() const;

private:
  std::size_t mStart;
};

} // namespace vesk::test
