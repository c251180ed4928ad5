// What vesk.meshmote~ sounds like, measured on real recordings (when they are installed).
//
// phaseCoherence: a speech recording is played through the object for 20 s, with recorded
// phases ("Original") and with RTPGHI (randomness 0.1, every other attribute at its
// default; a fixed seed). The output is analysed again with the same frame sizes, and the
// spectral convergence || |Y| - |X| || / || X || of its magnitudes against the magnitudes
// of the frames the walk chose (from its frame record) is reported: 0 would be a perfect
// re-synthesis of the chosen grains. RTPGHI hands out each frame one call late, so it is
// compared with a lag of one frame. "inOrder" is the same measure for a walk that cannot
// leave the recording's order (threshold 0, no clusters), where recorded phases are right.
//
// clusterPurity: recordings of different kinds are joined into one source and clustered
// into as many clusters as there are recordings (and into twice as many); for each recording, the
// share of its frames that carry its most common label ("purity") and that label are reported. Two
// recordings with the same label were lumped together.
//
// Run: build-release/bin/bench_meshmote_sound

#include "algorithm/engines/MeshMote.hpp"
#include "algorithm/spectral/STFT.hpp"
#include "client/MemoryBufferAdaptor.hpp"
#include "objects/MeshMoteClient.hpp"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace vesk;
using namespace vesk::client;
using namespace vesk::objects;
using Client = MeshMoteClient;

struct Sound {
  std::vector<double> samples; // channel 0
  double rate = 0.0;
};

Sound readChannel0(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return {};
  std::vector<double> interleaved(static_cast<std::size_t>(info.frames * info.channels));
  const sf_count_t got = sf_readf_double(file, interleaved.data(), info.frames);
  sf_close(file);
  Sound sound{std::vector<double>(static_cast<std::size_t>(got)),
              static_cast<double>(info.samplerate)};
  for (sf_count_t i = 0; i < got; ++i)
    sound.samples[static_cast<std::size_t>(i)] =
        interleaved[static_cast<std::size_t>(i * info.channels)];
  return sound;
}

struct Recorder : FrameRecordListener {
  std::vector<std::pair<Index, Index>> frames; // (output time, source frame)
  void frameRecord(Index time, VeskTensorView<const double, 1> record) override {
    frames.emplace_back(time, static_cast<Index>(record(0)));
  }
};

// Spectral convergence of the re-analysed output against the chosen frames' magnitudes, at
// the best alignment of the output's frames to the record's (searched over whole hops).
double spectralConvergence(const std::vector<double>& output, const Recorder& recorder,
                           const algorithm::MeshMote& engine, Index lag) {
  const FrameSizes sizes = engine.frameSizes();
  algorithm::STFT stft(sizes);
  const Index outFrames = sizes.numFrames(static_cast<Index>(output.size()));
  ComplexMatrix Y(outFrames, sizes.bins());
  stft.process(
      VeskTensorView<const double, 1>(output.data(), 0, {static_cast<Index>(output.size())}),
      Y.view());
  auto X = engine.spectrogram();
  const Index records = static_cast<Index>(recorder.frames.size());
  double best = std::numeric_limits<double>::infinity();
  for (Index shift = -8; shift <= 8; ++shift) {
    double error = 0.0, reference = 0.0;
    // Leave out the first and last second or so, where the resynthesis fills and empties.
    for (Index i = 100; i + 100 < records; ++i) {
      const Index l = recorder.frames[static_cast<std::size_t>(i)].first / sizes.hopSize + shift;
      if (l < 0 || l >= outFrames || i - lag < 0) continue;
      const Index f = recorder.frames[static_cast<std::size_t>(i - lag)].second;
      for (Index k = 0; k < sizes.bins(); ++k) {
        const double d = std::abs(Y(l, k)) - std::abs(X(f, k));
        error += d * d;
        reference += std::norm(X(f, k));
      }
    }
    if (reference > 0.0) best = std::min(best, std::sqrt(error / reference));
  }
  return best;
}

const char* kSpeech = "/usr/share/sounds/alsa/Front_Center.wav";

