// Cost of one host block of streaming resynthesis (callback, ISTFT per frame, overlap-add,
// read-out and normalisation) for a 2048-sample window and a 512-sample hop.

#include "algorithm/spectral/STFT.hpp"
#include "client/STFTBufferedProcess.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

using namespace vesk;
using namespace vesk::client;

namespace {

struct Settings {
  Index window, hop, fft;
  Index winSize() const { return window; }
  Index hopSize() const { return hop; }
  Index fftSize() const { return fft; }
};

struct Params {
  Settings fftSettings{2048, 512, 2048};
  template <std::size_t I>
  const Settings& get() const {
    return fftSettings;
  }
};

void streamingBlock(benchmark::State& state) {
  const Index blockSize = state.range(0);
  RealVector x(44100 * 5);
  std::mt19937 gen(1);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (Index i = 0; i < x.size(); ++i)
    x(i) = u(gen);
  algorithm::STFT stft({2048, 512, 2048});
  ComplexMatrix spec(stft.numFrames(x.size()), stft.bins());
  stft.process(x.view(), spec.view());

  STFTBufferedProcess<Params> process(16384, 0, 1);
  Params params;
  VeskContext context;
  RealVector block(blockSize);
  std::vector<RealVectorView> outputs{block.view()};
  Index frame = 0;
  auto callback = [&](ComplexMatrixView s) {
    s.row(0).copyFrom(spec.row(frame));
    frame = (frame + 1) % spec.rows();
  };
  for (int b = 0; b < 100; ++b)
    process.processOutput(params, outputs, context, callback);
  for (auto _ : state) {
    process.processOutput(params, outputs, context, callback);
    benchmark::DoNotOptimize(block.data());
  }
  state.counters["frames/block"] = static_cast<double>(blockSize) / 512.0;
  state.counters["audio_s_per_s"] = benchmark::Counter(
      static_cast<double>(blockSize) / 44100.0, benchmark::Counter::kIsIterationInvariantRate);
}

// Worst case of a size change: every block alternates the hop, so every block rebuilds the
// transforms (on the audio thread, as a change of settings does).
void streamingBlockRebuilding(benchmark::State& state) {
  STFTBufferedProcess<Params> process(16384, 0, 1);
  Params params;
  VeskContext context;
  RealVector block(state.range(0));
  std::vector<RealVectorView> outputs{block.view()};
  auto callback = [](ComplexMatrixView s) { s.fill({1.0, 0.0}); };
  bool flip = false;
  for (auto _ : state) {
    params.fftSettings.hop = flip ? 256 : 512;
    flip = !flip;
    process.processOutput(params, outputs, context, callback);
    benchmark::DoNotOptimize(block.data());
  }
}

} // namespace

BENCHMARK(streamingBlock)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(streamingBlockRebuilding)->Arg(512)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
