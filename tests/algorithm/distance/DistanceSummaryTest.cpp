/*
 * Builds small distance matrices with a known answer and checks the block summary made from them:
 * one block per frame when the frames fit the limit, shared blocks when they don't, and none for
 * an empty matrix. Values are compared as floats, the precision the summary is read in.
 */
#include "algorithm/distance/DistanceSummary.hpp"

#include <gtest/gtest.h>

using vesk::Index;
using vesk::algorithm::DistanceSummary;

namespace {

// Distances |i - j| / (frames - 1): known least and mean values in every block.
Eigen::ArrayXXd ramp(Index frames) {
  // Needs at least 2 frames: with one, the only element would be 0 / 0, not a number.
  Eigen::ArrayXXd d(frames, frames);
  for (Index i = 0; i < frames; ++i)
    for (Index j = 0; j < frames; ++j)
      d(i, j) = static_cast<double>(std::abs(i - j)) / static_cast<double>(frames - 1);
  return d;
}

} // namespace

TEST(DistanceSummary, FewFramesKeepEveryDistance) {
  const Eigen::ArrayXXd d = ramp(5);
  const DistanceSummary s = DistanceSummary::of(d, 512);
  ASSERT_EQ(s.blocks(), 5);
  for (Index i = 0; i < 5; ++i)
    for (Index j = 0; j < 5; ++j) {
      EXPECT_FLOAT_EQ(s.minimum(i, j), d(i, j));
      EXPECT_FLOAT_EQ(s.mean(i, j), d(i, j));
    }
  EXPECT_FLOAT_EQ(s.largestMean(), 1.0);
}

TEST(DistanceSummary, ManyFramesShareBlocksWithTheirLeastAndMeanDistance) {
  // 10 frames in 4 blocks: frames 0-2, 3-4, 5-7, 8-9.
  const Eigen::ArrayXXd d = ramp(10);
  const DistanceSummary s = DistanceSummary::of(d, 4);
  ASSERT_EQ(s.blocks(), 4);
  // Block starts, closed by the frame count, so that first[r + 1] also ends the last block: block
  // 3 is 8 to 10, 2 frames wide.
  const Index first[] = {0, 3, 5, 8, 10};
  for (Index f = 0; f < 10; ++f)
    EXPECT_TRUE(first[s.blockOf(f)] <= f && f < first[s.blockOf(f) + 1]) << f;
  for (Index r = 0; r < 4; ++r)
    for (Index c = 0; c < 4; ++c) {
      const auto block =
          d.block(first[r], first[c], first[r + 1] - first[r], first[c + 1] - first[c]);
      EXPECT_FLOAT_EQ(s.minimum(r, c), block.minCoeff()) << r << "," << c;
      EXPECT_FLOAT_EQ(s.mean(r, c), block.mean()) << r << "," << c;
    }
  EXPECT_EQ(s.minimum(2, 2), 0.0f) << "a diagonal block holds a frame's distance to itself";
}

TEST(DistanceSummary, NoFramesNoBlocks) {
  const DistanceSummary s = DistanceSummary::of(Eigen::ArrayXXd(), 512);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.largestMean(), 0.0);
}
