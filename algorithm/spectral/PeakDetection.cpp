/*
 * Scans a curve once for samples that stand above both neighbours, optionally refines and ranks
 * them, then trims the list.
 */
#include "algorithm/spectral/PeakDetection.hpp"

#include <algorithm>
#include <cmath>

namespace vesk::algorithm {

std::vector<PeakDetection::Peak> PeakDetection::process(VeskTensorView<const double, 1> input,
                                                        Index numPeaks, double minHeight,
                                                        bool interpolate, bool sort) const {
  std::vector<Peak> peaks;
  const Index n = input.size();
  if (n < 3) return peaks;

  for (Index i = 1; i + 1 < n; ++i) {
    const double l = input(i - 1), c = input(i), r = input(i + 1);
    // Comparisons with NaN are false, so a NaN sample or neighbour rules the peak out.
    if (!(c > minHeight && c > l && c > r)) continue;
    if (interpolate) {
      // The strict test above makes the divisor negative for finite values. For l = 1, c = 3, r =
      // 2, p is 1/6 and the height about 3.04.
      const double p = 0.5 * (l - r) / (l - 2.0 * c + r);
      peaks.emplace_back(static_cast<double>(i) + p, c - 0.25 * (l - r) * p);
    } else {
      peaks.emplace_back(static_cast<double>(i), c);
    }
  }

  if (sort) {
    // A NaN height (possible only from infinite neighbours) sorts last, which keeps the
    // comparison a strict weak order.
    auto key = [](const Peak& p) { return std::isnan(p.second) ? -INFINITY : p.second; };
    std::sort(peaks.begin(), peaks.end(),
              [&](const Peak& a, const Peak& b) { return key(a) > key(b); });
  }
  // The cut follows the sort, so an unsorted list keeps its earliest peaks, not its highest.
  if (numPeaks >= 1 && static_cast<std::size_t>(numPeaks) < peaks.size())
    peaks.resize(static_cast<std::size_t>(numPeaks));
  return peaks;
}

} // namespace vesk::algorithm
