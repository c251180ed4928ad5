#pragma once

// A picture of one render (vesk-render --plot), PNG or SVG by the file's extension, drawn
// with Cairo: the self-similarity matrix of the source as a heat map with the pairs its
// threshold admits set apart, the object's walk or loops drawn on it, and under it a
// timeline of the source frame played against output time. Like every output of the
// renderer it goes to a temporary file that replaces the target only when complete.

#include "client/VeskTensor.hpp"
#include "client/WalkPicture.hpp"
#include "tools/SoundFile.hpp"

#include <memory>
#include <string>
#include <vector>

namespace vesk::client {

struct PlotScene {
  std::string title;
  AnalysisPicture picture;
  WalkDrawing drawing = WalkDrawing::kPath;
  double sampleRate = 1.0;
  Index hopSize = 1;
  Index numFrames = 0;
  Index renderLength = 0;       // samples
  std::vector<Index> stepTimes; // output time of each synthesised frame, in samples
  std::vector<WalkStep> steps;
};

// Usage errors for a --plot file the renderer cannot write: an extension other than .png or
// .svg, or a folder that is missing or not writable.
void checkPlotPath(const std::string& path);

// Draws `scene` into a file that becomes `path` on its commit(); failure() when it cannot be
// written, leaving no file behind.
std::unique_ptr<PendingFile> drawPlot(const std::string& path, const PlotScene& scene);

// Plot geometry, for reading pictures back: the matrix's square and the timeline's box.
struct PlotLayout {
  static constexpr int kLeft = 72;
  static constexpr int kTop = 68;
  static constexpr int kMatrix = 512;
  static constexpr int kRight = 24;
  // The strips along the top (and, alike, the left) of the matrix: frame marks, then groups.
  static constexpr int kStrip = 6;
  static constexpr int kMarksAt = kTop - 17;
  static constexpr int kGroupsAt = kTop - 9;
  static constexpr int kTimelineTop = kTop + kMatrix + 44;
  static constexpr int kTimeline = 150;
  static constexpr int kWidth = kLeft + kMatrix + kRight;
  static constexpr int kHeight = kTimelineTop + kTimeline + 44;
};

} // namespace vesk::client
