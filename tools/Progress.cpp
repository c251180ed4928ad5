#include "tools/Progress.hpp"

#include <cstdio>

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

void Progress::finish() {
  if (mOpenLine) std::fputc('\n', stderr);
  mOpenLine = false;
  mLastPercent = -1;
}

} // namespace vesk::tools
