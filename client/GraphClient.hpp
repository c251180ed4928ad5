#pragma once

// The client of every graph object: what each object does the same way is written here once,
// and an object supplies only what is its own.
//
// "analyze" reads the channels played of the source buffer (channel 0 when one is played),
// checks it and the settings, checks that the
// analysis fits in memory, builds a new engine (seeded, when seeding was asked for) and the
// transforms that play it, and hands both to the audio thread. Each audio block takes over a
// waiting engine (a swap, nothing else), then plays the engine's walk through the streaming
// resynthesis, writing each frame's record to the output buffer and to a listener.
//
// An object (GraphObject below) is its engine, its parameter table and two functions of its
// own: init, which makes the engine of an analysed sound, and controls, which reads what
// steers the engine's next frame from the parameters. Its client is GraphClient<Object>.

#include "algorithm/graph/FrameAnalysis.hpp"
#include "algorithm/graph/FrameGraph.hpp"
#include "algorithm/parallel/AnalysisProgress.hpp"
#include "client/BufferAdaptor.hpp"
#include "client/EngineHandOver.hpp"
#include "client/MemoryCheck.hpp"
#include "client/ParameterNames.hpp"
#include "client/ParameterSet.hpp"
#include "client/ParameterTypes.hpp"
#include "client/StreamingResynthesis.hpp"
#include "client/VeskClient.hpp"
#include "client/VeskContext.hpp"
#include "core/FrameSizes.hpp"

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vesk::client {

// The most channels an object plays.
inline constexpr int kMaxChannels = 64;

// What "analyze" gives an object's init: the analysis of the source (channel 0, or the mix of
// the channels played, each kept in analysis.channels), made with
// the checked frame sizes and band count (for the engine's init to take); what the steps
// after it report to and are stopped by; and whether a picture of the analysis will be asked
// for (what only a picture needs is kept only then).
struct AnalysedSound {
  algorithm::FrameAnalysis analysis;
  const algorithm::AnalysisProgress& progress;
  bool picture = false;
};

// What GraphClient needs of an object, checked when the client is made:
//   using Engine = ...;                     // a GraphEngine
//   enum { kSource, kNumBands, kThreshold, kFFTSettings, kOutputBuffer, kMaxFFTSize,
//          kChannels, ... };
//   static constexpr auto descript = defineParameters(...);
//   using ParamDescType = std::remove_cvref_t<decltype(descript)>;
//   static constexpr Index kRecordSize = Engine::kRecordSize;  // what the output buffer gets
//   static Result init(Engine&, AnalysedSound&, const ParameterSetView<ParamDescType>&);
//   // audio thread, once per frame: allocates nothing
//   static Engine::Controls controls(Engine&, const ParameterSetView<ParamDescType>&);
//   // optional, audio thread: whether the frames get generated phases rather than analysed ones
//   static bool generatesPhases(const ParameterSetView<ParamDescType>&);
template <typename O>
concept GraphObject = algorithm::GraphEngine<typename O::Engine> &&
                      (O::kRecordSize == O::Engine::kRecordSize) &&
                      requires(typename O::Engine& engine, AnalysedSound& sound,
                               const ParameterSetView<typename O::ParamDescType>& params) {
  { O::init(engine, sound, params) } -> std::same_as<Result>;
  { O::controls(engine, params) } -> std::same_as<typename O::Engine::Controls>;
  { params.template get<O::kNumBands>() } -> std::convertible_to<Index>;
  params.template get<O::kSource>();
  params.template get<O::kFFTSettings>().frameSizes();
  params.template get<O::kOutputBuffer>();
  params.template get<O::kMaxFFTSize>();
  { params.template get<O::kChannels>() } -> std::convertible_to<Index>;
  { params.template get<O::kThreshold>() } -> std::convertible_to<double>;
};

// An engine together with everything the audio thread needs to play it, made off the audio
// thread and handed over whole.
template <typename Engine>
struct Playback {
  Engine engine;
  ResynthesisTransforms transforms;
  MemoryHolding memory; // what the engine holds, from its analysis until it is freed
};

template <GraphObject Object>
class GraphClient : public VeskClient, public Object {
public:
  using Engine = typename Object::Engine;
  using ParamDescType = typename Object::ParamDescType;
  using ParamSetViewType = ParameterSetView<ParamDescType>;
  using Object::kRecordSize;

  static constexpr auto getMessageDescriptors() {
    return defineMessages(makeAnalysisMessage(kAnalyze, &GraphClient::analyze));
  }

  explicit GraphClient(ParamSetViewType& params)
      : mParams(&params),
        mStream(checkedMaxFFTSize(params.template get<Object::kMaxFFTSize>(), channelsOf(params)),
                0, channelsOf(params)) {
    audioChannelsIn(0);
    audioChannelsOut(channelsOf(params));
    controlChannelsOut(0);
  }

  // Message thread: analyses the source buffer into a new engine, handed to the audio thread
  // at its next block. Errors leave the playing engine alone. The same as makeAnalysis(), the
  // job's run() and publish() in a row.
  MessageResult<void> analyze() { return runAnalysis(nullptr); }
  // The same, reporting to `task` and stopping when it is cancelled (from another thread).
  MessageResult<void> analyzeWith(VeskTask& task) { return runAnalysis(&task); }

  // "analyze" in steps, for a host that builds the engine away from its message thread:
  // makeAnalysis, copySource until sourceCopied, run, publish. Once its source is copied, the
  // job holds copies of the source samples and the parameter values (without buffers), so it
  // touches nothing of the client or the host and may outlive both.
  class AnalysisJob {
  public:
    Index frames() const { return mFrames; } // of the source

    // Any thread, before the copy: makes the samples' memory and touches every page of it, so
    // that the copy writes into memory in place (a page's first touch may wait for the
    // system, busy with what other threads allocate and free). The copy does it otherwise.
    void prepareSamples() {
      if (mSamples.size() == mFrames) return;
      mSamples.resizeForOverwrite(mFrames);
      mSamples.fill(0.0);
      if (mPlayed > 1) {
        mChannels.resizeForOverwrite(mPlayed, mFrames);
        mChannels.fill(0.0);
      }
    }

    // Message thread: copies up to `frames` more frames of the channels played of the source,
    // checking each; an error when the source has gone or changed its shape since
    // makeAnalysis, or holds a non-finite sample. Done in steps, a long source never holds the
    // thread long.
    Result copySource(Index frames);
    bool sourceCopied() const { return !mSource; }

    // Any thread, once the source is copied: builds the engine. With a task, reports the
    // progress of the distances to it, and stops (kCancelled) soon after it is cancelled.
    Result run(VeskTask* task = nullptr);

    // Any thread: gives up the memory reserved for run(), for a job stopped or abandoned.
    void releaseReservation() { mReservation->release(); }

  private:
    friend GraphClient;
    explicit AnalysisJob(const ParamDescType& descriptors) : mParams(descriptors) {}

    std::shared_ptr<const BufferAdaptor> mSource; // until its samples are copied
    Index mFrames = 0;                            // of the source
    Index mPlayed = 1;                            // channels of it played
    Index mCopied = 0;                            // frames of every channel played
    RealVector mSamples;  // channel 0 of the source or the mix of its channels, analysed
    RealMatrix mChannels; // the channels played, when several differ
    std::int64_t mSampleRate = 0;
    FrameSizes mSizes;
    Index mNumBands = 0;
    bool mPicture = false;
    ParameterSet<ParamDescType> mParams;
    std::optional<Playback<Engine>> mPlayback;
    std::unique_ptr<MemoryReservation> mReservation; // released once run() is done
    double mEngineBytes = 0.0;                       // what the engine will hold then
  };

  // Message thread: the checks of "analyze"; an error, or the job, its source not yet copied.
  MessageResult<std::unique_ptr<AnalysisJob>> makeAnalysis();

  // Message thread: hands the engine of a job that ran without error to the audio thread.
  // Returns what the hand-over no longer holds, for the caller to free.
  [[nodiscard]] Playback<Engine> publish(AnalysisJob&& job) {
    mChosenThreshold = job.mPlayback->engine.chosenThreshold();
    return mHandOver.publish(std::move(*job.mPlayback));
  }

  // Message thread: the engine the last hand-over gave back (none if it never played), which
  // the client keeps no longer, for the caller to free before the next analysis. Its memory
  // counts as held no longer, so that the next analysis' check leaves it out however soon it
  // is freed.
  std::optional<Playback<Engine>> takeReturned() {
    Playback<Engine> returned = mHandOver.takeReturned();
    if (!returned.engine.initialized()) return std::nullopt;
    returned.memory = MemoryHolding();
    return returned;
  }

  // Message thread: the threshold the last published analysis chose for itself (its
  // autoThreshold); not a number when it chose none.
  double chosenThreshold() const { return mChosenThreshold; }

  // Message thread: what a host sends back once the last published analysis plays: the
  // message's name, then the threshold attribute with the value the analysis chose, when it
  // chose one.
  std::vector<Reply> analysisReplies() const {
    std::vector<Reply> replies{{kAnalyze, {}, ""}};
    if (!std::isnan(mChosenThreshold))
      replies.push_back({attributeName(Object::descript.template get<Object::kThreshold>().name),
                         {mChosenThreshold},
                         kChosenThresholdLabel});
    return replies;
  }

  // The labels of the values analysisReplies() may carry, for a help to describe.
  static std::vector<std::string> analysisReplyLabels() {
    if constexpr (requires { Object::kAutoThreshold; })
      return {kChosenThresholdLabel};
    else
      return {};
  }

  // Signal start (never during a block): prepares the streaming for host blocks of n samples,
  // so that blocks of that size allocate nothing.
  void prepare(Index blockSize) { mStream.setBlockSize(blockSize); }

  // Audio thread, once per block: takes over a waiting engine, then synthesises the walk.
  template <typename T>
  void process(std::span<const VeskTensorView<T, 1>> inputs,
               std::span<const VeskTensorView<T, 1>> outputs, VeskContext& context);

  Index latency() const { return mParams->template get<Object::kFFTSettings>().winSize(); }

  void setParams(ParamSetViewType& params) { mParams = &params; }

  // Seeds the generator of every engine analysed from now on, for reproducible walks.
  void seedEngines(std::uint32_t seed) { mSeed = seed; }
  // Whether engines analysed from now on will be drawn (Object::describePicture).
  void keepForPicture(bool picture) { mPicture = picture; }
  void setFrameRecordListener(FrameRecordListener* listener) { mListener = listener; }

  const Engine& liveEngine() const { return mLive.engine; }

private:
  static constexpr const char* kAnalyze = "analyze";
  static constexpr const char* kChosenThresholdLabel = "automatic threshold";

  MessageResult<void> runAnalysis(VeskTask* task);

  static Index channelsOf(const ParamSetViewType& params) {
    return std::clamp<Index>(params.template get<Object::kChannels>(), 1, Index{kMaxChannels});
  }

  // Refuses a maximum FFT size whose streaming storage cannot fit, before it is allocated.
  static Index checkedMaxFFTSize(Index maxFFTSize, Index channels) {
    requireMemoryForCreation(StreamingResynthesis::bytes(maxFFTSize, channels), "maxFFTSize",
                             maxFFTSize);
    return maxFFTSize;
  }

  void playFrame(ComplexMatrixView spectra, BufferAdaptor* output, Index blockStart);

  static StreamingResynthesis::Phases phases(const ParamSetViewType& params) {
    if constexpr (requires { Object::generatesPhases(params); })
      if (Object::generatesPhases(params)) return StreamingResynthesis::Phases::kGenerated;
    return StreamingResynthesis::Phases::kAnalysed;
  }

  ParamSetViewType* mParams;
  StreamingResynthesis mStream;
  Playback<Engine> mLive;
  EngineHandOver<Playback<Engine>> mHandOver;
  std::array<double, kRecordSize> mRecord{};
  Index mSamplesDone = 0;
  std::optional<std::uint32_t> mSeed;
  bool mPicture = false;
  FrameRecordListener* mListener = nullptr;
  double mChosenThreshold = std::numeric_limits<double>::quiet_NaN();
};

template <GraphObject Object>
MessageResult<void> GraphClient<Object>::runAnalysis(VeskTask* task) {
  takeReturned(); // freed before the memory check
  auto job = makeAnalysis();
  if (job.status() == Result::kError) return static_cast<const Result&>(job);
  Result copied = job.value()->copySource(std::numeric_limits<Index>::max());
  if (copied.status() == Result::kError) return copied;
  Result result = job.value()->run(task);
  if (result.status() == Result::kError || result.status() == Result::kCancelled) return result;
  (void)publish(std::move(*job.value()));
  return result;
}

template <GraphObject Object>
auto GraphClient<Object>::makeAnalysis() -> MessageResult<std::unique_ptr<AnalysisJob>> {
  std::shared_ptr<const BufferAdaptor> sourceRef = mParams->template get<Object::kSource>();
  const BufferAdaptor* source = sourceRef.get();
  BufferAdaptor::ReadAccess access(source);
  // Which buffer, and why: a name mistyped, or a buffer deleted or renamed since, shows here.
  constexpr const char* kInvalid = "Source Buffer Supplied But Invalid: ";
  if (!source) return Result(Result::kError, kInvalid, "no source set");
  if (!access.acquired()) return Result(Result::kError, kInvalid, source, " is in use");
  if (!source->exists()) return Result(Result::kError, kInvalid, source, " not found");
  if (source->numFrames() < 1) return Error("Empty source buffer");

  const double rate = source->sampleRate();
  const auto sampleRate = static_cast<std::int64_t>(rate);
  if (!(sampleRate >= 1))
    return Result(Result::kError, "Source buffer ", source, " has no usable sample rate (", rate,
                  ")");
  const Index numBands = mParams->template get<Object::kNumBands>();
  if (numBands < 1) return Result(Result::kError, "numBands must be at least 1, not ", numBands);

  const Index frames = source->numFrames();
  // The source's channels in turn, as far as the channels played reach: the rest repeat them.
  const Index played = std::clamp<Index>(source->numChans(), 1, audioChannelsOut());

  const FrameSizes sizes = mParams->template get<Object::kFFTSettings>().frameSizes();
  if (!sizes.valid())
    return Result(Result::kError, "Invalid FFT settings: window ", sizes.windowSize, ", hop ",
                  sizes.hopSize, ", FFT size ", sizes.fftSize);

  // The analysis holds F x F matrices and the bands of every frame: refuse up front what
  // cannot fit. The one playing stays, and is in memory already.
  // Several channels played are kept beside their mix.
  const auto engineBytesFor = [played](Index samples, FrameSizes at) {
    const double channelBytes =
        played > 1 ? static_cast<double>(played) * static_cast<double>(samples) * sizeof(double)
                   : 0.0;
    return Engine::analysisBytes(samples, at) + channelBytes;
  };
  const auto bytesFor = [&](Index samples, FrameSizes at, Index bands) {
    return engineBytesFor(samples, at) + algorithm::FrameAnalysis::bandBytes(samples, at, bands);
  };
  const double engineBytes = engineBytesFor(frames, sizes);
  const double bytes = bytesFor(frames, sizes, numBands);
  Result memory = checkMemoryFor(bytes);
  if (memory.status() == Result::kError) {
    memory.addMessage(whatWouldFit(analysisRoomBytes(), frames, sizes, numBands, rate, bytesFor));
    return memory;
  }

  std::unique_ptr<AnalysisJob> job(new AnalysisJob(mParams->descriptors()));
  job->mReservation = std::make_unique<MemoryReservation>(bytes);
  job->mEngineBytes = engineBytes;
  job->mSource = std::move(sourceRef);
  job->mFrames = frames;
  job->mPlayed = played;

  job->mSampleRate = sampleRate;
  job->mSizes = sizes;
  job->mNumBands = numBands;
  job->mPicture = mPicture;
  mParams->forEachParam([&](auto index, const auto& d, const auto& value) {
    if constexpr (!isBufferKind<typename std::remove_cvref_t<decltype(d)>::kind>)
      job->mParams.template set<decltype(index)::value>(value);
  });
  job->mPlayback.emplace(Playback<Engine>{
      mSeed ? Engine(*mSeed) : Engine(), ResynthesisTransforms(sizes, audioChannelsOut()), {}});
  return MessageResult<std::unique_ptr<AnalysisJob>>(OK(), std::move(job));
}

template <GraphObject Object>
Result GraphClient<Object>::AnalysisJob::copySource(Index frames) {
  if (!mSource) return OK();
  const std::shared_ptr<const BufferAdaptor> held = mSource; // alive past the access below
  const BufferAdaptor* source = held.get();
  BufferAdaptor::ReadAccess access(source);
  prepareSamples();
  const Index total = mFrames;
  if (!access.acquired() || !source->exists() || source->numFrames() != total ||
      source->numChans() < mPlayed) {
    mSource.reset();
    return Result(Result::kError, "Source buffer ", source,
                  " changed while it was read: analyze again");
  }
  const Index end = total - mCopied <= frames ? total : mCopied + frames;
  for (Index c = 0; c < mPlayed; ++c) {
    auto channel = source->samps(mCopied, end - mCopied, c);
    for (Index i = mCopied; i < end; ++i) {
      const double x = static_cast<double>(channel(i - mCopied));
      if (!std::isfinite(x)) {
        mSource.reset();
        return mPlayed > 1 ? Result(Result::kError, "Source buffer ", source,
                                    " holds a non-finite sample at frame ", i, " of channel ", c)
                           : Result(Result::kError, "Source buffer ", source,
                                    " holds a non-finite sample at frame ", i);
      }
      if (mPlayed == 1) {
        mSamples(i) = x;
      } else {
        mChannels(c, i) = x;
        mSamples(i) = (c == 0 ? 0.0 : mSamples(i)) + x / static_cast<double>(mPlayed);
      }
    }
  }
  mCopied = end;
  if (mCopied == total) mSource.reset();
  return OK();
}

template <GraphObject Object>
Result GraphClient<Object>::AnalysisJob::run(VeskTask* task) {
  algorithm::AnalysisProgress progress;
  if (task)
    progress = algorithm::AnalysisProgress(
        [task](double fraction) {
          task->setProgress(fraction);
          return !task->cancelled();
        },
        [task](const char* stage) { task->setStage(stage); });
  algorithm::FrameAnalysis::Input input{{}, mSampleRate, mSizes, mNumBands};
  input.layout = Engine::kDistanceLayout;
  Result result = OK();
  try {
    std::optional<MemoryReservation::Own> own;
    if (mReservation) own.emplace(*mReservation);
    AnalysedSound sound{algorithm::FrameAnalysis::of(std::move(mSamples), input, progress),
                        progress, mPicture};
    sound.analysis.channels = std::move(mChannels);
    result = Object::init(mPlayback->engine, sound, mParams);
  } catch (const algorithm::AnalysisStopped&) {
    result = Result(Result::kCancelled, "Analysis stopped");
  }
  // What the engine holds is in memory now, and counted as long as the engine lives.
  mPlayback->memory = MemoryHolding(mEngineBytes);
  mReservation->release();
  return result;
}

template <GraphObject Object>
template <typename T>
void GraphClient<Object>::process(std::span<const VeskTensorView<T, 1>>,
                                  std::span<const VeskTensorView<T, 1>> outputs,
                                  VeskContext& context) {
  if (outputs.empty()) return;
  mHandOver.takeOver(mLive);
  mRecord.fill(0.0);

  BufferAdaptor* buffer = mParams->template get<Object::kOutputBuffer>().get();
  BufferAdaptor::Access outputAccess(buffer);
  BufferAdaptor* output = nullptr;
  if (outputAccess.acquired() && buffer->exists() && buffer->numFrames() == kRecordSize)
    output = buffer;

  const Index blockStart = mSamplesDone;
  mSamplesDone += outputs[0].size();
  if (!mLive.engine.initialized()) return;
  mStream.processOutput(
      mLive.transforms, outputs, context,
      [&](ComplexMatrixView spectra) { playFrame(spectra, output, blockStart); }, phases(*mParams));
}

template <GraphObject Object>
void GraphClient<Object>::playFrame(ComplexMatrixView spectra, BufferAdaptor* output,
                                    Index blockStart) {
  RealVectorView record(mRecord.data(), 0, {kRecordSize});
  mLive.engine.playFrame(spectra, Object::controls(mLive.engine, *mParams), record);
  // Channels beyond the source's repeat its channels in turn.
  const Index played = mLive.engine.playedChannels();
  for (Index c = played; c < spectra.rows(); ++c)
    spectra.row(c).copyFrom(spectra.row(c % played));
  if (output) {
    auto samples = output->samps(0);
    for (Index i = 0; i < kRecordSize; ++i)
      samples(i) = static_cast<float>(mRecord[static_cast<std::size_t>(i)]);
  }
  if (mListener) mListener->frameRecord(blockStart + mStream.bufferedProcess().frameTime(), record);
}

} // namespace vesk::client
