#pragma once

// How vesk-render shows vesk.meshmote~ (see RenderTraits).

#include "algorithm/distance/DistanceSummary.hpp"
#include "objects/MeshMoteClient.hpp"
#include "tools/RenderTraits.hpp"

#include <cstddef>

namespace vesk::tools {

// The tools drive the clients and objects, in their terms.
using namespace client;
using namespace objects;

template <>
struct RenderTraits<objects::MeshMoteClient> {
  using Engine = objects::MeshMoteClient::Engine;
  using Params = objects::MeshMoteClient::Params;

  // --analysis: what the analysis decided about each source frame: its cluster, and 1 when
  // the onset masking cut it off.
  static constexpr const char* kAnalysisColumns = "cluster,masked";
  static void analysisValues(const Engine& engine, Index frame, RealVectorView values) {
    values(0) = static_cast<double>(engine.clusterLabels()(frame));
    values(1) = engine.inOnsetRegion(frame) ? 1.0 : 0.0;
  }

  static constexpr ColumnText kRecordColumnTexts[] = {
      {"frame", "the source frame played (with align, its centre sample over the hop)"},
      {"cluster", "the cluster of the frame played"}};
  static constexpr ColumnText kAnalysisColumnTexts[] = {
      {"cluster", "the cluster the frame belongs to"},
      {"masked", "1 when the frame lies in an onset's region, cut off from the others"}};

  // --plot: each move a point coloured by the cluster reached (the record's second value),
  // the clusters as bands along the axes, the onset-masked frames marked.
  static constexpr WalkDrawing kWalkDrawing = WalkDrawing::kVisits;
  static void describePicture(const Engine& engine, const Params& params,
                              AnalysisPicture& picture) {
    picture.distances = algorithm::DistanceSummary::of(engine.distanceMatrix(), picture.maxBlocks);
    picture.threshold =
        engine.thresholdFor(params.template get<objects::MeshMoteClient::kThreshold>());
    const Index frames = engine.numFrames();
    picture.frameGroups.resize(static_cast<std::size_t>(frames));
    picture.frameMarks.resize(static_cast<std::size_t>(frames));
    for (Index f = 0; f < frames; ++f) {
      picture.frameGroups[static_cast<std::size_t>(f)] = engine.clusterLabels()(f);
      picture.frameMarks[static_cast<std::size_t>(f)] = engine.inOnsetRegion(f);
    }
    picture.markName = "onset-masked";
  }
  static WalkStep walkStep(const Engine&, Index, VeskTensorView<const double, 1>,
                           VeskTensorView<const double, 1> record) {
    return {static_cast<Index>(record(0)), static_cast<Index>(record(1))};
  }
};

} // namespace vesk::tools
