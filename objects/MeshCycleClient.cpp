#include "objects/MeshCycleClient.hpp"

#include <algorithm>
#include <cmath>

namespace vesk::client {

Result MeshCycleObject::init(Engine& engine, const SourceSound& sound, const Params& params) {
  engine.analyse(sound.samples, sound.sampleRate, sound.sizes, sound.numBands,
                 algorithm::DistanceFuncs::Distance::JensenShannon);
  const double setting = params.template get<kThreshold>();
  const bool quantize = params.template get<kQuantize>() != 0;
  const double maxLevel = params.template get<kMaxLevel>();
  if (params.template get<kAutoThreshold>() != 0)
    engine.chooseThreshold(engine.automaticThreshold(quantize), setting);
  // The candidates' memory was checked with the analysis' (Engine::analysisBytes).
  engine.fit(engine.thresholdInForce(setting), quantize, maxLevel, sound.picture);
  return OK();
}

void MeshCycleObject::playFrame(Engine& engine, ComplexVectorView frame, const Params& params,
                                RealVectorView record) {
  const Index frames = engine.numFrames();
  engine.playFrame(algorithm::frameAtPosition(params.template get<kStart>(), frames),
                   algorithm::frameAtPosition(params.template get<kEnd>(), frames), frame);
  engine.writeStatus(record);
}

} // namespace vesk::client
