// What playing several channels costs and what it keeps of a stereo image.
//
// block: one host block (512 samples, a 2048-sample window and a 512-sample hop) of each
// object playing a 10 s source on 1 and on 2 channels; audio_s_per_s is the real-time
// factor, so the ratio of two rows is the cost of the second channel.
//
// stereoImage: vesk.meshmote~ plays a stereo sound made here (two voices panned by level and
// by delay, over noise of its own on each side) for 20 s, with recorded phases (phase 0) and
// with RTPGHI (phase 1), along a walk that keeps to the sound's order (threshold 0, no
// clusters), so that what differs from the source is what the phases do to it. In each band the complex coherence of the two channels (the
// cross-spectrum summed over frames, over the channels' powers; its size says how steadily
// the channels are related, its angle how far one leads the other) is measured on the output
// and on the source: `coherence` is the output's weighted mean size per bin, `source` the
// source's, `error` the weighted mean distance between the two complex coherences (0: the
// image as recorded), `level_dB` the left-right level difference of the output (the
// source's in `source_level_dB`).
//
// Run: build-release/bin/bench_channels

#include "algorithm/spectral/STFT.hpp"
#include "bench/BenchSignals.hpp"
#include "client/MemoryBufferAdaptor.hpp"
#include "objects/MeshCycleClient.hpp"
#include "objects/MeshMoteClient.hpp"
#include "objects/MeshRoamClient.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <complex>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace vesk;
using namespace vesk::client;
using namespace vesk::objects;

constexpr double kRate = 44100.0;
constexpr Index kBlock = 512;

// Left and right, a row each: a voice panned left by 6 dB and 0.3 ms, another panned right by
// 4 dB and 0.5 ms, and noise of its own on each side 20 dB down.
RealMatrix stereoSound(double seconds) {
  const auto left = bench::passagesSound(seconds, kRate);
  const auto right = bench::wanderingSound(seconds, kRate);
  const auto n = static_cast<Index>(left.size());
  RealMatrix x(2, n);
  std::mt19937 gen(3);
  std::normal_distribution<double> noise(0.0, 0.02);
  const Index delayA = 13, delayB = 22;
  for (Index i = 0; i < n; ++i) {
    const double a = left[static_cast<std::size_t>(i)];
    const double aLate = i >= delayA ? left[static_cast<std::size_t>(i - delayA)] : 0.0;
    const double b = right[static_cast<std::size_t>(i)];
    const double bLate = i >= delayB ? right[static_cast<std::size_t>(i - delayB)] : 0.0;
    x(0, i) = a + 0.63 * bLate + noise(gen);
    x(1, i) = 0.5 * aLate + b + noise(gen);
  }
  return x;
}

std::shared_ptr<MemoryBufferAdaptor> bufferOf(const RealMatrix& x) {
  std::vector<float> interleaved(static_cast<std::size_t>(x.size()));
  for (Index i = 0; i < x.cols(); ++i)
    for (Index c = 0; c < x.rows(); ++c)
      interleaved[static_cast<std::size_t>(i * x.rows() + c)] = static_cast<float>(x(c, i));
  return MemoryBufferAdaptor::create("stereo", x.cols(), x.rows(), kRate, interleaved);
}

template <typename Client>
struct Player {
  ParameterSet<typename Client::ParamDescType> params{Client::descript};
  std::optional<Client> client;
  RealMatrix blocks;
  std::vector<RealVectorView> outs;
  VeskContext context;

  template <typename Configure>
  Player(const RealMatrix& source, Index channels, Configure&& configure)
      : blocks(channels, kBlock) {
    params.keepConstrained(true);
    params.template set<Client::kChannels>(channels);
    params.template set<Client::kFFTSettings>(FFTParams(2048, 512, 2048));
    configure(params);
    params.template set<Client::kSource>(bufferOf(source));
    client.emplace(params);
    client->seedEngines(1);
    client->prepare(kBlock);
    if (!client->analyze().ok()) throw std::runtime_error("analysis failed");
    for (Index c = 0; c < channels; ++c)
      outs.push_back(blocks.row(c));
  }

  void block() {
    client->template process<double>({}, std::span<const RealVectorView>(outs), context);
  }
};

