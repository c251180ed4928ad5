#pragma once

// One render of an object's client, as its host object would run it: the parameter set and
// the client made in the host's creation order from the command line's settings, the SOURCE
// file as the source buffer, "analyze", then the signal played block by block into the
// output file (and the frame records into --record's), both committed only when complete.

#include "client/MemoryBufferAdaptor.hpp"
#include "client/ParameterCreation.hpp"
#include "client/Result.hpp"
#include "client/VeskClient.hpp"
#include "client/VeskContext.hpp"
#include "core/FrameSizes.hpp"
#include "core/OrdinaryThread.hpp"
#include "tools/AnalysisWriter.hpp"
#include "tools/CommandLine.hpp"
#include "tools/Interruption.hpp"
#include "tools/ObjectCommandLine.hpp"
#include "tools/Progress.hpp"
#include "tools/RecordWriter.hpp"
#include "tools/RenderObject.hpp"
#include "tools/RenderableClient.hpp"
#include "tools/SoundFile.hpp"
#include "tools/ToolError.hpp"
#include "tools/WalkPlot.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <iomanip>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vesk::tools {

// The tools drive the clients and objects, in their terms.
using namespace client;
using namespace objects;

namespace impl {

// A warning on stderr; other results are not warnings.
void printWarning(const Result& result);

template <typename Results>
void printWarnings(const Results& results) {
  for (const Result& r : results)
    printWarning(r);
}

// The most samples per channel a render writes: a day at 48 kHz is well within it.
inline constexpr Index kMaxRenderSamples = Index{1} << 32;

// The number of samples to render: --seconds at the source's rate, or the source's length.
Index renderLength(const RenderOptions& options, const SoundData& sound);

// Counts the samples an integer output clips and their peak, for one warning at the end.
class ClipMeter {
public:
  void add(double x);
  // The warning, when anything clipped; `total` is the number of samples written.
  void report(Index total) const;

private:
  Index mClipped = 0;
  double mPeak = 0.0;
};

} // namespace impl

template <typename Client>
class ClientRender {
  using Wrapper = ClientWrapper<Client>;
  using ParamSet = typename Wrapper::ParamSetType;
  using Setting = typename ObjectCommandLine<Client>::Setting;

public:
  static void render(const RenderObject& object, const RenderOptions& options,
                     const std::vector<Setting>& settings) {
    const bool terminal = ::isatty(STDERR_FILENO) != 0;
    Progress progress(!options.quiet && (options.progress || terminal), terminal);

    SoundData sound = readSoundFile(options.source);
    // Every warning shows: the renderer has no warnings setting.
    ParamSet params(Wrapper::descriptors());
    std::optional<Client> made;
    makeParametersAndClient(
        params,
        [&](ParamSet& p) {
          // The source's channels are played unless the command line says otherwise.
          p.template set<Client::kChannels>(sound.channels);
          apply(settings, true, p);
        },
        [&](ParamSet& p) { apply(settings, false, p); }, [&](ParamSet& p) { made.emplace(p); },
        [](const auto& results, bool) { impl::printWarnings(results); });
    Client& client = *made;

    applyInFrames(settings, params, sound, options.verbose);
    const double rate = sound.sampleRate;
    const Index length = impl::renderLength(options, sound);
    const Index channels = client.audioChannelsOut();
    if (channels < 1) throw failure(std::string(object.name) + " has no audio output to render");

    SoundFileWriter writer(options.output, channels, sound.sampleRate, length,
                           options.floatSamples);
    std::unique_ptr<RecordWriter> record;
    if (!options.record.empty()) {
      record = std::make_unique<RecordWriter>(options.record, object.recordColumns);
      record->setEnd(length);
      client.setFrameRecordListener(record.get());
    }
    std::optional<WalkPlot<Client>> plot;
    if (!options.plot.empty()) {
      const Index hop = params.template get<Client::kFFTSettings>().frameSizes().hopSize;
      plot.emplace(options.plot, record.get(), length / std::max<Index>(hop, 1) + 2);
      plot->setEnd(length);
      client.setFrameRecordListener(&*plot);
      client.keepForPicture(true);
    }
    std::optional<AnalysisWriter<Client>> analysisTable;
    if (!options.analysis.empty()) analysisTable.emplace(options.analysis);

    progress.stage(makeMessage("analysing '", options.source, "' (", sound.frames, " samples, ",
                               sound.channels, " channel(s), ", sound.sampleRate, " Hz)"));
    params.template set<kSourceIndex<Client>>(MemoryBufferAdaptor::create(
        options.source, sound.frames, sound.channels, rate, std::move(sound.samples)));
    if (options.seed) client.seedEngines(*options.seed);
    // As the host's signal start does: the rate, and storage for blocks of this size.
    client.sampleRate(rate);
    client.prepare(options.blockSize);
    Result analysis = analyse(client, progress);
    if (interrupted()) throw failure("interrupted");
    if (analysis.status() == Result::kError)
      throw failure("analysis of '" + options.source + "' failed: " + analysis.message());
    if (analysis.status() == Result::kCancelled) throw failure("analysis cancelled");
    impl::printWarning(analysis);
    for (const Reply& reply : client.analysisReplies())
      if (!reply.label.empty())
        for (double value : reply.values)
          std::cerr << "vesk-render: " << reply.label << ' ' << std::setprecision(9) << value
                    << '\n';

    impl::ClipMeter clips;
    playInto(client, writer, length, options, channels, progress, clips);
    progress.finish();
    if (!options.floatSamples) clips.report(length * channels);
    // Every render plays at least one block, so the analysed engine is in play by now.
    if (analysisTable) analysisTable->write(client.liveEngine(), rate);
    if (plot)
      plot->write(client.liveEngine(), params, object.hostClass, options.source, rate, length);
    // Every file complete before any is put in place: a failure leaves all the old ones.
    writer.finish();
    if (record) record->finish();
    if (analysisTable) analysisTable->finish();
    if (plot) plot->finish();
    writer.commit();
    if (record) record->commit();
    if (analysisTable) analysisTable->commit();
    if (plot) plot->commit();
    progress.stage(makeMessage("wrote '", options.output, "' (", length, " samples at ",
                               sound.sampleRate, " Hz)"));
  }

private:
  // The settings of the creation arguments (fixed) or of the attributes, in command-line order.
  static void apply(const std::vector<Setting>& settings, bool fixed, ParamSet& params) {
    for (const Setting& s : settings)
      if (s.fixed == fixed && s.apply) s.apply(params);
  }

