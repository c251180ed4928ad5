// MeshMote on the audio thread and the object's analysis, for sources of 10 s, 1 min and
// 5 min at 44.1 kHz (W = 2048, H = 512, 64 bands; F = 862, 5169 and 25841 frames).
//
// processFrame is timed without clustering (the largest candidate sets) at randomness 0.1
// and 1, with recorded phases (phase 0) and with RTPGHI (phase 1); the hop lasts 11.6 ms.
// literalProcessFrame is the walk as first described (four F x F matrices, every counter
// lowered on every call, a sorted candidate list per call), for the two shorter sources.
// analyze runs the object's "analyze" of a 1-minute source with nClusters 1, 10 and 0.
//
// Run: make bench   (or build-release/bin/bench_meshmote after `make bench` built it)

#include "algorithm/engines/MeshMote.hpp"
#include "client/MemoryBufferAdaptor.hpp"
#include "objects/MeshMoteClient.hpp"

#include "BenchSignals.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace vesk;
using namespace vesk::algorithm;

constexpr double kRate = 44100.0;
constexpr Index kWindow = 2048, kHop = 512, kFFT = 2048, kBands = 64;
constexpr double kThreshold = 0.3;

std::vector<double> wanderingSound(double seconds) {
  return bench::wanderingSound(seconds, kRate);
}

// One analysed engine per length, kept across benchmark runs (a 5-minute analysis holds a
// 5.3 GB distance matrix and takes a while to build).
MeshMote& engineFor(double seconds) {
  static std::map<double, std::unique_ptr<MeshMote>> engines;
  if (!engines.count(seconds)) {
    engines.clear(); // one big engine at a time
    auto sound = wanderingSound(seconds);
    auto engine = std::make_unique<MeshMote>(1u);
    engine->init(
        VeskTensorView<const double, 1>(sound.data(), 0, {static_cast<Index>(sound.size())}),
        static_cast<std::int64_t>(kRate), {kWindow, kHop, kFFT}, kBands,
        DistanceFuncs::Distance::JensenShannon, kThreshold, 1);
    engines[seconds] = std::move(engine);
  }
  return *engines[seconds];
}

void processFrame(benchmark::State& state) {
  const double seconds = static_cast<double>(state.range(0));
  const double randomness = static_cast<double>(state.range(1)) / 10.0;
  const Index phase = state.range(2);
  MeshMote& engine = engineFor(seconds);
  ComplexVector frame(kFFT / 2 + 1);
  RealVector controls(2);
  for (auto _ : state) {
    engine.processFrame(frame.view(), 0.0, kThreshold, 100, randomness, phase, controls.view());
    benchmark::DoNotOptimize(controls(0));
  }
  state.counters["frames"] = static_cast<double>(engine.numFrames());
}
BENCHMARK(processFrame)
    ->ArgsProduct({{10, 60, 300}, {1, 10}, {0, 1}})
    ->ArgNames({"seconds", "randomness_x10", "phase"})
    ->Unit(benchmark::kMicrosecond);

// The literal walk, with recorded phases (the phase generation costs the same in both).
struct LiteralWalk {
  Eigen::ArrayXXd distances, mask, adjacency, counters;
  Index frames, current = 0, lastStart = -1;
  double threshold = kThreshold;
  RandomDraws draws{1u};
  const ComplexMatrix spectrogram;

  explicit LiteralWalk(const MeshMote& e)
      : distances(e.distanceMatrix().decoded()), frames(e.numFrames()),
        spectrogram(e.spectrogram()) {
    mask = Eigen::ArrayXXd::Ones(frames, frames);
    for (Index f = 0; f < frames; ++f)
      if (e.inOnsetRegion(f)) mask.row(f) = mask.col(f) = 0.0;
    counters = Eigen::ArrayXXd::Zero(frames, frames);
    adjacency = (distances < threshold).cast<double>() * mask;
  }

  void step(ComplexVectorView out, double randomness, Index forgetfulness) {
    counters = (counters - 1).max(0.0);
    const Index s = 0;
    if (s != lastStart) {
      lastStart = s;
      current = s;
    } else {
      const Index a = current;
      Index next = 0;
      if (adjacency.col(a).sum() != 0) {
        std::vector<Index> candidates;
        for (Index g = 0; g < frames; ++g)
          if (g != a && adjacency(a, g) > 0 && counters(a, g) <= 0) candidates.push_back(g);
        std::sort(candidates.begin(), candidates.end(),
                  [&](Index x, Index y) { return distances(a, x) < distances(a, y); });
        const auto m = static_cast<Index>(candidates.size());
        const Index c = std::lrint(static_cast<double>(m) * randomness);
        const auto index = static_cast<Index>(draws.drawUniform() * static_cast<double>(c));
        if (m > 0) next = candidates[static_cast<std::size_t>(index)];
      } else {
        counters.row(a) = 0.0;
        next = (a + 1) % frames;
      }
      counters(a, next) = static_cast<double>(forgetfulness);
      current = next;
    }
    auto row = spectrogram.row(current);
    for (Index k = 0; k < row.size(); ++k)
      out(k) = row(k);
  }
};

void literalProcessFrame(benchmark::State& state) {
  const double seconds = static_cast<double>(state.range(0));
  const double randomness = static_cast<double>(state.range(1)) / 10.0;
  LiteralWalk walk(engineFor(seconds));
  ComplexVector frame(kFFT / 2 + 1);
  for (auto _ : state) {
    walk.step(frame.view(), randomness, 100);
    benchmark::DoNotOptimize(frame(0));
  }
  state.counters["frames"] = static_cast<double>(walk.frames);
}
BENCHMARK(literalProcessFrame)
    ->ArgsProduct({{10, 60}, {1, 10}})
    ->ArgNames({"seconds", "randomness_x10"})
    ->Unit(benchmark::kMicrosecond);

// "analyze" end to end, as the object runs it: buffer read, STFT, mel bands, distances,
// onset masking, clustering and the hand-over of the new engine.
void analyze(benchmark::State& state) {
  using Client = objects::MeshMoteClient;
  auto sound = wanderingSound(static_cast<double>(state.range(0)));
  client::ParameterSet<Client::ParamDescType> params(Client::descript);
  params.keepConstrained(true);
  params.set<Client::kNClusters>(state.range(1));
  params.set<Client::kSource>(
      client::MemoryBufferAdaptor::create("source", static_cast<Index>(sound.size()), 1, kRate,
                                          std::vector<float>(sound.begin(), sound.end())));
  Client analyser(params);
  analyser.seedEngines(1);
  for (auto _ : state) {
    auto result = analyser.analyze();
    if (result.status() == client::Result::kError) state.SkipWithError(result.message().c_str());
  }
}
BENCHMARK(analyze)
    ->ArgsProduct({{60}, {1, 10, 0}})
    ->ArgNames({"seconds", "nClusters"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
