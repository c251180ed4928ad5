#pragma once

// vesk.meshmote~: plays a sound as an endless stream of spectral grains, every frame moving
// to one of its nearest similar frames. Its parameters, its engine, and what analysis and
// each frame do with them.

#include "algorithm/engines/MeshMote.hpp"
#include "client/GraphClient.hpp"
#include "client/ParameterDescriptorSet.hpp"

#include <type_traits>

namespace vesk::objects {

// The objects are written in the client's terms: its parameter tables, results and GraphClient.
using namespace client;

struct MeshMoteObject {
  using Engine = algorithm::MeshMote;

  enum Param {
    kSource,
    kNumBands,
    kThreshold,
    kNClusters,
    kForgetfulness,
    kRandomness,
    kPhase,
    kStart,
    kOutputBuffer,
    kFFTSettings,
    kMaxFFTSize,
    kAutoThreshold,
    kMaxLevel,
    kFloor,
    kAlign,
    kNoRepeat,
    kChannels
  };

  static constexpr auto descript = defineParameters(
      InputBufferParam("source", "Source Buffer").atNextAnalysis(),
      LongParam("numBands", "Number of Mel bands", 64).atNextAnalysis(),
      FloatParam("threshold", "Threshold", 0.3, Min(0), Max(1.0)),
      LongParam("nClusters", "Number of clusters", 10, Min(0), Max(50)).atNextAnalysis(),
      LongParam("forgetfulness", "Forgetfulness", 100, Min(0)).inFramesOfSource(),
      FloatParam("randomness", "Randomness", 0.1, Min(0), Max(1.0)),
      EnumParam("phase", "Phase generation", 1, "Original", "RTPGHI"),
      FloatParam("start", "Start point", 0.0, Min(0), Max(1)).startPoint(),
      BufferParam("outputBuffer", "Output buffer"),
      FFTParam<kMaxFFTSize>("fftSettings", "FFT Settings", 2048, 512, -1).atNextAnalysis(),
      LongParam<Fixed<true>>("maxFFTSize", "Maximum FFT Size", 16384, Min(4), PowerOfTwo{}),
      LongParam("autoThreshold", "Automatic threshold", 0, Min(0), Max(1)).atNextAnalysis(),
      FloatParam("maxLevel", "Max level change of a move (dB, 0: any)", 0.0, Min(0)),
      FloatParam("floor", "Level floor (dB below the loudest, 0: off)", 0.0, Max(0)),
      LongParam("align", "Moves to the sample", 0, Min(0), Max(1)),
      LongParam("noRepeat", "No move repeated", 0, Min(0), Max(1)),
      LongParam<Fixed<true>>("channels", "Channels played", 1, Min(1), Max(kMaxChannels)));

  using ParamDescType = std::remove_cvref_t<decltype(descript)>;
  using Params = ParameterSetView<ParamDescType>;

  // The output buffer receives the frame played and its cluster.
  static constexpr Index kRecordSize = Engine::kRecordSize;

  static Result init(Engine& engine, AnalysedSound& sound, const Params& params);
  static Engine::Controls controls(Engine& engine, const Params& params);
  static bool generatesPhases(const Params& params) { return params.template get<kPhase>() != 0; }
};

using MeshMoteClient = GraphClient<MeshMoteObject>;

} // namespace vesk::objects
