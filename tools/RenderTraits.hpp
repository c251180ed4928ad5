#pragma once

// What the renderer asks of an object beyond its client, keyed by the client: the columns
// --analysis writes and the picture --plot draws. Each object's traits are its own header,
// tools/<client>Rendering.hpp, a specialisation
//
//   template <>
//   struct RenderTraits<MeshMoteClient> {
//     using Engine = MeshMoteClient::Engine;
//     using Params = MeshMoteClient::Params;
//     // --analysis: the object's own columns, and their values for one source frame (facts of
//     // the whole analysis are columns too, the same on every row); may be left out.
//     static constexpr const char* kAnalysisColumns = "cluster,masked";
//     static void analysisValues(const Engine&, Index frame, RealVectorView values);
//     // --help: what each of the object's own columns of --record and --analysis holds.
//     static constexpr ColumnText kRecordColumnTexts[] = {{"frame", "the source frame played"},
//     ...}; static constexpr ColumnText kAnalysisColumnTexts[] = {{"cluster", "the cluster ..."},
//     ...};
//     // --plot: how the walk is drawn and what the picture shows of the analysis.
//     static constexpr WalkDrawing kWalkDrawing = WalkDrawing::kVisits;
//     static void describePicture(const Engine&, const Params&, AnalysisPicture&);
//     // When the frame played is not the record's first value or the record names a group;
//     // may be left out.
//     static WalkStep walkStep(const Engine&, Index previousFrame,
//                              VeskTensorView<const double, 1> previousRecord, // empty at first
//                              VeskTensorView<const double, 1> record);
//   };

#include "client/WalkPicture.hpp"
#include "core/VeskTensor.hpp"

namespace vesk::tools {

// The tools drive the clients, in their terms.
using namespace client;

template <typename Client>
struct RenderTraits;

// What a column of --record or --analysis holds, by its name.
struct ColumnText {
  const char* name;
  const char* text;
};

} // namespace vesk::tools
