/*
 * Sets the engine up from an analysed sound, with an automatic threshold on request, and turns the
 * parameters into the engine's controls.
 */
#include "objects/MeshRoamClient.hpp"

#include <utility>

namespace vesk::objects {

Result MeshRoamObject::init(Engine& engine, AnalysedSound& sound, const Params& params) {
  const double threshold = params.template get<kThreshold>();
  // The analysis is moved out, so nothing below may read sound.analysis.
  engine.init(std::move(sound.analysis), threshold);
  if (params.template get<kAutoThreshold>() != 0) {
    sound.progress.stage("threshold");
    engine.chooseThreshold(engine.automaticThreshold(params.template get<kMinDist>()), threshold);
  }
  return OK();
}

auto MeshRoamObject::controls(Engine& engine, const Params& params) -> Engine::Controls {
  // Values are matched by position, so their order must follow Engine::Controls; the threshold
  // goes through the engine because init may have chosen one automatically.
  return {params.template get<kStart>(),
          engine.thresholdInForce(params.template get<kThreshold>()),
          params.template get<kMinDur>(),
          params.template get<kMinDist>(),
          params.template get<kForget>(),
          params.template get<kMaxLevel>(),
          params.template get<kFloor>(),
          params.template get<kAlign>() != 0,
          params.template get<kNoRepeat>() != 0};
}

} // namespace vesk::objects
