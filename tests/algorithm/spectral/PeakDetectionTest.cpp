/*
 * Runs peak picking on short hand-made curves and compares the positions and heights with values
 * worked out by hand. Each test goes through detect(), which wraps the curve in a view and hands
 * it to a fresh PeakDetection, so no state passes between cases. The cases fix the comparison
 * rules first, then the parabolic refinement, then how sorting and the count limit combine.
 */
#include "algorithm/spectral/PeakDetection.hpp"

#include <gtest/gtest.h>

#include <vector>

using vesk::Index;
using vesk::VeskTensorView;
using vesk::algorithm::PeakDetection;
using Peaks = std::vector<PeakDetection::Peak>;

namespace {

Peaks detect(const std::vector<double>& curve, Index numPeaks, double minHeight, bool interpolate,
             bool sort) {
  VeskTensorView<const double, 1> view(curve.data(), 0, {static_cast<Index>(curve.size())});
  return PeakDetection{}.process(view, numPeaks, minHeight, interpolate, sort);
}

} // namespace

TEST(PeakDetection, StrictLocalMaximaAboveTheMinimumHeight) {
  struct Case {
    const char* what;
    std::vector<double> curve;
    double minHeight;
    Peaks expected;
  };
  const std::vector<Case> cases = {
      {"single peak above threshold", {0, 1, 0}, 0.5, {{1, 1}}},
      {"height equal to threshold is not a peak", {0, 1, 0}, 1.0, {}},
      {"flat top is never a peak", {0, 1, 1, 0}, 0.0, {}},
      {"first and last samples are never peaks", {5, 1, 2, 1, 5}, 0.0, {{2, 2}}},
      {"fewer than three samples", {0, 1}, -1.0, {}},
      {"empty", {}, 0.0, {}},
      {"peaks in increasing position", {0, 3, 0, 5, 0, 0.05, 0}, 0.1, {{1, 3}, {3, 5}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detect(c.curve, 0, c.minHeight, false, false), c.expected) << c.what;
  }
}

TEST(PeakDetection, ParabolicInterpolation) {
  // The parabola through 0, 1, 0.5 has its top at 0.5 * (0 - 0.5) / (0 - 2 + 0.5) = 1/6 sample
  // right of index 1, towards the higher neighbour.
  Peaks peaks = detect({0, 1, 0.5}, 0, 0.0, true, false);
  ASSERT_EQ(peaks.size(), 1u);
  EXPECT_NEAR(peaks[0].first, 1.0 + 1.0 / 6.0, 1e-12);
  EXPECT_NEAR(peaks[0].second, 1.0 + 0.25 * 0.5 / 6.0, 1e-12);
}

TEST(PeakDetection, SortByHeightAndLimitTheCount) {
  // Peaks stand at 1, 3, 5 and 7 with heights 2, 7, 4 and 1. Sorting comes before the limit, so
  // three sorted peaks drop the height 1.
  const std::vector<double> curve = {0, 2, 0, 7, 0, 4, 0, 1, 0};
  EXPECT_EQ(detect(curve, 3, 0.0, false, true), (Peaks{{3, 7}, {5, 4}, {1, 2}}));
  EXPECT_EQ(detect(curve, 2, 0.0, false, false), (Peaks{{1, 2}, {3, 7}})) << "unsorted: first two";
  EXPECT_EQ(detect(curve, 10, 0.0, false, false).size(), 4u) << "a larger limit returns all";
  EXPECT_EQ(detect(curve, -1, 0.0, false, false).size(), 4u) << "a negative limit means none";
}
