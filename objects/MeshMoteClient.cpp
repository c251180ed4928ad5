#include "objects/MeshMoteClient.hpp"

#include "algorithm/learning/SpectralEmbedding.hpp"
#include "client/MemoryCheck.hpp"

#include <iostream>
#include <optional>
#include <string>
#include <utility>

namespace vesk::objects {

Result MeshMoteObject::init(Engine& engine, AnalysedSound& sound, const Params& params) {
  const Index nClusters = params.template get<kNClusters>();
  const Index frames = sound.analysis.numFrames();
  const Index needed = Engine::minimumFrames(nClusters);
  if (frames < needed) {
    return Result(Result::kError, "Source too short for ",
                  nClusters > 0 ? makeMessage(nClusters, " clusters")
                                : std::string("choosing the number of clusters"),
                  ": it has ", frames, frames == 1 ? " frame" : " frames", ", at least ", needed,
                  " are needed (use a longer source, fewer clusters, or nClusters 1)");
  }
  // The skeleton checked the frame analysis; the clustering needs room of its own, known
  // once the distances are: it is checked then, and reserved while it runs.
  struct Refused {
    Result result;
  };
  std::optional<MemoryReservation> clustering;
  auto check = [&clustering](double bytes) {
    Result memory = checkMemoryFor(bytes);
    if (memory.status() == Result::kError) throw Refused{std::move(memory)};
    clustering.emplace(bytes);
  };

  const double threshold = params.template get<kThreshold>();
  try {
    sound.progress.stage(nClusters == 1 ? "onsets" : "onsets and clusters");
    engine.init(std::move(sound.analysis), threshold, nClusters, check, sound.progress);
  } catch (const algorithm::EigenSolverError& e) {
    return Result(Result::kError, "Spectral clustering failed: ", e.what());
  } catch (Refused& refused) {
    return std::move(refused.result);
  }
  if (params.template get<kAutoThreshold>() != 0) {
    sound.progress.stage("threshold");
    engine.chooseThreshold(engine.automaticThreshold(), threshold);
  }
  // A diagnostic of the analysis, not a problem of the patch: it goes to the process's
  // standard output, not to the host console.
  for (Index i = 0; i < engine.emptyClusterCount(); ++i)
    std::cout << "Warning: empty cluster\n";
  return OK();
}

auto MeshMoteObject::controls(Engine& engine, const Params& params) -> Engine::Controls {
  return {params.template get<kStart>(),
          engine.thresholdInForce(params.template get<kThreshold>()),
          params.template get<kForgetfulness>(),
          params.template get<kRandomness>(),
          params.template get<kPhase>(),
          params.template get<kMaxLevel>(),
          params.template get<kFloor>(),
          params.template get<kAlign>() != 0,
          params.template get<kNoRepeat>() != 0};
}

} // namespace vesk::objects
