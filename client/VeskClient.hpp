#pragma once

// What every client offers the bindings (host objects, the command-line renderer): its
// channel counts, the sample rate written at signal start, its parameter table `descript`,
// its messages, and per-block processing.

#include "client/ParameterSet.hpp"
#include "client/Result.hpp"
#include "core/VeskTensor.hpp"

#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace vesk::client {

// The common base of the clients: channel counts fixed by the client's constructor and the
// sample rate the binding writes when signal processing starts.
class VeskClient {
public:
  Index audioChannelsIn() const { return mAudioChannelsIn; }
  Index audioChannelsOut() const { return mAudioChannelsOut; }
  Index controlChannelsOut() const { return mControlChannelsOut; }
  double sampleRate() const { return mSampleRate; }
  void sampleRate(double rate) { mSampleRate = rate; }

protected:
  void audioChannelsIn(Index n) { mAudioChannelsIn = n; }
  void audioChannelsOut(Index n) { mAudioChannelsOut = n; }
  void controlChannelsOut(Index n) { mControlChannelsOut = n; }

private:
  Index mAudioChannelsIn = 0;
  Index mAudioChannelsOut = 0;
  Index mControlChannelsOut = 0;
  double mSampleRate = 0.0;
};

// Receives, for every synthesised frame, the record a client writes into its output buffer,
// with the output time (in samples since processing began) at which the frame starts.
// Offline tools use it to log a whole render; no host binding sets one.
class FrameRecordListener {
public:
  virtual ~FrameRecordListener() = default;
  virtual void frameRecord(Index outputTime, VeskTensorView<const double, 1> record) = 0;
};

// A client message: its name, the member function that runs it, and whether it is the
// client's analysis, which a host may run in the background instead (the client's
// makeAnalysis(), the job's run(), publish()), sending back analysisReplies() once it plays.
template <typename F>
struct MessageDescriptor {
  const char* name;
  F function;
  bool analysis = false;
};

template <typename F>
constexpr MessageDescriptor<F> makeMessage(const char* name, F function) {
  return {name, function};
}

template <typename F>
constexpr MessageDescriptor<F> makeAnalysisMessage(const char* name, F function) {
  return {name, function, true};
}

// The name of the analysis message of a client's messages (Wrapped::messages()); nullptr
// when it has none.
template <typename Messages>
constexpr const char* analysisMessageName(const Messages& messages) {
  return std::apply(
      [](const auto&... m) {
        const char* name = nullptr;
        ((name = m.analysis && !name ? m.name : name), ...);
        return name;
      },
      messages);
}

// What a host sends back once a message has done its work: a selector with its values (out
// of the dump outlet), and for a value a console reports on a line of its own, what it
// calls it (empty for none).
struct Reply {
  std::string selector;
  std::vector<double> values;
  std::string label;
};

template <typename... Ms>
constexpr auto defineMessages(Ms... messages) {
  return std::make_tuple(messages...);
}

// Binds a client class to its parameter table and its message table.
template <typename Client>
struct ClientWrapper {
  using ClientType = Client;
  using ParamDescType = std::remove_cvref_t<decltype(Client::descript)>;
  using ParamSetType = ParameterSet<ParamDescType>;
  using ParamSetViewType = ParameterSetView<ParamDescType>;

  static constexpr const ParamDescType& descriptors() { return Client::descript; }
  static constexpr auto messages() { return Client::getMessageDescriptors(); }
};

} // namespace vesk::client
