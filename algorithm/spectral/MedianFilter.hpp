#pragma once

#include "core/VeskTensor.hpp"

#include <vector>

namespace vesk::algorithm {

// Running median over the last `size` values of a frame-rate curve. Used to take the slowly
// varying part out of a novelty curve before picking its peaks.
//
// The history is a ring over a vector and the sorted window a vector of fixed size, so that
// moving a filter (and the engine holding it) allocates nothing.
class MedianFilter {
public:
  // Restarts the filter as if it had already seen `size` zeros. A size of 0 or less gives an
  // empty window, whose median is taken as 0 (the filter then passes nothing through).
  void init(Index size);

  // Takes one value and returns the median of the last `size` values (the lower of the two
  // central values for an even size).
  double processSample(double x);

  Index size() const { return mSize; }

private:
  Index mSize = 0;
  Index mMiddle = 0;
  std::vector<double> mHistory; // ring: mHistory[mOldest] is the oldest value
  Index mOldest = 0;
  std::vector<double> mSorted; // the same values in ascending order
};

} // namespace vesk::algorithm
