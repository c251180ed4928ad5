#pragma once

// How vesk-render shows vesk.meshroam~ (see RenderTraits).

#include "algorithm/distance/DistanceSummary.hpp"
#include "objects/MeshRoamClient.hpp"
#include "tools/RenderTraits.hpp"

namespace vesk::tools {

// The tools drive the clients and objects, in their terms.
using namespace client;
using namespace objects;

template <>
struct RenderTraits<objects::MeshRoamClient> {
  using Engine = objects::MeshRoamClient::Engine;
  using Params = objects::MeshRoamClient::Params;

  // --analysis: how many other frames are each frame's neighbours at the threshold in use.
  static constexpr const char* kAnalysisColumns = "neighbours";
  static void analysisValues(const Engine& engine, Index frame, RealVectorView values) {
    const Index self = engine.isNeighbour(frame, frame) ? 1 : 0;
    values(0) = static_cast<double>(engine.neighbourCount(frame) - self);
  }

  static constexpr ColumnText kRecordColumnTexts[] = {
      {"frame", "the source frame played (with align, its centre sample over the hop)"}};
  static constexpr ColumnText kAnalysisColumnTexts[] = {
      {"neighbours", "how many other frames are nearer than the threshold: where a jump may land"}};

  // --plot: the record's first value is the frame played; the walk is a path of runs and
  // jumps over the distances, the threshold in use admitting the jumps.
  static constexpr WalkDrawing kWalkDrawing = WalkDrawing::kPath;
  static void describePicture(const Engine& engine, const Params& params,
                              AnalysisPicture& picture) {
    picture.distances = algorithm::DistanceSummary::of(engine.distanceMatrix(), picture.maxBlocks);
    picture.threshold =
        engine.thresholdFor(params.template get<objects::MeshRoamClient::kThreshold>());
  }
};

} // namespace vesk::tools
