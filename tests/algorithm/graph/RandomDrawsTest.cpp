/*
 * Checks a seeded source of uniform draws: how its state is copied, moved, assigned and reseeded,
 * how two generator outputs form one draw, and that results stay in [0, 1) without allocating.
 * Sequences are compared exactly, so both sides must have made the same number of draws
 * beforehand.
 */
#include "algorithm/graph/RandomDraws.hpp"

#include "support/AllocationCounter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace vesk::algorithm {
namespace {

std::vector<double> draws(RandomDraws& u, int n) {
  std::vector<double> out;
  for (int i = 0; i < n; ++i)
    out.push_back(u.drawUniform());
  return out;
}

TEST(RandomDraws, FreshDrawsDrawDifferentSequences) {
  RandomDraws a, b;
  EXPECT_NE(draws(a, 8), draws(b, 8)) << "each object is seeded from the random device";
}

TEST(RandomDraws, CopiesAndMovesContinueTheSameSequence) {
  RandomDraws original;
  draws(original, 5);
  RandomDraws copy = original;
  // The copy is taken after 5 draws and before these 20, so it must yield draws 6 to 25,
  // unaffected by the original moving on.
  const auto expected = draws(original, 20);
  EXPECT_EQ(draws(copy, 20), expected);

  RandomDraws source(99);
  draws(source, 3);
  RandomDraws twin = source;
  RandomDraws moved = std::move(source);
  EXPECT_EQ(draws(moved, 10), draws(twin, 10));

  RandomDraws assigned(1);
  assigned = twin;
  EXPECT_EQ(draws(assigned, 10), draws(twin, 10));
}

TEST(RandomDraws, ExplicitSeedIsReproducibleAndCombinesTwoOutputsPerDraw) {
  RandomDraws a(1234), b(1234);
  const auto seq = draws(a, 50);
  EXPECT_EQ(seq, draws(b, 50));
  std::mt19937 gen(1234);
  for (double u : seq) {
    const double x1 = static_cast<double>(gen());
    const double x2 = static_cast<double>(gen());
    EXPECT_EQ(u, (x1 + x2 * 4294967296.0) / 18446744073709551616.0);
  }
  // b has already made 50 draws, so a match with seq shows that seed() discards the old position.
  b.seed(1234);
  EXPECT_EQ(draws(b, 50), seq) << "seed() restarts the sequence";
  RandomDraws c(1235);
  EXPECT_NE(draws(c, 50), seq);
}

TEST(RandomDraws, DrawsLieInTheUnitIntervalAndSpreadOverIt) {
  RandomDraws u(5);
  double sum = 0.0, lowest = 1.0, highest = 0.0;
  const int n = 100000;
  for (int i = 0; i < n; ++i) {
    const double x = u.drawUniform();
    ASSERT_GE(x, 0.0);
    ASSERT_LT(x, 1.0);
    sum += x;
    lowest = std::min(lowest, x);
    highest = std::max(highest, x);
  }
  EXPECT_NEAR(sum / n, 0.5, 0.01);
  EXPECT_LT(lowest, 0.001);
  EXPECT_GT(highest, 0.999);
}

TEST(RandomDraws, LargestOutputsStayBelowOne) {
  EXPECT_EQ(RandomDraws::uniformFromOutputs(0, 0), 0.0);
  EXPECT_EQ(RandomDraws::uniformFromOutputs(0, 1), std::ldexp(1.0, -32));
  EXPECT_EQ(RandomDraws::uniformFromOutputs(1u << 31, 0), std::ldexp(1.0, -33));
  // The two words form 2^64 - 1, which needs 64 significant bits. A double holds 53 and rounds it
  // to 2^64, so the plain quotient would be 1; the result must instead be the largest double below
  // 1.
  const double top = RandomDraws::uniformFromOutputs(0xFFFFFFFFu, 0xFFFFFFFFu);
  EXPECT_LT(top, 1.0) << "the formula alone rounds this to exactly 1";
  EXPECT_EQ(top, std::nextafter(1.0, 0.0));
  EXPECT_LT(static_cast<long long>(top * 1000.0), 1000) << "a scaled draw stays a valid position";
  EXPECT_LT(RandomDraws::uniformFromOutputs(0xFFFFFFFFu, 0xFFFFFFFFu, 2.0, 3.0), 3.0);
}

TEST(RandomDraws, DrawingAllocatesNothing) {
  RandomDraws u(3);
  double sink = 0.0;
  // Starts after u is constructed, so only the drawing loop is measured.
  test::AllocationCounter counter;
  for (int i = 0; i < 10000; ++i)
    sink += u.drawUniform();
  EXPECT_EQ(counter.count(), 0u);
  EXPECT_GT(sink, 0.0);
}

} // namespace
} // namespace vesk::algorithm
