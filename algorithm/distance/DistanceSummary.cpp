/*
 * Reduces frame pairs to per-block minima and means: start() sizes the blocks, add() takes each
 * pair, finish() divides and frees the sums.
 */
#include "algorithm/distance/DistanceSummary.hpp"

#include <algorithm>
#include <limits>

namespace vesk::algorithm {

void DistanceSummary::start(Index frames, Index maxBlocks) {
  mFrames = frames;
  // With no more blocks than frames, no block is left without pairs to divide by: 5 frames in 2
  // blocks split 3 and 2.
  mBlocks = std::min(frames, std::max<Index>(maxBlocks, 1));
  const auto cells = static_cast<std::size_t>(mBlocks * mBlocks);
  mMin.assign(cells, std::numeric_limits<double>::infinity());
  mSums.assign(cells, 0.0);
  mCounts.assign(cells, 0.0);
}

void DistanceSummary::add(Index row, Index column, double distance) {
  const std::size_t i = index(blockOf(row), blockOf(column));
  // A not-a-number distance leaves the minimum unchanged but turns the block's mean into
  // not-a-number.
  mMin[i] = std::min(mMin[i], distance);
  mSums[i] += distance;
  mCounts[i] += 1.0;
}

void DistanceSummary::finish() {
  mMean.resize(mSums.size());
  for (std::size_t i = 0; i < mSums.size(); ++i) {
    mMean[i] = static_cast<float>(mSums[i] / mCounts[i]);
    mLargestMean = std::max(mLargestMean, static_cast<double>(mMean[i]));
  }
  mSums = {};
  mCounts = {};
}

} // namespace vesk::algorithm
