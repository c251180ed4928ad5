#pragma once

// The client behind vesk.meshroam~: analyses a source buffer into a MeshRoam engine on
// "analyze" and plays the engine's walk, frame by frame, through streaming resynthesis.

#include "algorithm/MeshRoam.hpp"
#include "client/BufferAdaptor.hpp"
#include "client/EngineHandOver.hpp"
#include "client/ParameterDescriptorSet.hpp"
#include "client/ParameterSet.hpp"
#include "client/STFTBufferedProcess.hpp"
#include "client/VeskClient.hpp"
#include "client/VeskContext.hpp"

#include <array>
#include <optional>
#include <span>

namespace vesk::client {

class MeshRoamClient : public VeskClient {
public:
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
    kMaxFFTSize
  };

  static constexpr auto descript = defineParameters(
      InputBufferParam("source", "Source Buffer"), LongParam("numBands", "Number of Mel bands", 64),
      FloatParam("threshold", "Threshold", 0.3, Min(0), Max(1.0)),
      LongParam("minDur", "Min duration (frames)", 10, Min(1)),
      LongParam("minDist", "Min distance (frames)", 10, Min(1)),
      LongParam("forget", "Forget time (frames)", 1, Min(1)),
      FloatParam("start", "Start point", 0.0, Min(0), Max(1)),
      BufferParam("outputBuffer", "Actual start/end points"),
      FFTParam<kMaxFFTSize>("fftSettings", "FFT Settings", 2048, 512, -1),
      LongParam<Fixed<true>>("maxFFTSize", "Maxiumm FFT Size", 16384, Min(4), PowerOfTwo{}));

  using ParamDescType = std::remove_cvref_t<decltype(descript)>;
  using ParamSetViewType = ParameterSetView<ParamDescType>;

  static constexpr auto getMessageDescriptors() {
    return defineMessages(makeMessage("analyze", &MeshRoamClient::analyze));
  }

  explicit MeshRoamClient(ParamSetViewType& params);

  // Reads the source buffer and analyses it into a new engine, handed to the audio thread at
  // its next block. Errors leave the playing engine alone.
  MessageResult<void> analyze();

  // One audio block: takes over a new engine if one is waiting, then synthesises the walk.
  template <typename T>
  void process(std::span<const VeskTensorView<T, 1>> inputs,
               std::span<const VeskTensorView<T, 1>> outputs, VeskContext& context);

  Index latency() const { return mParams->template get<kFFTSettings>().winSize(); }

  void setParams(ParamSetViewType& params) { mParams = &params; }

  // Seeds the generator of every engine analysed from now on, for reproducible walks.
  void seedEngines(std::uint32_t seed) { mSeed = seed; }
  void setFrameRecordListener(FrameRecordListener* listener) { mListener = listener; }

  const algorithm::MeshRoam& liveEngine() const { return mLive; }

private:
  // The frame sizes of the streaming resynthesis: those of the engine in play.
  static constexpr auto STFTParams =
      defineParameters(FFTParam<1>("fftSettings", "FFT Settings", 1024, -1, -1),
                       LongParam("maxFFTSize", "Maxiumm FFT Size", 16384, Min(4)));
  using STFTParamSet = ParameterSet<std::remove_cvref_t<decltype(STFTParams)>>;

  void synthesiseFrame(ComplexMatrixView spectra, BufferAdaptor* output, Index blockStart);

  ParamSetViewType* mParams;
  STFTParamSet mSTFTParams{STFTParams};
  STFTBufferedProcess<STFTParamSet> mSTFTProcess;
  algorithm::MeshRoam mLive;
  EngineHandOver<algorithm::MeshRoam> mHandOver;
  std::array<double, 2> mPosition{};
  Index mSamplesDone = 0;
  std::optional<std::uint32_t> mSeed;
  FrameRecordListener* mListener = nullptr;
};

template <typename T>
void MeshRoamClient::process(std::span<const VeskTensorView<T, 1>>,
                             std::span<const VeskTensorView<T, 1>> outputs, VeskContext& context) {
  if (outputs.empty()) return;
  if (mHandOver.takeOver(mLive)) {
    mSTFTParams.template set<0>(FFTParams(mLive.windowSize(), mLive.hopSize(), mLive.fftSize()));
  }
  mPosition = {0.0, 0.0};

  BufferAdaptor::Access outputAccess(mParams->template get<kOutputBuffer>().get());
  BufferAdaptor* output = nullptr;
  if (outputAccess.acquired()) {
    auto* buffer = mParams->template get<kOutputBuffer>().get();
    if (buffer->exists() && buffer->numFrames() == 2) output = buffer;
  }

  const Index blockStart = mSamplesDone;
  mSamplesDone += outputs[0].size();
  if (!mLive.initialized()) return;
  mSTFTProcess.processOutput(mSTFTParams, outputs, context, [&](ComplexMatrixView spectra) {
    synthesiseFrame(spectra, output, blockStart);
  });
}

} // namespace vesk::client
