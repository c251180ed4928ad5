#pragma once

#include <cstddef>

namespace vesk::test {

// Counts heap allocations (operator new, malloc is not intercepted) made by the calling
// thread while a scope is alive. Used to prove that audio-path code allocates nothing.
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
