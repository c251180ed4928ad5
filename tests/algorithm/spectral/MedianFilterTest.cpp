#include "algorithm/spectral/MedianFilter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using vesk::Index;
using vesk::algorithm::MedianFilter;

namespace {

std::vector<double> run(Index size, const std::vector<double>& input) {
  MedianFilter filter;
  filter.init(size);
  std::vector<double> out;
  for (double x : input)
    out.push_back(filter.processSample(x));
  return out;
}

} // namespace

TEST(MedianFilter, CountsTheInitialZerosAsValues) {
  struct Case {
    Index size;
    std::vector<double> input, expected;
  };
  const std::vector<Case> cases = {
      // windows {0,0,5}, {0,5,1}, {5,1,3}
      {3, {5, 1, 3}, {0, 1, 3}},
      // size 1 passes every value through
      {1, {4, -2, 7}, {4, -2, 7}},
      // even size returns the lower central value: the last window is {1,2,3,4}
      {4, {4, 3, 2, 1}, {0, 0, 2, 2}},
      // a value that equals several window elements removes only one of them on leaving
      {3, {2, 2, 2, 9, 9}, {0, 2, 2, 2, 9}},
      {5, {1, 1, 1, 5, 5, 5, 5}, {0, 0, 1, 1, 1, 5, 5}},
      // size 0: an empty window, whose median is 0
      {0, {3, 4}, {0, 0}},
      {-2, {3}, {0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.size, c.input), c.expected) << "size " << c.size;
  }
}

TEST(MedianFilter, InitRestartsFromZeros) {
  MedianFilter filter;
  filter.init(3);
  for (double x : {7.0, 8.0, 9.0})
    filter.processSample(x);
  filter.init(3);
  EXPECT_EQ(filter.processSample(5.0), 0.0) << "a re-initialised window holds {0,0,5}";
  EXPECT_EQ(filter.processSample(6.0), 5.0);
}

TEST(MedianFilter, NaNLeavesTheWindowWhenItLeavesTheHistory) {
  MedianFilter filter;
  filter.init(3);
  filter.processSample(NAN);
  for (double x : {1.0, 2.0, 3.0, 4.0})
    filter.processSample(x);
  // The NaN has left; the window is {2,3,4} again, not one element longer.
  EXPECT_EQ(filter.processSample(10.0), 4.0) << "window {3,4,10}";
  EXPECT_EQ(filter.processSample(0.0), 4.0) << "window {4,10,0}";
}
