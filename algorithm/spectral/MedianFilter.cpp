#include "algorithm/spectral/MedianFilter.hpp"

#include <algorithm>
#include <cmath>

namespace vesk::algorithm {

void MedianFilter::init(Index size) {
  mSize = std::max<Index>(size, 0);
  mMiddle = mSize > 0 ? (mSize - 1) / 2 : 0;
  mHistory.assign(static_cast<std::size_t>(mSize), 0.0);
  mOldest = 0;
  mSorted.assign(static_cast<std::size_t>(mSize), 0.0);
}

double MedianFilter::processSample(double x) {
  if (mSize == 0) return 0.0;

  const double leaving = mHistory[static_cast<std::size_t>(mOldest)];
  mHistory[static_cast<std::size_t>(mOldest)] = x;
  mOldest = (mOldest + 1) % mSize;

  // Remove one copy of the value that left the history. A NaN never compares equal to
  // itself, so it is matched by kind; otherwise it would stay in the window for good and
  // grow it by one element per NaN.
  auto found = std::isnan(leaving) ? std::find_if(mSorted.begin(), mSorted.end(),
                                                  [](double v) { return std::isnan(v); })
                                   : std::find(mSorted.begin(), mSorted.end(), leaving);
  if (found != mSorted.end()) mSorted.erase(found);

  if (mSorted.empty() || x <= mSorted.front()) {
    mSorted.insert(mSorted.begin(), x);
  } else if (x >= mSorted.back()) {
    mSorted.push_back(x);
  } else {
    auto pos = std::find_if(mSorted.begin(), mSorted.end(), [x](double v) { return !(v < x); });
    mSorted.insert(pos, x);
  }
  return mSorted[static_cast<std::size_t>(mMiddle)];
}

} // namespace vesk::algorithm
