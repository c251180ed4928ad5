#include "objects/MeshRoamClient.hpp"

namespace vesk::client {

Result MeshRoamObject::init(Engine& engine, const SourceSound& sound, const Params& params) {
  engine.init(sound.samples, sound.sampleRate, sound.sizes, sound.numBands,
              algorithm::DistanceFuncs::Distance::JensenShannon, params.template get<kThreshold>());
  return OK();
}

void MeshRoamObject::describePicture(const Engine& engine, const Params& params,
                                     AnalysisPicture& picture) {
  picture.distances = algorithm::DistanceSummary::of(engine.distanceMatrix(), picture.maxBlocks);
  picture.threshold = params.template get<kThreshold>();
}

void MeshRoamObject::playFrame(Engine& engine, ComplexVectorView frame, const Params& params,
                               RealVectorView record) {
  engine.processFrame(frame, params.template get<kStart>(), params.template get<kThreshold>(),
                      params.template get<kMinDur>(), params.template get<kMinDist>(),
                      params.template get<kForget>(), record);
}

} // namespace vesk::client
