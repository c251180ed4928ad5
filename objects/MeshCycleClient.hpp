#pragma once

// vesk.meshcycle~: plays the seamless loop of the sound nearest to the loop asked for. Its
// parameters, its engine, and what analysis and each frame do with them.

#include "algorithm/engines/MeshCycle.hpp"
#include "client/GraphClient.hpp"
#include "client/ParameterDescriptorSet.hpp"

#include <type_traits>

namespace vesk::objects {

// The objects are written in the client's terms: its parameter tables, results and GraphClient.
using namespace client;

struct MeshCycleObject {
  using Engine = algorithm::MeshCycle;

  enum Param {
    kSource,
    kNumBands,
    kThreshold,
    kQuantize,
    kStart,
    kEnd,
    kOutputBuffer,
    kFFTSettings,
    kMaxFFTSize,
    kAutoThreshold,
    kMaxLevel,
    kFloor,
    kAlign,
    kImmediate,
    kChannels
  };

  static constexpr auto descript = defineParameters(
      InputBufferParam("source", "Source Buffer").atNextAnalysis(),
      LongParam("numBands", "Number of Mel bands", 64).atNextAnalysis(),
      FloatParam("threshold", "Threshold", 0.3, Min(0), Max(1.0)).atNextAnalysis(),
      EnumParam("quantize", "Quantize", 0, "No", "Yes").atNextAnalysis(),
      FloatParam("start", "start point", 0.0, Min(0), Max(1), UpperLimit<kEnd>()).startPoint(),
      FloatParam("end", "end point", 1.0, Min(0), Max(1), LowerLimit<kStart>()),
      BufferParam("outputBuffer", "Actual start/end points"),
      FFTParam<kMaxFFTSize>("fftSettings", "FFT Settings", 1024, -1, -1).atNextAnalysis(),
      LongParam<Fixed<true>>("maxFFTSize", "Maximum FFT Size", 16384, Min(4), PowerOfTwo{}),
      LongParam("autoThreshold", "Automatic threshold", 0, Min(0), Max(1)).atNextAnalysis(),
      FloatParam("maxLevel", "Max level change of a wrap (dB, 0: any)", 0.0, Min(0))
          .atNextAnalysis(),
      FloatParam("floor", "Level floor (dB below the loudest, 0: off)", 0.0, Max(0))
          .atNextAnalysis(),
      LongParam("align", "Loop end to the sample", 0, Min(0), Max(1)),
      LongParam("immediate", "New loop at once", 0, Min(0), Max(1)),
      LongParam<Fixed<true>>("channels", "Channels played", 1, Min(1), Max(kMaxChannels)));

  using ParamDescType = std::remove_cvref_t<decltype(descript)>;
  using Params = ParameterSetView<ParamDescType>;

  // The output buffer receives the loop played: its start and end frames, the period and the
  // number of candidate loops.
  static constexpr Index kRecordSize = Engine::kRecordSize;

  static Result init(Engine& engine, AnalysedSound& sound, const Params& params);
  static Engine::Controls controls(Engine& engine, const Params& params);
};

using MeshCycleClient = GraphClient<MeshCycleObject>;

} // namespace vesk::objects
