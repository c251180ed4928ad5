#pragma once

#include "core/VeskTensor.hpp"

#include <utility>
#include <vector>

namespace vesk::algorithm {

// Local maxima of a curve above a minimum height. Keeps no state between calls.
class PeakDetection {
public:
  using Peak = std::pair<double, double>; // (position in samples, height)

  // Indices 1 .. n-2 whose value is strictly above minHeight and strictly above both
  // neighbours (so a flat top is never a peak), in increasing position. `interpolate`
  // refines each peak by a parabola through it and its neighbours; `sort` orders the list
  // by height, highest first; numPeaks >= 1 keeps only that many from the front.
  std::vector<Peak> process(VeskTensorView<const double, 1> input, Index numPeaks, double minHeight,
                            bool interpolate, bool sort) const;
};

} // namespace vesk::algorithm
