// MeshCycle's analysis and its loop search, for sources of 10 s, 1 min and 5 min at 44.1 kHz
// with the object's default frames (W = 1024, H = 512, 64 bands; F = 862, 5169 and 25841).
//
// init: one run per length and quantize setting, split into the analysis (STFT, mel bands,
// distances, lag profile, onsets), the lag profile alone, the candidate scan alone (a count)
// and the fit (scan and the candidates' bits). Counters: the candidates, their share of the
// F(F-1)/2 pairs, and the peak resident memory of the run.
// A sustained tone of 1 min shows the worst case, nearly every pair a candidate.
// findLoop: the nearest-candidate search per call for random requests, against a scan of
// every candidate measured in the same run; and a whole frame of playback with a new request
// each time.
//
// Run: make bench   (or build-release/bin/bench_meshcycle after `make bench` built it)

#include "algorithm/engines/MeshCycle.hpp"

#include "BenchSignals.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace vesk;
using namespace vesk::algorithm;

constexpr double kRate = 44100.0;
constexpr FrameSizes kSizes{1024, 512, 1024};
constexpr Index kBands = 64;
constexpr double kThreshold = 0.3;

std::vector<double> wanderingSound(double seconds) {
  return bench::wanderingSound(seconds, kRate);
}

// The worst case for the candidate count: one sustained tone over a little noise, every
// frame like every other.
std::vector<double> sustainedTone(double seconds) {
  const auto n = static_cast<Index>(seconds * kRate);
  std::vector<double> x(static_cast<std::size_t>(n));
  std::mt19937 gen(6);
  std::normal_distribution<double> noise(0.0, 0.01);
  for (Index i = 0; i < n; ++i)
    x[static_cast<std::size_t>(i)] = 0.4 * std::sin(2 * M_PI * 330.0 * i / kRate) + noise(gen);
  return x;
}

// Peak resident memory since the last reset, in MB (Linux).
void resetPeakMemory() {
  std::ofstream("/proc/self/clear_refs") << "5";
}
double peakMemoryMB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    double kB;
    if (key == "VmHWM:" && status >> kB) return kB / 1024.0;
  }
  return 0.0;
}

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The engine of the last init, kept for the searches (one big engine at a time).
std::unique_ptr<MeshCycle> gEngine;

void init(benchmark::State& state, double seconds, bool quantize, bool tone) {
  gEngine.reset();
  const auto sound = tone ? sustainedTone(seconds) : wanderingSound(seconds);
  const VeskTensorView<const double, 1> source(sound.data(), 0, {static_cast<Index>(sound.size())});
  for (auto _ : state) {
    resetPeakMemory();
    auto engine = std::make_unique<MeshCycle>();
    auto t = std::chrono::steady_clock::now();
    engine->analyse(source, static_cast<std::int64_t>(kRate), kSizes, kBands,
                    DistanceFuncs::Distance::JensenShannon);
    state.counters["analyse_s"] = secondsSince(t);
    t = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(MeshCycle::lagProfileOf(engine->distanceMatrix()));
    state.counters["profile_s"] = secondsSince(t);
    t = std::chrono::steady_clock::now();
    const Index count = engine->countCandidates(kThreshold, quantize);
    state.counters["scan_s"] = secondsSince(t);
    t = std::chrono::steady_clock::now();
    engine->fit(kThreshold, quantize);
    state.counters["fit_s"] = secondsSince(t);
    state.counters["peak_MB"] = peakMemoryMB();

    const double frames = static_cast<double>(engine->numFrames());
    state.counters["frames"] = frames;
    state.counters["period"] = static_cast<double>(engine->period());
    state.counters["candidates"] = static_cast<double>(count);
    state.counters["share_%"] = 100.0 * static_cast<double>(count) / (frames * (frames - 1) / 2);
    gEngine = std::move(engine);
  }
}

// Requests (start <= end) spread over the whole sound.
std::vector<std::array<double, 2>> requests(Index frames, std::size_t count) {
  std::mt19937 gen(11);
  std::uniform_int_distribution<Index> u(0, frames);
  std::vector<std::array<double, 2>> out(count);
  for (auto& r : out) {
    Index a = u(gen), b = u(gen);
    if (a > b) std::swap(a, b);
    r = {static_cast<double>(a), static_cast<double>(b)};
  }
  return out;
}

void findLoop(benchmark::State& state) {
  if (!gEngine) return state.SkipWithError("runs on the engine of the init before it");
  const MeshCycle& engine = *gEngine;
  const auto queries = requests(engine.numFrames(), 4096);
  std::size_t q = 0;
  for (auto _ : state) {
    LoopCandidates::Loop loop;
    benchmark::DoNotOptimize(engine.candidates().nearest(queries[q][0], queries[q][1], loop));
    q = (q + 1) % queries.size();
  }

  // The straightforward reference: every candidate looked at.
  const int scans = 5;
  const auto t = std::chrono::steady_clock::now();
  for (int s = 0; s < scans; ++s) {
    double best = std::numeric_limits<double>::infinity();
    const auto& query = queries[static_cast<std::size_t>(s)];
    engine.candidates().forEach([&](Index start, Index end) {
      best = std::min(best, std::hypot(start - query[0], end - query[1]));
    });
    benchmark::DoNotOptimize(best);
  }
  state.counters["scan_us"] = secondsSince(t) / scans * 1e6;
  state.counters["candidates"] = static_cast<double>(engine.candidateCount());
}

// One synthesised frame with a new request each time: a search and the frame's copy.
void playFrame(benchmark::State& state) {
  if (!gEngine) return state.SkipWithError("runs on the engine of the init before it");
  MeshCycle& engine = *gEngine;
  const auto queries = requests(engine.numFrames(), 4096);
  ComplexVector frame(kSizes.bins());
  std::size_t q = 0;
  for (auto _ : state) {
    engine.playFrame(static_cast<Index>(queries[q][0]), static_cast<Index>(queries[q][1]),
                     frame.view());
    q = (q + 1) % queries.size();
  }
}

} // namespace

int main(int argc, char** argv) {
  for (double seconds : {10.0, 60.0, 300.0})
    for (bool quantize : {false, true}) {
      const std::string name =
          std::to_string(static_cast<int>(seconds)) + "s/quantize:" + (quantize ? "1" : "0");
      benchmark::RegisterBenchmark(("init/" + name).c_str(), init, seconds, quantize, false)
          ->Iterations(1)
          ->Unit(benchmark::kSecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("findLoop/" + name).c_str(), findLoop)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("playFrame/" + name).c_str(), playFrame)
          ->Unit(benchmark::kMicrosecond);
    }
  benchmark::RegisterBenchmark("init/tone/60s/quantize:0", init, 60.0, false, true)
      ->Iterations(1)
      ->Unit(benchmark::kSecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("findLoop/tone/60s/quantize:0", findLoop)
      ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gEngine.reset();
  return 0;
}
