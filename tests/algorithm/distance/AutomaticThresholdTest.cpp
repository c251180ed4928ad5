/*
 * Checks automaticThreshold against a brute-force version of the same rule over several frame
 * ranges and least gaps. The distances pass through FrameDistances first, and the brute force
 * reads the decoded values, so what the storage loses to rounding affects both sides alike. Each
 * case runs with one and four threads, on the full storage and on a copy filled from the diagonal
 * down.
 */
#include "algorithm/distance/AutomaticThreshold.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace vesk::algorithm {
namespace {

TEST(AutomaticThreshold, IsTheMedianFifthNearestDistance) {
  // Random symmetric distances (with ties and a not-a-number), and the rule computed the
  // plain way: every frame's eligible distances sorted, the 5th taken, the median of those.
  constexpr Index kFrames = 57;
  std::mt19937 gen(3);
  // The top of 0.8 stays inside the range given to the storage, sqrt(ln 2), about 0.8326.
  std::uniform_real_distribution<double> uniform(0.0, 0.8);
  Eigen::ArrayXXd d = Eigen::ArrayXXd::Zero(kFrames, kFrames);
  // Each value is written to both mirrored cells. Columns 7, 14 and so on up to 56 hold 0.25 above
  // the diagonal, which makes the ties.
  for (Index i = 0; i < kFrames; ++i)
    for (Index j = i + 1; j < kFrames; ++j)
      d(i, j) = d(j, i) = (j % 7 == 0) ? 0.25 : uniform(gen);
  d(3, 40) = d(40, 3) = std::nan("");
  const FrameDistances stored = FrameDistances::fromArray(d, std::sqrt(std::log(2.0)));
  const Eigen::ArrayXXd decoded = stored.decoded();
  FrameDistances lower(kFrames, stored.range(), FrameDistances::Layout::kLower);
  for (Index c = 0; c < kFrames; ++c)
    for (Index r = c; r < kFrames; ++r)
      lower.codes(c)[r] = stored.codes(c)[r];

  auto plain = [&](Index minApart, Index first, Index end) {
    std::vector<double> fifth;
    for (Index f = first; f < end; ++f) {
      std::vector<double> row;
      // A least gap of 1 already leaves out the frame itself. Not-a-number must stay out too,
      // since it has no place in the order std::sort relies on.
      for (Index g = first; g < end; ++g)
        if (std::abs(g - f) >= minApart && !std::isnan(decoded(g, f))) row.push_back(decoded(g, f));
      if (row.size() < 5) continue;
      std::sort(row.begin(), row.end());
      fifth.push_back(row[4]);
    }
    if (fifth.empty()) return std::nan("");
    std::sort(fifth.begin(), fifth.end());
    const std::size_t n = fifth.size();
    return n % 2 ? fifth[n / 2] : 0.5 * (fifth[n / 2 - 1] + fifth[n / 2]);
  };
  struct Case {
    Index minApart, first, end;
  };
  // The cases cover odd and even medians: 57 frames count in the first and 56 in the fourth. With
  // a gap of 30, frame 23 has only 53 to 56 as partners, so frames 23 to 33 drop out and 46
  // remain.
  for (Case c : {Case{1, 0, kFrames}, Case{11, 0, kFrames}, Case{3, 2, 50}, Case{1, 0, 56},
                 Case{30, 0, kFrames}}) {
    for (Index threads : {1, 4}) {
      const double got = automaticThreshold(stored, c.minApart, c.first, c.end, threads);
      EXPECT_NEAR(got, plain(c.minApart, c.first, c.end), 1e-12)
          << "minApart " << c.minApart << ", frames " << c.first << " .. " << c.end;
      // Exact, unlike the check above: the layout must not alter the result at all.
      EXPECT_EQ(automaticThreshold(lower, c.minApart, c.first, c.end, threads), got)
          << "the lower triangle alone gives the same, minApart " << c.minApart;
    }
  }
  // Each of 5 frames has at most 4 others, so no fifth distance exists and the median is of
  // nothing.
  EXPECT_TRUE(std::isnan(automaticThreshold(stored, 1, 0, 5)))
      << "no frame has 5 partners among 5 frames";
}

} // namespace
} // namespace vesk::algorithm
