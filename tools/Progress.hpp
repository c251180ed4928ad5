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
  // Ends a line that was being rewritten.
  void finish();

private:
  bool mEnabled;
  bool mTerminal;
  bool mOpenLine = false;
  int mLastPercent = -1;
};

} // namespace vesk::tools
