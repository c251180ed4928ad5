/*
 * Checks the uniform draws of a seeded generator and the automatic threshold derived from stored
 * frame distances. Drawing advances the generator, so the sequence comparisons hold only when both
 * sides have made equally many draws before. The threshold is compared with a plain recomputation
 * by sorting, for several frame ranges and thread counts.
 */
#include "algorithm/engines/MeshRoamUtils.hpp"

#include "support/AllocationCounter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vesk::algorithm {
namespace {

std::vector<double> draws(MeshRoamUtils& u, int n) {
  std::vector<double> out;
  for (int i = 0; i < n; ++i)
    out.push_back(u.drawUniform());
  return out;
}

TEST(MeshRoamUtils, FreshUtilitiesDrawDifferentSequences) {
  MeshRoamUtils a, b;
  EXPECT_NE(draws(a, 8), draws(b, 8)) << "each utilities object is seeded from the random device";
}

TEST(MeshRoamUtils, CopiesAndMovesContinueTheSameSequence) {
  MeshRoamUtils original;
  draws(original, 5);
  MeshRoamUtils copy = original;
  const auto expected = draws(original, 20);
  EXPECT_EQ(draws(copy, 20), expected);

  MeshRoamUtils source(99);
  draws(source, 3);
  MeshRoamUtils twin = source;
  MeshRoamUtils moved = std::move(source);
  EXPECT_EQ(draws(moved, 10), draws(twin, 10));

  // By now twin stands 13 draws into seed 99: 3 inherited from source and 10 of its own.
  // Assignment must replace the state of seed 1 with that position, not with the start of the
  // sequence.
  MeshRoamUtils assigned(1);
  assigned = twin;
  EXPECT_EQ(draws(assigned, 10), draws(twin, 10));
}

TEST(MeshRoamUtils, ExplicitSeedIsReproducibleAndCombinesTwoOutputsPerDraw) {
  MeshRoamUtils a(1234), b(1234);
  const auto seq = draws(a, 50);
  EXPECT_EQ(seq, draws(b, 50));
  std::mt19937 gen(1234);
  for (double u : seq) {
    // The first output is the low word and the second the high word of a 64-bit number, which is
    // then divided by 2^64. Separate statements fix that order, and exact equality fails if a draw
    // consumes more or fewer than two outputs.
    const double x1 = static_cast<double>(gen());
    const double x2 = static_cast<double>(gen());
    EXPECT_EQ(u, (x1 + x2 * 4294967296.0) / 18446744073709551616.0);
  }
  b.seed(1234);
  EXPECT_EQ(draws(b, 50), seq) << "seed() restarts the sequence";
  MeshRoamUtils c(1235);
  EXPECT_NE(draws(c, 50), seq);
}

TEST(MeshRoamUtils, DrawsLieInTheUnitIntervalAndSpreadOverIt) {
  MeshRoamUtils u(5);
  double sum = 0.0, lowest = 1.0, highest = 0.0;
  // With 100000 draws the standard error of the mean is about 0.289 / 316 = 0.0009, well inside
  // 0.01, and about 100 draws are expected below 0.001 and as many above 0.999.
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

TEST(MeshRoamUtils, LargestOutputsStayBelowOne) {
  EXPECT_EQ(MeshRoamUtils::uniformFromOutputs(0, 0), 0.0);
  EXPECT_EQ(MeshRoamUtils::uniformFromOutputs(0, 1), std::ldexp(1.0, -32));
  EXPECT_EQ(MeshRoamUtils::uniformFromOutputs(1u << 31, 0), std::ldexp(1.0, -33));
  const double top = MeshRoamUtils::uniformFromOutputs(0xFFFFFFFFu, 0xFFFFFFFFu);
  EXPECT_LT(top, 1.0) << "the formula alone rounds this to exactly 1";
  EXPECT_EQ(top, std::nextafter(1.0, 0.0));
  EXPECT_LT(static_cast<Index>(top * 1000.0), 1000) << "a scaled draw stays a valid position";
  // Staying below 1 is not enough here: doubles just under 3 are 2^-51 apart, so 2 + (1 - 2^-53)
  // would round to 3. The upper end has to be excluded after scaling as well.
  EXPECT_LT(MeshRoamUtils::uniformFromOutputs(0xFFFFFFFFu, 0xFFFFFFFFu, 2.0, 3.0), 3.0);
}

TEST(MeshRoamUtils, DrawingAllocatesNothing) {
  MeshRoamUtils u(3);
  double sink = 0.0;
  test::AllocationCounter counter;
  for (int i = 0; i < 10000; ++i)
    sink += u.drawUniform();
  EXPECT_EQ(counter.count(), 0u);
  EXPECT_GT(sink, 0.0);
}

} // namespace
} // namespace vesk::algorithm