void phaseCoherence(benchmark::State& state) {
  const Index phase = state.range(0);
  const bool inOrder = state.range(1) != 0;
  const Sound speech = readChannel0(kSpeech);
  if (speech.samples.empty()) {
    state.SkipWithError("the speech recording is not installed");
    return;
  }
  double sc = 0.0;
  for (auto _ : state) {
    ParameterSet<Client::ParamDescType> params(Client::descript);
    params.keepConstrained(true);
    params.set<Client::kPhase>(phase);
    params.set<Client::kRandomness>(0.1);
    if (inOrder) {
      params.set<Client::kThreshold>(0.0);
      params.set<Client::kNClusters>(1);
    }
    params.set<Client::kSource>(MemoryBufferAdaptor::create(
        "speech", static_cast<Index>(speech.samples.size()), 1, speech.rate,
        std::vector<float>(speech.samples.begin(), speech.samples.end())));
    Client client(params);
    Recorder recorder;
    client.setFrameRecordListener(&recorder);
    client.seedEngines(1);
    client.sampleRate(speech.rate);
    if (!client.analyze().ok()) {
      state.SkipWithError("analysis failed");
      return;
    }
    constexpr Index kBlock = 512;
    const auto length = static_cast<Index>(20 * speech.rate);
    std::vector<double> output(static_cast<std::size_t>(length), 0.0);
    VeskContext context;
    for (Index done = 0; done + kBlock <= length; done += kBlock) {
      RealVectorView block(output.data() + done, 0, {kBlock});
      client.process<double>({}, std::span<const RealVectorView>(&block, 1), context);
    }
    sc = spectralConvergence(output, recorder, client.liveEngine(), phase > 0 ? 1 : 0);
  }
  state.counters["spectralConvergence"] = sc;
}
BENCHMARK(phaseCoherence)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"phase", "inOrder"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void clusterPurity(benchmark::State& state) {
  // Speech, an alarm's ringing tones, a noise test signal and a short chime, all at 48 kHz.
  const std::vector<std::string> paths = {
      kSpeech, "/usr/share/sounds/freedesktop/stereo/alarm-clock-elapsed.oga",
      "/usr/share/sounds/freedesktop/stereo/audio-test-signal.oga",
      "/usr/share/sounds/freedesktop/stereo/message-new-instant.oga"};
  std::vector<double> joined;
  std::vector<Index> starts;
  double rate = 0.0;
  for (const std::string& path : paths) {
    const Sound s = readChannel0(path);
    if (s.samples.empty() || (rate != 0.0 && s.rate != rate)) {
      state.SkipWithError(("cannot join " + path).c_str());
      return;
    }
    rate = s.rate;
    starts.push_back(static_cast<Index>(joined.size()));
    joined.insert(joined.end(), s.samples.begin(), s.samples.end());
  }
  starts.push_back(static_cast<Index>(joined.size()));
  const auto kinds = static_cast<Index>(paths.size());
  const Index clusters = state.range(0) > 0 ? state.range(0) : kinds;

  algorithm::MeshMote engine(1u);
  for (auto _ : state)
    engine.init(
        VeskTensorView<const double, 1>(joined.data(), 0, {static_cast<Index>(joined.size())}),
        static_cast<std::int64_t>(rate), {2048, 512, 2048}, 64,
        algorithm::DistanceFuncs::Distance::JensenShannon, 0.3, clusters);

  const auto& labels = engine.clusterLabels();
  double weighted = 0.0;
  for (Index r = 0; r < kinds; ++r) {
    std::map<std::int64_t, Index> counts;
    Index frames = 0;
    for (Index l = 0; l < engine.numFrames(); ++l) {
      const Index centre = l * 512;
      if (centre < starts[static_cast<std::size_t>(r)] ||
          centre >= starts[static_cast<std::size_t>(r + 1)])
        continue;
      ++counts[labels(l)];
      ++frames;
    }
    auto top = std::max_element(counts.begin(), counts.end(),
                                [](const auto& a, const auto& b) { return a.second < b.second; });
    const double purity = static_cast<double>(top->second) / static_cast<double>(frames);
    weighted += static_cast<double>(top->second);
    const std::string name = "rec" + std::to_string(r);
    state.counters[name + "_frames"] = static_cast<double>(frames);
    state.counters[name + "_purity"] = purity;
    state.counters[name + "_label"] = static_cast<double>(top->first);
  }
  state.counters["overall_purity"] = weighted / static_cast<double>(engine.numFrames());

  // Connected pieces of the clustering's affinity graph (frames closer than 0.25): each
  // takes an eigenvalue 0 of its own, so with more pieces than clusters the embedding
  // cannot tell the uncovered pieces apart.
  const auto& D = engine.distanceMatrix();
  std::vector<Index> parent(static_cast<std::size_t>(engine.numFrames()));
  for (Index i = 0; i < engine.numFrames(); ++i)
    parent[static_cast<std::size_t>(i)] = i;
  auto root = [&](Index v) {
    while (parent[static_cast<std::size_t>(v)] != v)
      v = parent[static_cast<std::size_t>(v)] =
          parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(v)])];
    return v;
  };
  for (Index i = 0; i < engine.numFrames(); ++i)
    for (Index j = 0; j < i; ++j)
      if (D(i, j) < algorithm::SpectralClustering::kAffinityDistance) {
        const Index a = root(i), b = root(j);
        if (a != b) parent[static_cast<std::size_t>(std::max(a, b))] = std::min(a, b);
      }
  Index pieces = 0;
  for (Index i = 0; i < engine.numFrames(); ++i)
    pieces += root(i) == i;
  state.counters["affinity_pieces"] = static_cast<double>(pieces);
}
// As many clusters as recordings (0), and twice as many.
BENCHMARK(clusterPurity)
    ->Arg(0)
    ->Arg(8)
    ->ArgName("nClusters")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
