#pragma once

// vesk.meshroam~: plays through the sound and, after a minimum run, jumps to a similar moment
// elsewhere. Its parameters, its engine, and what analysis and each frame do with them.

#include "algorithm/engines/MeshRoam.hpp"
#include "client/GraphClient.hpp"
#include "client/ParameterDescriptorSet.hpp"

#include <type_traits>

namespace vesk::objects {

// The objects are written in the client's terms: its parameter tables, results and GraphClient.
using namespace client;

struct MeshRoamObject {
  using Engine = algorithm::MeshRoam;

  enum Param {
    kSource,
    kNumBands,
    kThreshold,
    kMinDur,
    kMinDist,
    kForget,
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
      LongParam("minDur", "Min duration (frames)", 10, Min(1)).inFramesOfSource(),
      LongParam("minDist", "Min distance (frames)", 10, Min(1)).inFrames(),
      LongParam("forget", "Forget time (frames)", 1, Min(1)).inFramesOfSource(),
      FloatParam("start", "Start point", 0.0, Min(0), Max(1)).startPoint(),
      BufferParam("outputBuffer", "Actual start/end points"),
      FFTParam<kMaxFFTSize>("fftSettings", "FFT Settings", 2048, 512, -1).atNextAnalysis(),
      LongParam<Fixed<true>>("maxFFTSize", "Maximum FFT Size", 16384, Min(4), PowerOfTwo{}),
      LongParam("autoThreshold", "Automatic threshold", 0, Min(0), Max(1)).atNextAnalysis(),
      FloatParam("maxLevel", "Max level change of a jump (dB, 0: any)", 0.0, Min(0)),
      FloatParam("floor", "Level floor (dB below the loudest, 0: off)", 0.0, Max(0)),
      LongParam("align", "Jumps to the sample", 0, Min(0), Max(1)),
      LongParam("noRepeat", "No jump repeated", 0, Min(0), Max(1)),
      LongParam<Fixed<true>>("channels", "Channels played", 1, Min(1), Max(kMaxChannels)));

  using ParamDescType = std::remove_cvref_t<decltype(descript)>;
  using Params = ParameterSetView<ParamDescType>;

  // The output buffer receives the frame played (and a 0).
  static constexpr Index kRecordSize = Engine::kRecordSize;

  static Result init(Engine& engine, AnalysedSound& sound, const Params& params);
  static Engine::Controls controls(Engine& engine, const Params& params);
};

using MeshRoamClient = GraphClient<MeshRoamObject>;

} // namespace vesk::objects
