/*
 * Shrinks a square frame-distance matrix to blocks in a single pass, gathering each block's least
 * value, sum and count, then turns the sums into means and keeps the largest.
 */
#include "algorithm/DistanceSummary.hpp"

#include <algorithm>
#include <limits>

namespace vesk::algorithm {

DistanceSummary DistanceSummary::of(const Eigen::ArrayXXd& distances, Index maxBlocks) {
  DistanceSummary s;
  s.mFrames = distances.rows();
  // With no more blocks than frames, no block is empty and no count below is 0: 5 frames in 2
  // blocks split as 0-2 and 3-4.
  s.mBlocks = std::min(s.mFrames, std::max<Index>(maxBlocks, 1));
  const auto cells = static_cast<std::size_t>(s.mBlocks * s.mBlocks);
  s.mMin.assign(cells, std::numeric_limits<double>::infinity());
  std::vector<double> sums(cells, 0.0);
  std::vector<double> counts(cells, 0.0);
  // Column by column, each contiguous.
  for (Index c = 0; c < s.mFrames; ++c) {
    const Index column = s.blockOf(c);
    const double* values = distances.col(c).data();
    for (Index r = 0; r < s.mFrames; ++r) {
      const std::size_t i = s.index(s.blockOf(r), column);
      s.mMin[i] = std::min(s.mMin[i], values[r]);
      sums[i] += values[r];
      counts[i] += 1.0;
    }
  }
  s.mMean.resize(cells);
  for (std::size_t i = 0; i < cells; ++i) {
    s.mMean[i] = static_cast<float>(sums[i] / counts[i]);
    s.mLargestMean = std::max(s.mLargestMean, static_cast<double>(s.mMean[i]));
  }
  return s;
}

} // namespace vesk::algorithm
