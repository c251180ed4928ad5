#include "objects/MeshCycleClient.hpp"

#include <algorithm>
#include <cmath>

namespace vesk::client {

Result MeshCycleObject::init(Engine& engine, const SourceSound& sound, const Params& params) {
  engine.analyse(sound.samples, sound.sampleRate, sound.sizes, sound.numBands,
                 algorithm::DistanceFuncs::Distance::JensenShannon);
  const double threshold = params.template get<kThreshold>();
  const bool quantize = params.template get<kQuantize>() != 0;
  // The distances are still held: the candidates must fit beside them.
  Result memory =
      checkMemoryFor(Engine::candidateBytes(engine.countCandidates(threshold, quantize)));
  if (memory.status() == Result::kError) return memory;
  engine.fit(threshold, quantize);
  return OK();
}

std::string MeshCycleObject::analysisNote(const Engine& engine) {
  return "period " + std::to_string(engine.period()) + " frames, " +
         std::to_string(engine.candidateCount()) + " candidate loops";
}

namespace {

// The frame a position in [0, 1] names, 1 being the frame count (one past the last frame).
Index frameAt(double position, Index frames) {
  if (!(position >= 0.0)) position = 0.0;
  position = std::min(position, 1.0);
  return std::lrint(static_cast<double>(frames) * position);
}

} // namespace

void MeshCycleObject::playFrame(Engine& engine, ComplexVectorView frame, const Params& params,
                                RealVectorView record) {
  const Index frames = engine.numFrames();
  engine.playFrame(frameAt(params.template get<kStart>(), frames),
                   frameAt(params.template get<kEnd>(), frames), frame);
  engine.writeStatus(record);
}

} // namespace vesk::client
