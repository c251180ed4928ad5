#pragma once

// How vesk-render shows vesk.meshcycle~ (see RenderTraits).

#include "objects/MeshCycleClient.hpp"
#include "tools/RenderTraits.hpp"

#include <cstddef>

namespace vesk::tools {

// The tools drive the clients and objects, in their terms.
using namespace client;
using namespace objects;

template <>
struct RenderTraits<objects::MeshCycleClient> {
  using Engine = objects::MeshCycleClient::Engine;
  using Params = objects::MeshCycleClient::Params;

  // --analysis: each frame's onset flag (1 where an onset was found), and on every row the
  // detected period and the number of candidate loops.
  static constexpr const char* kAnalysisColumns = "onset,period,candidates";
  static void analysisValues(const Engine& engine, Index frame, RealVectorView values) {
    values(0) = engine.onsets()[static_cast<std::size_t>(frame)];
    values(1) = static_cast<double>(engine.period());
    values(2) = static_cast<double>(engine.candidateCount());
  }

  static constexpr ColumnText kRecordColumnTexts[] = {
      {"start", "the first frame of the loop played"},
      {"end", "the frame after the loop's last (with align, its end sample over the hop)"},
      {"period", "the detected period of the sound, in frames"},
      {"candidates", "the number of candidate loops the analysis found"}};
  static constexpr ColumnText kAnalysisColumnTexts[] = {
      {"onset", "1 where an onset was found"},
      {"period", "the detected period of the sound, in frames (the same on every row)"},
      {"candidates", "the number of candidate loops (the same on every row)"}};

  // --plot: the candidate loops as points (start, end) over the distances' summary, the loop
  // asked for and the loop found marked, the onsets as ticks. The record names the loop, not
  // the frame: the frame played follows from the loop as the client's playFrame moves on.
  static constexpr WalkDrawing kWalkDrawing = WalkDrawing::kLoops;
  static void describePicture(const Engine& engine, const Params& params,
                              AnalysisPicture& picture) {
    picture.distances = engine.distanceSummary();
    picture.threshold =
        engine.thresholdFor(params.template get<objects::MeshCycleClient::kThreshold>());
    engine.candidates().forEach([&](Index start, Index end) { picture.addLoop(start, end); });
    picture.requestedLoop = {engine.requestedStart(), engine.requestedEnd()};
    picture.chosenLoop = {engine.loopStart(), engine.loopEnd()};
    picture.frameMarks.assign(engine.onsets().begin(), engine.onsets().end());
    picture.markName = "onset";
  }
  static WalkStep walkStep(const Engine& engine, Index previousFrame,
                           VeskTensorView<const double, 1> previousRecord,
                           VeskTensorView<const double, 1>) {
    // As Engine::playFrame moves on: from the first whole frame, to the loop's start after its
    // end (the frame nearest an aligned loop's position is drawn as the frame played).
    if (previousRecord.size() == 0) return {engine.firstLoopFrame(), -1};
    const Index next = previousFrame + 1;
    const auto start = static_cast<Index>(previousRecord(0));
    const double end = previousRecord(1); // fractional when aligned
    return {static_cast<double>(next) >= end || next >= engine.numFrames() ? start : next, -1};
  }
};

} // namespace vesk::tools
