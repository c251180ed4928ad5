#pragma once

// What an object tells a picture of its analysis and walk (vesk-render --plot): the frame
// distances, the threshold that admits pairs, facts about single frames, candidate loops,
// and how its walk is drawn (an object tells them through the renderer's RenderTraits).

#include "algorithm/distance/DistanceSummary.hpp"
#include "core/VeskTensor.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::client {

enum class WalkDrawing {
  kPath,   // every move on the matrix: runs along the diagonal, a jump a -> b as a step
  kVisits, // each move a -> b as a point, coloured by the group of the frame reached
  kLoops,  // no moves on the matrix: the candidate loops stand there instead
};

// One synthesised frame: the source frame played and its group (-1 for none).
struct WalkStep {
  Index frame = 0;
  Index group = -1;
};

struct AnalysisPicture {
  // The resolution the picture draws at: a summary needs no more blocks than this.
  Index maxBlocks = 512;
  algorithm::DistanceSummary distances;
  // Pairs under it are admitted; none are marked when it is not set.
  std::optional<double> threshold;
  // Per source frame, when the object has them: a group label (drawn as bands along both
  // axes) and a flag (drawn as ticks), named by `markName`.
  std::vector<std::int64_t> frameGroups;
  std::vector<bool> frameMarks;
  std::string markName;
  // Candidate loops (start, end) in frames, one flag per block of the distances.
  std::vector<bool> loopBlocks;
  Index loopCount = 0;
  std::optional<std::pair<Index, Index>> requestedLoop;
  std::optional<std::pair<Index, Index>> chosenLoop;

  // Marks the candidate loop from frame `start` to frame `end` (set the distances first).
  void addLoop(Index start, Index end) {
    const Index blocks = distances.blocks();
    if (loopBlocks.empty()) loopBlocks.assign(static_cast<std::size_t>(blocks * blocks), false);
    const Index last = distances.numFrames() - 1;
    loopBlocks[static_cast<std::size_t>(distances.blockOf(std::min(start, last)) * blocks +
                                        distances.blockOf(std::min(end, last)))] = true;
    ++loopCount;
  }
};

} // namespace vesk::client
