#include "tools/Progress.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace vesk::tools;

namespace {

// What `steps` print on stderr.
template <typename Steps>
std::string printed(Steps steps) {
  testing::internal::CaptureStderr();
  steps();
  return testing::internal::GetCapturedStderr();
}

} // namespace

// On a terminal the analysis line names its step and the time spent, and estimates the time
// left from the distances' own progress (since they started); elsewhere it stays the plain
// percentage, so that logs do not change from run to run.
TEST(Progress, AnAnalysisOnATerminalShowsItsStepTheTimeSpentAndTheTimeLeft) {
  const std::string terminal = printed([] {
    Progress progress(true, true);
    progress.analysis("spectra", 0.0, 0.2);
    progress.analysis("distances", 0.0, 2.0);
    progress.analysis("distances", 0.25, 12.0); // 10 s for a quarter: 30 s to go
    progress.analysis("clustering", 1.0, 75.0);
    progress.analysis("clustering", 1.0, 75.1); // the same line again: not rewritten
  });
  EXPECT_EQ(terminal, "\rvesk-render: analysing: spectra, 0 s"
                      "\rvesk-render: analysing: distances   0%, 2 s"
                      "\rvesk-render: analysing: distances  25%, 12 s, about 30 s left"
                      "\rvesk-render: analysing: clustering, 1 min 15 s" +
                          std::string(15, ' ') + "\n");
  const std::string log = printed([] {
    Progress progress(true, false);
    progress.analysis("distances", 0.05, 1.0);
    progress.analysis("distances", 0.12, 2.0);
    progress.analysis("clustering", 1.0, 3.0);
  });
  EXPECT_EQ(log, "vesk-render: analysing   0%\nvesk-render: analysing  10%\n"
                 "vesk-render: analysing 100%\n");
}
