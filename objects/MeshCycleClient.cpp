#include "objects/MeshCycleClient.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vesk::client {

Result MeshCycleObject::init(Engine& engine, AnalysedSound& sound, const Params& params) {
  engine.analyse(std::move(sound.analysis), sound.progress);
  const double setting = params.template get<kThreshold>();
  const bool quantize = params.template get<kQuantize>() != 0;
  const Engine::WrapRules rules(params.template get<kMaxLevel>(), params.template get<kFloor>());
  if (params.template get<kAutoThreshold>() != 0)
    engine.chooseThreshold(engine.automaticThreshold(quantize), setting);
  // The candidates' memory was checked with the analysis' (Engine::analysisBytes).
  engine.fit(engine.thresholdInForce(setting), quantize, rules, sound.picture, 0, sound.progress);
  return OK();
}

auto MeshCycleObject::controls(Engine& engine, const Params& params) -> Engine::Controls {
  const Index frames = engine.numFrames();
  return {frameAtPosition(params.template get<kStart>(), frames),
          frameAtPosition(params.template get<kEnd>(), frames), params.template get<kAlign>() != 0,
          params.template get<kImmediate>() != 0};
}

} // namespace vesk::client
