#pragma once

// Progress lines on stderr: the analysis, then the rendering as a percentage rewritten in
// place. Shown only when enabled (stderr is a terminal, or --progress, and not --quiet).

#include "core/VeskTensor.hpp"

#include <string>

namespace vesk::tools {

class Progress {
public:
  // On a terminal the percentage is rewritten in place; elsewhere (--progress on a pipe or
  // a log) it goes out as a line every 10%.
  Progress(bool enabled, bool terminal) : mEnabled(enabled), mTerminal(terminal) {}
  ~Progress() { finish(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  bool enabled() const { return mEnabled; }
  void stage(const std::string& text);
  void fraction(const std::string& text, Index done, Index total);
  // The analysis at `seconds` since it started, in step `stage` (null before the first),
  // `done` of it through the distances. On a terminal: the step, the elapsed time and, while
  // the distances are measured, an estimate of the time left; elsewhere as fraction().
  void analysis(const char* stage, double done, double seconds);
  // Ends a line that was being rewritten.
  void finish();

private:
  bool mEnabled;
  bool mTerminal;
  bool mOpenLine = false;
  int mLastPercent = -1;
  std::string mLastLine;
  const char* mStage = nullptr;
  double mStageStart = 0.0; // seconds into the analysis
};

} // namespace vesk::tools