TEST(MeshRoamUtils, AutomaticThresholdIsTheMedianFifthNearestDistance) {
  // Random symmetric distances (with ties and a not-a-number), and the rule computed the
  // plain way: every frame's eligible distances sorted, the 5th taken, the median of those.
  constexpr vesk::Index kFrames = 57;
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> uniform(0.0, 0.8);
  Eigen::ArrayXXd d = Eigen::ArrayXXd::Zero(kFrames, kFrames);
  for (vesk::Index i = 0; i < kFrames; ++i)
    for (vesk::Index j = i + 1; j < kFrames; ++j)
      d(i, j) = d(j, i) = (j % 7 == 0) ? 0.25 : uniform(gen);
  d(3, 40) = d(40, 3) = std::nan("");
  const vesk::algorithm::FrameDistances stored =
      vesk::algorithm::FrameDistances::fromArray(d, std::sqrt(std::log(2.0)));
  // The reference reads the decoded values rather than d, so the error of storing distances as
  // codes does not count against the 1e-12 tolerance.
  const Eigen::ArrayXXd decoded = stored.decoded();

  auto plain = [&](vesk::Index minApart, vesk::Index first, vesk::Index end) {
    std::vector<double> fifth;
    for (vesk::Index f = first; f < end; ++f) {
      std::vector<double> row;
      for (vesk::Index g = first; g < end; ++g)
        if (std::abs(g - f) >= minApart && !std::isnan(decoded(g, f))) row.push_back(decoded(g, f));
      // A frame with fewer than five eligible partners contributes nothing. At minApart 30, frames
      // 23 to 33 drop out, which leaves 46 of the 57.
      if (row.size() < 5) continue;
      std::sort(row.begin(), row.end());
      fifth.push_back(row[4]);
    }
    if (fifth.empty()) return std::nan("");
    std::sort(fifth.begin(), fifth.end());
    const std::size_t n = fifth.size();
    // An even count averages the two middle values: for 46 frames, fifth[22] and fifth[23]. All 57
    // frames give fifth[28] alone.
    return n % 2 ? fifth[n / 2] : 0.5 * (fifth[n / 2 - 1] + fifth[n / 2]);
  };
  struct Case {
    vesk::Index minApart, first, end;
  };
  for (Case c : {Case{1, 0, kFrames}, Case{11, 0, kFrames}, Case{3, 2, 50}, Case{1, 0, 56},
                 Case{30, 0, kFrames}}) {
    for (vesk::Index threads : {1, 4}) {
      const double got = vesk::algorithm::MeshRoamUtils::automaticThreshold(
          stored, c.minApart, c.first, c.end, threads);
      EXPECT_NEAR(got, plain(c.minApart, c.first, c.end), 1e-12)
          << "minApart " << c.minApart << ", frames " << c.first << " .. " << c.end;
    }
  }
  EXPECT_TRUE(std::isnan(vesk::algorithm::MeshRoamUtils::automaticThreshold(stored, 1, 0, 5)))
      << "no frame has 5 partners among 5 frames";
}
