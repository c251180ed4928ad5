#include "objects/MeshCycleClient.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vesk::client {

Result MeshCycleObject::init(Engine& engine, AnalysedSound& sound, const Params& params) {
  engine.analyse(std::move(sound.analysis), sound.progress);
  const double setting = params.template get<kThreshold>();
  const bool quantize = params.template get<kQuantize>() != 0;
  const double maxLevel = params.template get<kMaxLevel>();
  if (params.template get<kAutoThreshold>() != 0)
    engine.chooseThreshold(engine.automaticThreshold(quantize), setting);
  // The candidates' memory was checked with the analysis' (Engine::analysisBytes).
  engine.fit(engine.thresholdInForce(setting), quantize, maxLevel, sound.picture, 0,
             sound.progress);
  return OK();
}

void MeshCycleObject::describePicture(const Engine& engine, const Params& params,
                                      AnalysisPicture& picture) {
  picture.distances = engine.distanceSummary();
  picture.threshold = engine.thresholdFor(params.template get<kThreshold>());
  engine.candidates().forEach([&](Index start, Index end) { picture.addLoop(start, end); });
  picture.requestedLoop = {engine.requestedStart(), engine.requestedEnd()};
  picture.chosenLoop = {engine.loopStart(), engine.loopEnd()};
  picture.frameMarks.assign(engine.onsets().begin(), engine.onsets().end());
  picture.markName = "onset";
}

WalkStep MeshCycleObject::walkStep(const Engine& engine, Index previousFrame,
                                   VeskTensorView<const double, 1> previousRecord,
                                   VeskTensorView<const double, 1>) {
  // As Engine::playFrame moves on: from frame 0, to the loop's start after its end.
  if (previousRecord.size() == 0) return {0, -1};
  const Index next = previousFrame + 1;
  const auto start = static_cast<Index>(previousRecord(0));
  const auto end = static_cast<Index>(previousRecord(1));
  return {next >= end || next >= engine.numFrames() ? start : next, -1};
}

auto MeshCycleObject::controls(Engine& engine, const Params& params) -> Engine::Controls {
  const Index frames = engine.numFrames();
  return {algorithm::frameAtPosition(params.template get<kStart>(), frames),
          algorithm::frameAtPosition(params.template get<kEnd>(), frames)};
}

} // namespace vesk::client
