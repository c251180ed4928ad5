#pragma once

// How a long analysis tells its caller how far it has come, and hears that it should stop.
// The caller makes one and passes it down to every step of the analysis.
//
//   AnalysisProgress progress([&](double fraction) { bar = fraction; return !cancelled; });
//   FrameAnalysis analysis = FrameAnalysis::of(input, progress);
//   engine.init(std::move(analysis), ..., progress);

#include <functional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace vesk::algorithm {

// Hears the fraction of the work done so far; answering false asks the work to stop.
using AnalysisObserver = std::function<bool(double fraction)>;
// Hears the name of each step as it starts ("distances", "clustering"); a literal, which
// lives for the whole program.
using StageObserver = std::function<void(const char* stage)>;

// What a stopped analysis throws, on the thread that started it.
struct AnalysisStopped : std::runtime_error {
  AnalysisStopped() : std::runtime_error("analysis stopped") {}
};

class AnalysisProgress {
public:
  // Reports nowhere and never stops.
  AnalysisProgress() = default;
  template <typename Observer>
  requires std::is_invocable_r_v<bool, Observer, double> AnalysisProgress(Observer observer,
                                                                          StageObserver stages = {})
      : mObserver(std::move(observer)), mStages(std::move(stages)) {}

  explicit operator bool() const { return static_cast<bool>(mObserver); }

  // Any thread, the observer permitting: reports `fraction`, false once asked to stop. A
  // parallel step reports from its threads and ends on its own when told to stop; only its
  // calling thread may throw.
  bool report(double fraction) const { return !mObserver || mObserver(fraction); }

  // Calling thread only, between parallel steps: throws AnalysisStopped when the observer,
  // told the work is complete so far, answers false. The long steps after the distances
  // call it now and then, so that a stopped analysis ends soon.
  void stopIfAsked() const {
    if (!report(1.0)) throw AnalysisStopped();
  }

  // Calling thread only: the step that starts now.
  void stage(const char* name) const {
    if (mStages) mStages(name);
  }

  // The same observer hearing [0, 1] of a step as [from, to] of the whole.
  AnalysisProgress part(double from, double to) const {
    if (!mObserver) return {};
    return AnalysisProgress(
        [observer = mObserver, from, to](double f) { return observer(from + (to - from) * f); },
        mStages);
  }

private:
  AnalysisObserver mObserver;
  StageObserver mStages;
};

} // namespace vesk::algorithm
