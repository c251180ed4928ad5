#pragma once

// A frame-distance matrix reduced to at most n x n blocks of consecutive frames, each block
// holding the least and the mean distance of its pairs: a picture of the matrix at a fixed
// resolution, whatever the frame count, without a second F x F copy.

#include "core/VeskTensor.hpp"

#include <Eigen/Core>

#include <vector>

namespace vesk::algorithm {

class DistanceSummary {
public:
  DistanceSummary() = default;

  // The summary of the F x F `distances` (anything with rows() and (row, column), such as an
  // Eigen array or FrameDistances) in min(F, maxBlocks) blocks per side.
  template <typename Matrix>
  static DistanceSummary of(const Matrix& distances, Index maxBlocks);

  Index numFrames() const { return mFrames; }
  Index blocks() const { return mBlocks; }
  bool empty() const { return mBlocks == 0; }
  // The block holding frame f: frames are shared out in order, as evenly as they divide.
  Index blockOf(Index f) const { return mFrames ? f * mBlocks / mFrames : 0; }
  double minimum(Index row, Index column) const { return mMin[index(row, column)]; }
  double mean(Index row, Index column) const { return mMean[index(row, column)]; }
  // The largest mean of any block (0 for an empty summary).
  double largestMean() const { return mLargestMean; }

private:
  void start(Index frames, Index maxBlocks);
  void add(Index row, Index column, double distance);
  void finish();

  std::size_t index(Index row, Index column) const {
    return static_cast<std::size_t>(row * mBlocks + column);
  }

  Index mFrames = 0;
  Index mBlocks = 0;
  double mLargestMean = 0.0;
  std::vector<double> mMin; // exact, to be compared with thresholds as the engines do
  std::vector<float> mMean;
  std::vector<double> mSums;   // while summing
  std::vector<double> mCounts; // while summing
};

template <typename Matrix>
DistanceSummary DistanceSummary::of(const Matrix& distances, Index maxBlocks) {
  DistanceSummary s;
  s.start(distances.rows(), maxBlocks);
  // Column by column: columns are contiguous in both kinds of matrix.
  for (Index c = 0; c < s.mFrames; ++c)
    for (Index r = 0; r < s.mFrames; ++r)
      s.add(r, c, distances(r, c));
  s.finish();
  return s;
}

} // namespace vesk::algorithm
