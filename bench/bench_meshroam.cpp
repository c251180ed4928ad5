// MeshRoam on the audio thread and the object's analysis, for sources of 10 s, 1 min and 5 min
// at 44.1 kHz (W = 2048, H = 512, 64 bands; F = 862, 5169 and 25841 frames).
//
// processFrame is timed with minDur 0, which makes every call a jump attempt (the costliest
// call), and with the object's default minDur 10. The hop lasts 11.6 ms; the
// figure to watch is the cost per call against it and its growth with F.
//
// Run: make bench   (or build-release/bin/bench_meshroam after `make bench` built it)

#include "algorithm/engines/MeshRoam.hpp"
#include "client/MemoryBufferAdaptor.hpp"
#include "objects/MeshRoamClient.hpp"

#include "BenchSignals.hpp"

#include <benchmark/benchmark.h>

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

std::vector<double> wanderingSound(double seconds) {
  return bench::wanderingSound(seconds, kRate);
}

// One analysed engine per length, kept across benchmark runs (a 5-minute analysis holds a
// 5.3 GB distance matrix and takes a while to build).
MeshRoam& engineFor(double seconds) {
  static std::map<double, std::unique_ptr<MeshRoam>> engines;
  if (!engines.count(seconds)) {
    engines.clear(); // one big engine at a time
    auto sound = wanderingSound(seconds);
    auto engine = std::make_unique<MeshRoam>(1u);
    engine->init(
        VeskTensorView<const double, 1>(sound.data(), 0, {static_cast<Index>(sound.size())}),
        static_cast<std::int64_t>(kRate), {kWindow, kHop, kFFT}, kBands,
        DistanceFuncs::Distance::JensenShannon, 0.3);
    engines[seconds] = std::move(engine);
  }
  return *engines[seconds];
}

void processFrame(benchmark::State& state) {
  const double seconds = static_cast<double>(state.range(0));
  const Index minDur = state.range(1);
  MeshRoam& engine = engineFor(seconds);
  ComplexVector frame(kFFT / 2 + 1);
  RealVector position(1);
  for (auto _ : state) {
    engine.processFrame(frame.view(), 0.0, 0.3, minDur, 10, 200, position.view());
    benchmark::DoNotOptimize(position(0));
  }
  state.counters["frames"] = static_cast<double>(engine.numFrames());
}
BENCHMARK(processFrame)
    ->ArgsProduct({{10, 60, 300}, {0, 10}})
    ->ArgNames({"seconds", "minDur"})
    ->Unit(benchmark::kMicrosecond);

// "analyze" end to end, as the object runs it: buffer read, STFT, mel bands, distances and
// the hand-over of the new engine.
void analyze(benchmark::State& state) {
  using Client = objects::MeshRoamClient;
  auto sound = wanderingSound(static_cast<double>(state.range(0)));
  client::ParameterSet<Client::ParamDescType> params(Client::descript);
  params.keepConstrained(true);
  params.set<Client::kSource>(
      client::MemoryBufferAdaptor::create("source", static_cast<Index>(sound.size()), 1, kRate,
                                          std::vector<float>(sound.begin(), sound.end())));
  Client analyser(params);
  for (auto _ : state) {
    auto result = analyser.analyze();
    if (result.status() != client::Result::kOk) state.SkipWithError(result.message().c_str());
  }
}
BENCHMARK(analyze)
    ->Arg(60)
    ->ArgName("seconds")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
