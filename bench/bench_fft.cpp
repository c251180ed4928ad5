// Forward and inverse real FFT per size, through the FFT class (the build's backend) and
// through the portable transform directly (the backend of the shipped host plug-ins), and the
// STFT of ten seconds of sound.

#include "algorithm/spectral/FFT.hpp"
#include "algorithm/spectral/PortableFFT.hpp"
#include "algorithm/spectral/STFT.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

using namespace vesk;

namespace {

RealVector noise(Index n) {
  RealVector x(n);
  std::mt19937 gen(1);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (Index i = 0; i < n; ++i)
    x(i) = u(gen);
  return x;
}

void forward(benchmark::State& state) {
  const Index n = state.range(0);
  algorithm::FFT fft(n);
  RealVector x = noise(n);
  for (auto _ : state)
    benchmark::DoNotOptimize(fft.process(x.view()).ptr());
}

void inverse(benchmark::State& state) {
  const Index n = state.range(0);
  algorithm::FFT fft(n);
  RealVector x = noise(n), y(n);
  ComplexVector spectrum(fft.process(x.view()));
  for (auto _ : state) {
    fft.inverse(spectrum.view(), y.view());
    benchmark::DoNotOptimize(y.data());
  }
}

// The portable transform on buffers like the FFT class's own (its input copied in, as
// FFT::process does, and the inverse's spectrum copied, as FFT::inverse does).
void forwardPortable(benchmark::State& state) {
  const Index n = state.range(0);
  algorithm::PortableFFT fft(n);
  RealVector x = noise(n), in(n);
  ComplexVector work(n / 2 + 1), spectrum(n / 2 + 1);
  for (auto _ : state) {
    std::copy(x.data(), x.data() + n, in.data());
    fft.forward(in.data(), work.data(), spectrum.data());
    benchmark::DoNotOptimize(spectrum.data());
  }
}

void inversePortable(benchmark::State& state) {
  const Index n = state.range(0);
  algorithm::PortableFFT fft(n);
  RealVector x = noise(n), y(n);
  ComplexVector work(n / 2 + 1), spectrum(n / 2 + 1), scratch(n / 2 + 1);
  fft.forward(x.data(), work.data(), spectrum.data());
  for (auto _ : state) {
    std::copy(spectrum.data(), spectrum.data() + n / 2 + 1, scratch.data());
    fft.inverse(scratch.data(), y.data());
    benchmark::DoNotOptimize(y.data());
  }
}

// A transform of a size already planned: what copying an engine or a size change costs.
void construct(benchmark::State& state) {
  const Index n = state.range(0);
  algorithm::FFT warm(n);
  for (auto _ : state) {
    algorithm::FFT fft(n);
    benchmark::DoNotOptimize(&fft);
  }
}

void stftTenSeconds(benchmark::State& state) {
  RealVector x = noise(441000);
  algorithm::STFT stft({2048, 512, 2048});
  ComplexMatrix out(stft.numFrames(x.size()), stft.bins());
  for (auto _ : state) {
    stft.process(x.view(), out.view());
    benchmark::DoNotOptimize(out.data());
  }
}

} // namespace

BENCHMARK(forward)->RangeMultiplier(4)->Range(256, 65536);
BENCHMARK(forwardPortable)->RangeMultiplier(4)->Range(256, 65536);
BENCHMARK(inverse)->RangeMultiplier(4)->Range(256, 65536);
BENCHMARK(inversePortable)->RangeMultiplier(4)->Range(256, 65536);
BENCHMARK(construct)->Arg(2048)->Arg(16384);
BENCHMARK(stftTenSeconds)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