  // The settings given as times or shares, in frames of the analysis this source will have.
  static void applyInFrames(const std::vector<Setting>& settings, ParamSet& params,
                            const SoundData& sound, bool verbose) {
    const FrameSizes sizes = params.template get<Client::kFFTSettings>().frameSizes();
    const FrameScale scale{std::max<Index>(sizes.hopSize, 1), static_cast<double>(sound.sampleRate),
                           sizes.numFrames(sound.frames)};
    for (const Setting& s : settings) {
      if (!s.amount) continue;
      const Index frames = s.amount->inFrames(scale);
      if (verbose)
        std::cerr << "vesk-render: " << s.written << " is " << frames << " frames (hop "
                  << scale.hop << " at " << scale.sampleRate << " Hz, " << scale.sourceFrames
                  << " frames in the source)\n";
      impl::printWarning(s.applyInFrames(params, frames));
    }
  }

  // The analysis runs on a thread of its own while this one shows its progress and passes
  // an interruption on to it. The job holds copies of all it works on, so a job that does not
  // stop soon after an interruption is left to the process's end instead of being waited for.
  static Result analyse(Client& client, Progress& progress) {
    auto made = client.makeAnalysis();
    if (made.status() == Result::kError) return static_cast<const Result&>(made);
    Result copied = made.value()->copySource(std::numeric_limits<Index>::max());
    if (copied.status() == Result::kError) return copied;
    struct Running {
      std::unique_ptr<typename Client::AnalysisJob> job;
      VeskTask task;
      Result result;
      std::mutex mutex;
      std::condition_variable finished;
      bool done = false;
    };
    auto running = std::make_shared<Running>();
    running->job = std::move(made.value());
    OrdinaryThread([running] {
      running->result = running->job->run(&running->task);
      {
        std::lock_guard<std::mutex> lock(running->mutex);
        running->done = true;
      }
      running->finished.notify_all();
    }).detach();
    const auto started = std::chrono::steady_clock::now();
    constexpr auto kGrace = std::chrono::milliseconds(500);
    std::optional<std::chrono::steady_clock::time_point> cancelledAt;
    // Woken as soon as the job is done; otherwise every 20 ms, for the progress shown and an
    // interruption.
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(running->mutex);
        if (running->finished.wait_for(lock, std::chrono::milliseconds(20),
                                       [&] { return running->done; }))
          break;
      }
      if (interrupted()) {
        running->task.cancel();
        const auto now = std::chrono::steady_clock::now();
        if (!cancelledAt) cancelledAt = now;
        if (now - *cancelledAt > kGrace) {
          progress.finish();
          return Result(Result::kCancelled, "Analysis stopped");
        }
      }
      progress.analysis(
          running->task.stage(), running->task.progress(),
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    progress.finish();
    Result result = running->result;
    if (result.status() != Result::kError && result.status() != Result::kCancelled)
      (void)client.publish(std::move(*running->job));
    return result;
  }

  static void playInto(Client& client, SoundFileWriter& writer, Index length,
                       const RenderOptions& options, Index channels, Progress& progress,
                       impl::ClipMeter& clips) {
    const Index blockSize = options.blockSize;
    const double gain = std::pow(10.0, options.gainDecibels / 20.0);
    std::vector<RealVector> blocks;
    std::vector<RealVectorView> outputs;
    for (Index c = 0; c < channels; ++c)
      blocks.emplace_back(blockSize);
    for (RealVector& b : blocks)
      outputs.push_back(b.view());
    std::vector<double> interleaved(static_cast<std::size_t>(blockSize * channels));
    VeskContext context;

    for (Index done = 0; done < length;) {
      if (interrupted()) throw failure("interrupted");
      for (RealVector& b : blocks)
        b.fill(0.0); // as the host zeroes its signal vectors before every block
      client.template process<double>({}, std::span<const RealVectorView>(outputs), context);
      const Index frames = std::min(blockSize, length - done);
      for (Index i = 0; i < frames; ++i)
        for (Index c = 0; c < channels; ++c) {
          const double x = gain * blocks[static_cast<std::size_t>(c)](i);
          if (!std::isfinite(x))
            throw failure(makeMessage("the object produced a non-finite sample at ", done + i,
                                      "; nothing written"));
          clips.add(x);
          interleaved[static_cast<std::size_t>(i * channels + c)] = x;
        }
      writer.write(interleaved.data(), frames);
      done += frames;
      progress.fraction("rendering", done, length);
    }
  }
};

} // namespace vesk::tools
