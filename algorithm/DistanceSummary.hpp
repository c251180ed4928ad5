#pragma once

// A frame-distance matrix reduced to at most n x n blocks of consecutive frames, each block
// holding the least and the mean distance of its pairs: a picture of the matrix at a fixed
// resolution, whatever the frame count, without a second F x F copy.

#include "client/VeskTensor.hpp"

#include <Eigen/Core>

#include <vector>

namespace vesk::algorithm {

class DistanceSummary {
public:
  DistanceSummary() = default;

  // The summary of `distances` in min(F, maxBlocks) blocks per side.
  static DistanceSummary of(const Eigen::ArrayXXd& distances, Index maxBlocks);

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
  std::size_t index(Index row, Index column) const {
    return static_cast<std::size_t>(row * mBlocks + column);
  }

  Index mFrames = 0;
  Index mBlocks = 0;
  double mLargestMean = 0.0;
  std::vector<double> mMin; // exact, to be compared with thresholds as the engines do
  std::vector<float> mMean;
};

} // namespace vesk::algorithm