template <typename Client>
void block(benchmark::State& state) {
  const RealMatrix source = stereoSound(10.0);
  Player<Client> player(source, state.range(0), [](auto&) {});
  for (int b = 0; b < 50; ++b)
    player.block();
  for (auto _ : state) {
    player.block();
    benchmark::DoNotOptimize(player.blocks.data());
  }
  state.counters["audio_s_per_s"] = benchmark::Counter(
      static_cast<double>(kBlock) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

// The complex coherence of the two rows of x in each band: size and angle per bin, and the
// channels' powers.
struct Coherence {
  std::vector<std::complex<double>> cross;
  std::vector<double> left, right;
};

Coherence coherenceOf(const RealMatrix& x, Index from) {
  const FrameSizes sizes{2048, 512, 2048};
  algorithm::STFT stft(sizes);
  Coherence c{std::vector<std::complex<double>>(static_cast<std::size_t>(sizes.bins())),
              std::vector<double>(static_cast<std::size_t>(sizes.bins())),
              std::vector<double>(static_cast<std::size_t>(sizes.bins()))};
  ComplexVector l(sizes.bins()), r(sizes.bins());
  for (Index centre = from + sizes.windowSize; centre + sizes.windowSize < x.cols();
       centre += sizes.hopSize) {
    stft.processAt(x.row(0), centre, l.view());
    stft.processAt(x.row(1), centre, r.view());
    for (Index k = 0; k < sizes.bins(); ++k) {
      const auto u = static_cast<std::size_t>(k);
      c.cross[u] += l(k) * std::conj(r(k));
      c.left[u] += std::norm(l(k));
      c.right[u] += std::norm(r(k));
    }
  }
  return c;
}

void stereoImage(benchmark::State& state) {
  const RealMatrix source = stereoSound(20.0);
  const Index phase = state.range(0);
  RealMatrix played(2, source.cols());
  for (auto _ : state) {
    Player<MeshMoteClient> player(source, 2, [&](auto& params) {
      params.template set<MeshMoteClient::kPhase>(phase);
      params.template set<MeshMoteClient::kThreshold>(0.0);
      params.template set<MeshMoteClient::kNClusters>(1);
    });
    for (Index done = 0; done + kBlock <= played.cols(); done += kBlock) {
      player.block();
      for (Index c = 0; c < 2; ++c)
        for (Index i = 0; i < kBlock; ++i)
          played(c, done + i) = player.blocks(c, i);
    }
  }
  const Coherence in = coherenceOf(source, 0), out = coherenceOf(played, 4096);
  constexpr std::array<std::pair<double, double>, 4> kBands{
      {{50, 250}, {250, 1000}, {1000, 4000}, {4000, 16000}}};
  const double binHz = kRate / 2048.0;
  for (const auto& [low, high] : kBands) {
    double weight = 0.0, size = 0.0, sourceSize = 0.0, error = 0.0;
    double outL = 0.0, outR = 0.0, inL = 0.0, inR = 0.0;
    for (auto k = static_cast<std::size_t>(low / binHz); k < static_cast<std::size_t>(high / binHz);
         ++k) {
      const double w = std::sqrt(in.left[k] * in.right[k]);
      const auto gammaIn = in.cross[k] / std::max(w, 1e-300);
      const auto gammaOut =
          out.cross[k] / std::max(std::sqrt(out.left[k] * out.right[k]), 1e-300);
      weight += w;
      size += w * std::abs(gammaOut);
      sourceSize += w * std::abs(gammaIn);
      error += w * std::abs(gammaOut - gammaIn);
      outL += out.left[k];
      outR += out.right[k];
      inL += in.left[k];
      inR += in.right[k];
    }
    const std::string band = std::to_string(static_cast<int>(low)) + "-" +
                             std::to_string(static_cast<int>(high)) + "Hz_";
    state.counters[band + "coherence"] = size / weight;
    state.counters[band + "source"] = sourceSize / weight;
    state.counters[band + "error"] = error / weight;
    state.counters[band + "level_dB"] = 10.0 * std::log10(outL / outR);
    state.counters[band + "source_level_dB"] = 10.0 * std::log10(inL / inR);
  }
}

} // namespace

BENCHMARK_TEMPLATE(block, MeshRoamClient)->Arg(1)->Arg(2)->ArgName("channels");
BENCHMARK_TEMPLATE(block, MeshMoteClient)->Arg(1)->Arg(2)->ArgName("channels");
BENCHMARK_TEMPLATE(block, MeshCycleClient)->Arg(1)->Arg(2)->ArgName("channels");
BENCHMARK(stereoImage)->Arg(0)->Arg(1)->ArgName("phase")->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
