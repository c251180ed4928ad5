#include "algorithm/spectral/Onsets.hpp"

#include "support/AllocationCounter.hpp"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace vesk::algorithm {
namespace {

// Rows of `mask` that are entirely 0.
std::set<Index> clearedRows(const Eigen::ArrayXXd& mask) {
  std::set<Index> rows;
  for (Index i = 0; i < mask.rows(); ++i)
    if ((mask.row(i) == 0.0).all()) rows.insert(i);
  return rows;
}

std::set<Index> range(Index first, Index last) {
  std::set<Index> s;
  for (Index i = first; i <= last; ++i)
    s.insert(i);
  return s;
}

TEST(Onsets, ClearsTheRowsAndColumnsAroundEachPeak) {
  struct Case {
    Index peak;
    std::set<Index> cleared;
  };
  // 20 frames, radius 2; the last frame (19) is never cleared.
  const std::vector<Case> cases = {{10, range(8, 12)}, {18, range(16, 18)}, {1, range(0, 3)}};
  for (const auto& c : cases) {
    Onsets onsets;
    Eigen::ArrayXd novelty = Eigen::ArrayXd::Zero(20);
    novelty(c.peak) = 1.0;
    Eigen::ArrayXXd mask = Eigen::ArrayXXd::Ones(20, 20);
    onsets.onsetDetection(novelty, mask, 2);
    EXPECT_EQ(clearedRows(mask), c.cleared) << "peak at " << c.peak;
    EXPECT_EQ(clearedRows(mask.transpose()), c.cleared) << "columns, peak at " << c.peak;
    for (Index i = 0; i < 20; ++i)
      for (Index j = 0; j < 20; ++j)
        if (!c.cleared.count(i) && !c.cleared.count(j)) {
          EXPECT_EQ(mask(i, j), 1.0) << "(" << i << ", " << j << ") untouched, peak at " << c.peak;
        }
  }
}

TEST(Onsets, HighPassesTheCurveAndKeepsTheMedianHistory) {
  // A step from 0 to 1: after the running median (5 values, starting from zeros) catches up
  // the curve is 0 again, so the step gives a short plateau, not a lasting offset.
  Onsets onsets;
  Eigen::ArrayXd novelty(8);
  novelty << 0, 0, 1, 1, 1, 1, 1, 1;
  Eigen::ArrayXXd mask = Eigen::ArrayXXd::Ones(9, 9);
  onsets.onsetDetection(novelty, mask, 1);
  Eigen::ArrayXd expected(8);
  expected << 0, 0, 1, 1, 0, 0, 0, 0;
  EXPECT_TRUE(novelty.isApprox(expected)) << novelty.transpose();
  EXPECT_TRUE((mask == 1.0).all()) << "a flat top is no onset";

  // A copy carries the filter's history: both continue identically, and differently from
  // a fresh object.
  Onsets copy = onsets;
  Onsets moved = std::move(Onsets(copy));
  Eigen::ArrayXd a = Eigen::ArrayXd::Constant(3, 0.5), b = a, c = a;
  Eigen::ArrayXXd m = Eigen::ArrayXXd::Ones(4, 4);
  onsets.onsetDetection(a, m, 0);
  moved.onsetDetection(b, m, 0);
  Onsets().onsetDetection(c, m, 0);
  EXPECT_TRUE((a == b).all()) << "history travels with copies and moves";
  EXPECT_FALSE((a == c).all()) << "history matters: window {1,1,1,1,0.5} vs zeros";
}

TEST(Onsets, MovingUsedOnsetsAllocatesNothing) {
  // Engines are handed to the audio thread by moves; the onset state must not make those
  // allocate.
  Onsets a;
  Eigen::ArrayXd novelty = Eigen::ArrayXd::LinSpaced(12, 0.0, 1.0);
  Eigen::ArrayXXd mask = Eigen::ArrayXXd::Ones(13, 13);
  a.onsetDetection(novelty, mask, 2);

  test::AllocationCounter counter;
  Onsets b(std::move(a));
  a = std::move(b);
  std::swap(a, b);
  EXPECT_EQ(counter.count(), 0u) << "moves and swaps of the onsets allocate nothing";
}

} // namespace
} // namespace vesk::algorithm
