#pragma once

// A client for testing the host binding on what vesk's own objects do not have: an audio
// input, a control output, an enumeration, messages that fail, warn, are cancelled or throw,
// a parameter whose constraint throws, processing that throws on request and a message that
// waits for a buffer.

#include "client/ParameterDescriptorSet.hpp"
#include "client/ParameterSet.hpp"
#include "client/Result.hpp"
#include "client/VeskClient.hpp"
#include "client/VeskContext.hpp"

#include <chrono>
#include <new>
#include <span>
#include <stdexcept>
#include <thread>

namespace vesk::test {

using namespace vesk::client;

// Throws when asked for the value 13, so that a setter meets an exception.
struct ThrowOn13 {
  static constexpr bool kRelational = false;
  template <std::size_t I, typename V, typename Values, typename Descriptors>
  void clamp(V& v, Values&, const Descriptors&, Result*) const {
    if (v == 13) throw std::runtime_error("unlucky value");
  }
  template <std::size_t I, typename Descriptors>
  std::string describe(const Descriptors&) const {
    return "not 13";
  }
};

class ProbeClient : public VeskClient {
public:
  enum Param { kGain, kMode, kFault, kRecord, kSource, kSizes, kMaxSize };

  static constexpr auto descript = defineParameters(
      FloatParam("gain", "Gain", 1.0, Min(0.0), Max(10.0)),
      EnumParam("mode", "Mode", 0, "Quiet", "Loud", "Very loud"),
      LongParam("fault", "Fault", 0, ThrowOn13{}), BufferParam("record", "Record Buffer"),
      InputBufferParam("source", "Source Buffer"),
      FFTParam<kMaxSize>("sizes", "Frame Sizes", 512, 128, -1),
      LongParam<Fixed<true>>("maxSize", "Max Size", 1024, Min(4), PowerOfTwo{}));

  using ParamDescType = std::remove_cvref_t<decltype(descript)>;
  using ParamSetViewType = ParameterSetView<ParamDescType>;

  static constexpr auto getMessageDescriptors() {
    return defineMessages(
        makeMessage("fail", &ProbeClient::fail), makeMessage("warn", &ProbeClient::warn),
        makeMessage("cancel", &ProbeClient::cancel), makeMessage("explode", &ProbeClient::explode),
        makeMessage("print", &ProbeClient::fine), makeMessage("MixedCase", &ProbeClient::fine),
        makeMessage("awaitSource", &ProbeClient::awaitSource));
  }

  explicit ProbeClient(ParamSetViewType& params) : mParams(&params) {
    audioChannelsIn(1);
    audioChannelsOut(1);
    controlChannelsOut(1);
  }

  // The error names the source buffer, so that a '%' in a name reaches the console.
  MessageResult<void> fail() {
    const auto& source = mParams->get<kSource>();
    return Result(Result::kError, "cannot use ", source ? source->asString() : "nothing", " %d%s");
  }
  MessageResult<void> warn() { return Result(Result::kWarning, "careful"); }
  MessageResult<void> cancel() { return Result(Result::kCancelled, "stopped"); }
  MessageResult<void> explode() { throw std::bad_alloc(); }
  MessageResult<void> fine() { return OK(); }

  // Marks the record buffer changed as it starts, then waits (10 s at most) for the source
  // buffer to appear: a message that is still running when the host notifies the object.
  MessageResult<void> awaitSource() {
    if (const auto& record = mParams->get<kRecord>()) record->refresh();
    for (int i = 0; i < 10000; ++i) {
      if (const auto& source = mParams->get<kSource>(); source && source->exists()) return OK();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return Result(Result::kError, "no source buffer came");
  }

  // Output: the input times the gain, or the gain itself while the input is not connected.
  // Control: the length of the input view. Fault 1 makes processing throw.
  template <typename T>
  void process(std::span<const VeskTensorView<T, 1>> inputs,
               std::span<const VeskTensorView<T, 1>> outputs, VeskContext&) {
    if (mParams->get<kFault>() == 1) throw std::runtime_error("probe fault");
    const double gain = mParams->get<kGain>();
    auto out = outputs[0];
    const auto in = inputs[0];
    for (Index i = 0; i < out.size(); ++i)
      out(i) = in.size() > 0 ? gain * in(i) : gain;
    outputs[1](0) = static_cast<T>(in.size());
  }

  Index latency() const { return mParams->get<kSizes>().winSize(); }
  void setParams(ParamSetViewType& params) { mParams = &params; }

private:
  ParamSetViewType* mParams;
};

} // namespace vesk::test
