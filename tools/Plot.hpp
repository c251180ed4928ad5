#pragma once

// A picture of one render (vesk-render --plot), PNG or SVG by the file's extension, drawn
// with Cairo: the self-similarity matrix of the source as a heat map with the pairs its
// threshold admits set apart, the object's walk or loops drawn on it, and under it a
// timeline of the source frame played against output time. Like every output of the
// renderer it goes to a temporary file that replaces the target only when complete.

#include "client/WalkPicture.hpp"
#include "core/VeskTensor.hpp"
#include "tools/SoundFile.hpp"

#include <memory>
#include <string>
#include <vector>

namespace vesk::tools {

// The tools drive the clients, in their terms.
using namespace client;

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
  std::vector<double> frameLevels; // dB of each source frame relative to the loudest, drawn beside
};

// Usage errors for a --plot file the renderer cannot write: an extension other than .png or
// .svg, or a folder that is missing or not writable.
void checkPlotPath(const std::string& path);

// Draws `scene` into a file that becomes `path` on its commit(); failure() when it cannot be
// written, leaving no file behind.
std::unique_ptr<PendingFile> drawPlot(const std::string& path, const PlotScene& scene);

// Plot geometry, for reading pictures back: the matrix's square, the level strip at its right
// and the timeline's box.
struct PlotLayout {
  static constexpr int kLeft = 72;
  static constexpr int kTop = 68;
  static constexpr int kMatrix = 512;
  static constexpr int kLevelAt = kLeft + kMatrix + 8;
  static constexpr int kLevelWidth = 40;
  static constexpr double kLevelFloor = -60.0; // the lowest dB the strip shows
  static constexpr int kRight = 8 + kLevelWidth + 30;
  // Jumps drawn in full; older ones are drawn faint, so that hundreds do not cover the matrix.
  static constexpr std::size_t kSolidJumps = 40;
  // The strips along the top (and, alike, the left) of the matrix: frame marks, then groups.
  static constexpr int kStrip = 6;
  static constexpr int kMarksAt = kTop - 17;
  static constexpr int kGroupsAt = kTop - 9;
  static constexpr int kTimelineTop = kTop + kMatrix + 44;
  static constexpr int kTimeline = 150;
  static constexpr int kWidth = kLeft + kMatrix + kRight;
  static constexpr int kHeight = kTimelineTop + kTimeline + 44;
};

} // namespace vesk::tools
