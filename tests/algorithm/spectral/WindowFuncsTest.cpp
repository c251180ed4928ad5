/*
 * Checks the table that maps each window type to the function filling it. fill() looks a type up
 * and runs its function on cleared storage whose size may differ from the requested length, which
 * lets the tests see what is left untouched. Values are compared with closed formulas, and the
 * table itself is checked for its keys and for being one shared object across threads.
 */
#include "algorithm/spectral/WindowFuncs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

using namespace vesk;
using vesk::algorithm::WindowFuncs;
using Type = WindowFuncs::WindowTypes;

namespace {

RealVector fill(Type type, Index n, Index storage) {
  RealVector w(storage); // cleared, as every caller does
  WindowFuncs::map().at(type)(n, w.view());
  return w;
}

} // namespace

TEST(WindowFuncs, TableHoldsTheFiveWindowsInKeyOrder) {
  const auto& m = WindowFuncs::map();
  ASSERT_EQ(m.size(), 5u);
  // Counts along with the iteration, so the keys must be exactly 0 to 4 in rising order.
  int expected = 0;
  for (const auto& [type, func] : m) {
    EXPECT_EQ(static_cast<int>(type), expected++);
    EXPECT_TRUE(static_cast<bool>(func));
  }
}

TEST(WindowFuncs, KnownValues) {
  struct Case {
    Type type;
    Index n;
    std::vector<double> expected; // storage of n + 1, the last one must stay 0
  };
  const double pi = 3.141592653589793;
  // Sample 1 of 4 lies at angle 2 * pi / 4 = pi / 2. Sample 3 has the same value, since the
  // cosines are symmetric about the middle.
  const double bh1 = 0.35875 - 0.48829 * std::cos(pi / 2) + 0.14128 * std::cos(pi) -
                     0.01168 * std::cos(3 * pi / 2);
  // The Gaussian of length 9 is centred on index 4. That of length 8 is centred on index 3,
  // symmetric over its first seven samples, and ends in a 0.
  const std::vector<Case> cases = {
      {Type::Hann, 4, {0.0, 0.5, 1.0, 0.5}},
      {Type::Hamming, 4, {0.08, 0.54, 1.0, 0.54}},
      {Type::HannDerivative, 4, {0.0, pi / 4, 0.0, -pi / 4}},
      {Type::BlackmanHarris, 4, {0.35875 - 0.48829 + 0.14128 - 0.01168, bh1, 1.0, bh1}},
      {Type::Gaussian,
       9,
       {std::exp(-16.0 / 18), std::exp(-9.0 / 18), std::exp(-4.0 / 18), std::exp(-1.0 / 18), 1.0,
        std::exp(-1.0 / 18), std::exp(-4.0 / 18), std::exp(-9.0 / 18), std::exp(-16.0 / 18)}},
      {Type::Gaussian,
       8,
       {std::exp(-9.0 / 8), std::exp(-4.0 / 8), std::exp(-1.0 / 8), 1.0, std::exp(-1.0 / 8),
        std::exp(-4.0 / 8), std::exp(-9.0 / 8), 0.0}},
  };
  for (const auto& c : cases) {
    // One element more than N is allotted; it starts at 0 and must still be 0 afterwards.
    RealVector w = fill(c.type, c.n, c.n + 1);
    for (Index i = 0; i < c.n; ++i)
      EXPECT_NEAR(w(i), c.expected[i], 1e-12)
          << "window " << static_cast<int>(c.type) << " N=" << c.n << " i=" << i;
    EXPECT_EQ(w(c.n), 0.0) << "window " << static_cast<int>(c.type) << " wrote past N";
  }
}

TEST(WindowFuncs, PeriodicHannPeaksAtHalfAndTinyOrShortLengthsStayInBounds) {
  RealVector w = fill(Type::Hann, 1024, 1024);
  EXPECT_EQ(w(0), 0.0);
  // The periodic form divides by N and not N - 1, so the peak falls exactly on sample 512 of 1024.
  EXPECT_EQ(w(512), 1.0);
  EXPECT_NEAR(w(256), 0.5, 1e-15);

  for (auto [type, func] : WindowFuncs::map()) {
    RealVector none = fill(type, 0, 3);
    for (Index i = 0; i < 3; ++i)
      EXPECT_EQ(none(i), 0.0) << "N = 0 writes nothing";
    RealVector small = fill(type, 2, 2);
    for (Index i = 0; i < 2; ++i)
      EXPECT_TRUE(std::isfinite(small(i))) << "N = 2 stays finite";
    RealVector clipped = fill(type, 16, 4); // asked for more than the array holds
    EXPECT_EQ(clipped.size(), 4);
  }
}

TEST(WindowFuncs, ConcurrentFirstUseSeesOneTable) {
  // Sized before the threads start, so each writes its own element without a lock.
  std::vector<const WindowFuncs::WindowMap*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < seen.size(); ++t)
    threads.emplace_back([&seen, t] { seen[t] = &WindowFuncs::map(); });
  // The joins must come before the reads below, as they make the threads' writes visible here.
  for (auto& th : threads)
    th.join();
  for (auto* p : seen) {
    EXPECT_EQ(p, seen[0]) << "every thread gets the same table";
    EXPECT_EQ(p->size(), 5u);
  }
}
