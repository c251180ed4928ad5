// The counter the zero-allocation tests rely on must see every way code reaches the heap.
#include "support/AllocationCounter.hpp"

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

namespace {

// Keeps the compiler from pairing an allocation with its release and removing both.
void* escape(void* p) {
  asm volatile("" : : "g"(p) : "memory");
  return p;
}

struct Case {
  const char* name;
  std::function<void()> allocate;
};

TEST(AllocationCounter, SeesEveryKindOfHeapAllocation) {
  const std::vector<Case> cases = {
      {"operator new", [] { delete static_cast<int*>(escape(new int(1))); }},
      {"malloc", [] { std::free(escape(std::malloc(24))); }},
      {"calloc", [] { std::free(escape(std::calloc(3, 8))); }},
      {"realloc", [] { std::free(escape(std::realloc(nullptr, 24))); }},
      {"aligned_alloc", [] { std::free(escape(std::aligned_alloc(64, 128))); }},
      {"Eigen's dynamic vector",
       [] {
         Eigen::VectorXd v(100);
         escape(v.data());
       }},
  };
  for (const Case& c : cases) {
    vesk::test::AllocationCounter counter;
    c.allocate();
    EXPECT_GE(counter.count(), 1u) << c.name << " was not counted";
  }
}

TEST(AllocationCounter, CountsNothingOutsideItsScopeOrForFixedSizes) {
  std::free(escape(std::malloc(24)));
  vesk::test::AllocationCounter counter;
  Eigen::Vector4d fixed = Eigen::Vector4d::Ones();
  EXPECT_EQ(counter.count(), 0u) << "fixed-size Eigen types live on the stack";
  EXPECT_EQ(fixed.sum(), 4.0);
}

} // namespace
