/*
 * Readies the engine by analysing the sound and fitting candidate loops, then turns the playing
 * parameters into frame positions and switches, which rest on the engine's frame count.
 */
#include "objects/MeshCycleClient.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vesk::objects {

Result MeshCycleObject::init(Engine& engine, AnalysedSound& sound, const Params& params) {
  sound.progress.stage("periods");
  // The analysis is moved into the engine, so nothing below may read it; the fit uses only the
  // picture and the progress.
  engine.analyse(std::move(sound.analysis), sound.progress);
  const double setting = params.template get<kThreshold>();
  const bool quantize = params.template get<kQuantize>() != 0;
  const Engine::WrapRules rules(params.template get<kMaxLevel>(), params.template get<kFloor>());
  if (params.template get<kAutoThreshold>() != 0) {
    sound.progress.stage("threshold");
    // Has to come before the fit, which asks thresholdInForce for its threshold.
    engine.chooseThreshold(engine.automaticThreshold(quantize), setting);
  }
  // The candidates' memory was checked with the analysis' (Engine::analysisBytes).
  sound.progress.stage("candidate loops");
  engine.fit(engine.thresholdInForce(setting), quantize, rules, sound.picture, 0, sound.progress);
  return OK();
}

auto MeshCycleObject::controls(Engine& engine, const Params& params) -> Engine::Controls {
  const Index frames = engine.numFrames();
  // Start and end are fractions from 0 to 1, so they need the frame count to become frames.
  return {frameAtPosition(params.template get<kStart>(), frames),
          frameAtPosition(params.template get<kEnd>(), frames), params.template get<kAlign>() != 0,
          params.template get<kImmediate>() != 0};
}

} // namespace vesk::objects
