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
  const double threshold = engine.thresholdInForce(setting);
  // The distances are still held: the candidates must fit beside them.
  Result memory =
      checkMemoryFor(Engine::candidateBytes(engine.countCandidates(threshold, quantize, maxLevel)));
  if (memory.status() == Result::kError) return memory;
  engine.fit(threshold, quantize, maxLevel);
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
