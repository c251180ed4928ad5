#pragma once

// The frames around the onsets of a sound, found as the peaks of a novelty curve (one value
// per frame step) once a running median has taken out its slow changes.

#include "algorithm/spectral/MedianFilter.hpp"
#include "algorithm/spectral/PeakDetection.hpp"
#include "core/VeskTensor.hpp"

#include <Eigen/Core>

#include <vector>

namespace vesk::algorithm {

class Onsets {
public:
  Onsets() { mMedianFilter.init(5); }

  // The frames around every onset of a novelty curve, out of `frames`. The curve is
  // high-passed in place by a running median over 5 values (whose history lives on in this
  // object); every peak above 0.1 at position p marks frames
  // max(0, p - radius) .. min(p + radius + 1, frames - 1) - 1 (so the last frame never).
  std::vector<bool> onsetFrames(Eigen::Ref<Eigen::ArrayXd> novelty, Index frames, Index radius);

  // Clears the connections of the onset frames of a novelty curve (onsetFrames over the R
  // rows of the mask): their rows and columns of the mask are set to 0.
  void onsetDetection(Eigen::Ref<Eigen::ArrayXd> novelty, Eigen::Ref<Eigen::ArrayXXd> mask,
                      Index radius);

  const MedianFilter& medianFilter() const { return mMedianFilter; }

private:
  // Plain values, so copies and moves carry the median history.
  MedianFilter mMedianFilter;
  PeakDetection mPeakDetection;
};

} // namespace vesk::algorithm
