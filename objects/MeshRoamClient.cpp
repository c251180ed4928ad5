#include "objects/MeshRoamClient.hpp"

namespace vesk::client {

Result MeshRoamObject::init(Engine& engine, const SourceSound& sound, const Params& params) {
  const double threshold = params.template get<kThreshold>();
  engine.init(sound.samples, sound.sampleRate, sound.sizes, sound.numBands,
              algorithm::DistanceFuncs::Distance::JensenShannon, threshold);
  if (params.template get<kAutoThreshold>() != 0)
    engine.chooseThreshold(engine.automaticThreshold(params.template get<kMinDist>()), threshold);
  return OK();
}

void MeshRoamObject::playFrame(Engine& engine, ComplexVectorView frame, const Params& params,
                               RealVectorView record) {
  engine.processFrame(frame, params.template get<kStart>(),
                      engine.thresholdInForce(params.template get<kThreshold>()),
                      params.template get<kMinDur>(), params.template get<kMinDist>(),
                      params.template get<kForget>(), record, params.template get<kMaxLevel>());
}

} // namespace vesk::client
