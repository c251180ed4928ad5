#include "algorithm/graph/FrameGraph.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace vesk::algorithm {

std::pair<Index, Index> FrameGraph::wholeFrames(Index numSamples, FrameSizes sizes) {
  // Frame l holds samples [l H - W / 2, l H - W / 2 + W).
  const Index frames = sizes.numFrames(numSamples);
  const Index before = sizes.windowSize / 2;
  const Index after = sizes.windowSize - before;
  const Index first = (before + sizes.hopSize - 1) / sizes.hopSize;
  const Index end =
      numSamples >= after ? std::min((numSamples - after) / sizes.hopSize + 1, frames) : 0;
  if (first >= end) return {0, frames};
  return {first, end};
}

Index FrameGraph::bestShift(Index continuation, Index target, Index lowest, Index highest) const {
  const Index half = mSizes.hopSize / 2;
  const Index from = std::max(-half, lowest);
  const Index to = std::min(half, highest);
  if (from > to) return 0; // no shift allowed: stay on the grid
  const auto x = mSource.view();
  const Index n = x.size();
  const Index width = mSizes.windowSize;
  const Index a = continuation - width / 2; // first sample of each segment
  double best = -std::numeric_limits<double>::infinity();
  Index bestShift = std::clamp<Index>(0, from, to);
  for (Index d = from; d <= to; ++d) {
    const Index b = target + d - width / 2;
    // Samples outside the sound are silence: only those within it on both sides count.
    const Index lo = std::max({Index{0}, -a, -b});
    const Index hi = std::min({width, n - a, n - b});
    double dot = 0.0, energy = 0.0;
    for (Index i = lo; i < hi; ++i) {
      const double y = x(b + i);
      dot += x(a + i) * y;
      energy += y * y;
    }
    const double score = energy > 0.0 ? dot / std::sqrt(energy) : 0.0;
    // Of equal scores the smallest shift, so that silence and exact repeats stay on the grid.
    if (score > best || (score == best && std::abs(d) < std::abs(bestShift))) {
      best = score;
      bestShift = d;
    }
  }
  return bestShift;
}

} // namespace vesk::algorithm
