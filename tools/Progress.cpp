/*
 * Reports progress on stderr, rewriting one line after a carriage return on a terminal and writing
 * separate lines elsewhere. Repeats of the last report are dropped, and finish() closes an open
 * line and forgets that state, so the next report is shown whatever it says.
 */
#include "tools/Progress.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace vesk::tools {

void Progress::stage(const std::string& text) {
  if (!mEnabled) return;
  finish();
  std::fprintf(stderr, "vesk-render: %s\n", text.c_str());
  std::fflush(stderr);
}

void Progress::fraction(const std::string& text, Index done, Index total) {
  if (!mEnabled) return;
  const int step = mTerminal ? 1 : 10;
  // Rounds down to the step, so 57 gives 50 off a terminal; a total of 0 counts as complete.
  const int percent = (total > 0 ? static_cast<int>(100 * done / total) : 100) / step * step;
  if (percent == mLastPercent) return;
  mLastPercent = percent;
  if (mTerminal) {
    std::fprintf(stderr, "\rvesk-render: %s %3d%%", text.c_str(), percent);
    mOpenLine = true;
  } else {
    std::fprintf(stderr, "vesk-render: %s %3d%%\n", text.c_str(), percent);
  }
  std::fflush(stderr);
}

namespace {
// "8 s", "2 min 05 s".
std::string elapsedText(double seconds) {
  // Rounded before it is split, so 59.6 gives "1 min 00 s" and never "60 s".
  const long long whole = std::llround(seconds);
  char text[32];
  if (whole < 60)
    std::snprintf(text, sizeof text, "%lld s", whole);
  else
    std::snprintf(text, sizeof text, "%lld min %02lld s", whole / 60, whole % 60);
  return text;
}
} // namespace

void Progress::analysis(const char* stage, double done, double seconds) {
  if (!mEnabled) return;
  if (!mTerminal) {
    fraction("analysing", std::lrint(done * 1000.0), 1000);
    return;
  }
  // Compares addresses, not text, so a step must keep passing the same pointer or its clock
  // restarts.
  if (stage != mStage) {
    mStage = stage;
    mStageStart = seconds;
  }
  std::string line = "analysing";
  if (stage) line += std::string(": ") + stage;
  const bool distances = stage && std::strcmp(stage, "distances") == 0;
  if (distances) {
    char percent[16];
    std::snprintf(percent, sizeof percent, " %3d%%", static_cast<int>(done * 100.0));
    line += percent;
  }
  line += ", " + elapsedText(seconds);
  // The distances take time in proportion to what is done; the later steps cannot say.
  const double spent = seconds - mStageStart;
  // 30 s spent at 0.25 done gives 30 * 0.75 / 0.25 = 90 s left. The limits hold back wild early
  // guesses and a division by 0.
  if (distances && done > 0.02 && spent > 1.0)
    line += ", about " + elapsedText(spent * (1.0 - done) / done) + " left";
  if (line == mLastLine) return;
  // Spaces over what a longer line left.
  const std::size_t width = std::max(line.size(), mLastLine.size());
  mLastLine = line;
  std::fprintf(stderr, "\rvesk-render: %-*s", static_cast<int>(width), line.c_str());
  std::fflush(stderr);
  mOpenLine = true;
}

void Progress::finish() {
  if (mOpenLine) std::fputc('\n', stderr);
  mOpenLine = false;
  mLastPercent = -1;
  mLastLine.clear();
  mStage = nullptr;
}

} // namespace vesk::tools
