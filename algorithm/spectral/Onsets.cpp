/*
 * Flattens a novelty curve with a running median, takes the remaining peaks as onsets and widens
 * each into a run of frames, which onsetDetection then uses to zero the matching rows and columns
 * of a mask.
 */
#include "algorithm/spectral/Onsets.hpp"

#include <algorithm>
#include <cstddef>

namespace vesk::algorithm {

std::vector<bool> Onsets::onsetFrames(Eigen::Ref<Eigen::ArrayXd> novelty, Index frames,
                                      Index radius) {
  for (Index i = 0; i < novelty.size(); ++i) {
    const double x = novelty(i);
    novelty(i) = x - mMedianFilter.processSample(x);
  }

  const VeskTensorView<const double, 1> curve(novelty.data(), 0, novelty.size(), {novelty.size()},
                                              {novelty.innerStride()});
  // A peak count of 0 keeps them all, and without interpolation the positions are whole, so the
  // cast below loses nothing.
  const auto peaks = mPeakDetection.process(curve, 0, 0.1, false, false);

  std::vector<bool> onset(static_cast<std::size_t>(std::max<Index>(frames, 0)), false);
  for (const auto& peak : peaks) {
    const auto p = static_cast<Index>(peak.first);
    const Index s = std::max<Index>(0, p - radius);
    // The end is exclusive: with 10 frames and radius 1, p = 4 marks 3 to 5, while p = 8 marks
    // only 7 and 8. With no frames it is negative and nothing is written.
    const Index e = std::min(p + radius + 1, frames - 1);
    for (Index i = s; i < e; ++i)
      onset[static_cast<std::size_t>(i)] = true;
  }
  return onset;
}

void Onsets::onsetDetection(Eigen::Ref<Eigen::ArrayXd> novelty, Eigen::Ref<Eigen::ArrayXXd> mask,
                            Index radius) {
  const std::vector<bool> onset = onsetFrames(novelty, mask.rows(), radius);
  for (Index i = 0; i < mask.rows(); ++i) {
    if (!onset[static_cast<std::size_t>(i)]) continue;
    mask.row(i).setZero();
    // A mask with fewer columns than rows is cleared as far as it reaches.
    if (i < mask.cols()) mask.col(i).setZero();
  }
}

} // namespace vesk::algorithm
