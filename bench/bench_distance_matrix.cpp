// The analysis's Jensen-Shannon matrix (the mel bands of every frame at once, then
// JensenShannonMatrix) against a plain evaluation of the same distances: one mel analysis per
// frame, then the table's Jensen-Shannon pair function for every ordered pair of frames (two
// vector copies and three logarithms per element and pair). The plain evaluation of all F^2 pairs
// takes minutes, so it is timed on a subset of rows and scaled to F rows; agreement is checked on
// every entry, with the plain evaluation spread over the cores (untimed).
//
// Run: make bench   (or build-release/bin/bench_distance_matrix after `make bench` built it)
// Options: VESK_BENCH_FRAMES (default 5000), VESK_BENCH_REFERENCE_ROWS (default 40),
//          VESK_BENCH_CHECK_ALL=0 to check agreement on the timed rows only.

#include "algorithm/distance/DistanceFuncs.hpp"
#include "algorithm/distance/JensenShannonMatrix.hpp"
#include "algorithm/graph/FrameAnalysis.hpp"
#include "algorithm/spectral/MelBands.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

using namespace vesk;
using namespace vesk::algorithm;
using Clock = std::chrono::steady_clock;

constexpr Index kBands = 64;
constexpr Index kWindow = 1024;
constexpr Index kFFT = 1024;
constexpr Index kBins = kFFT / 2 + 1;
constexpr double kRate = 44100.0;

Index envOr(const char* name, Index fallback) {
  const char* v = std::getenv(name);
  return v ? std::max<Index>(1, std::atoll(v)) : fallback;
}

Index cores() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return CPU_COUNT(&set);
#endif
  return static_cast<Index>(std::thread::hardware_concurrency());
}

// Spectra of a sound that moves between a few harmonic tones over a tilted noise floor.
const RealMatrix& spectrogram() {
  static const RealMatrix m = [] {
    const Index frames = envOr("VESK_BENCH_FRAMES", 5000);
    RealMatrix s(frames, kBins);
    std::mt19937 gen(2024);
    std::uniform_real_distribution<double> noise(0.0, 1.0);
    double f0 = 220.0;
    for (Index f = 0; f < frames; ++f) {
      if (f % 40 == 0) f0 = 110.0 * std::pow(2.0, std::floor(noise(gen) * 36.0) / 12.0);
      for (Index k = 0; k < kBins; ++k)
        s(f, k) = 0.02 * noise(gen) / (1.0 + 0.01 * k);
      for (int h = 1; h <= 12; ++h) {
        const double bin = h * f0 * kFFT / kRate;
        if (bin >= kBins - 2) break;
        const Index b = static_cast<Index>(bin);
        const double amp = (0.5 + noise(gen)) / h;
        s(f, b) += amp * (1.0 - (bin - b));
        s(f, b + 1) += amp * (bin - b);
      }
    }
    return s;
  }();
  return m;
}

// The mel vectors the plain way, one processFrame per frame.
RealMatrix referenceMel(const RealMatrix& spec) {
  MelBands mel(kBands, kFFT);
  mel.init(20.0, 5000.0, kBands, kBins, kRate, kWindow);
  RealMatrix bands(spec.rows(), kBands);
  for (Index f = 0; f < spec.rows(); ++f)
    mel.processFrame(spec.row(f), bands.row(f), true, false, false);
  return bands;
}

std::vector<Eigen::ArrayXd> rowsOf(const RealMatrix& bands) {
  std::vector<Eigen::ArrayXd> rows(static_cast<std::size_t>(bands.rows()));
  for (Index f = 0; f < bands.rows(); ++f)
    rows[f] = bands.row(f).asEigen().array();
  return rows;
}

double jensenShannon(const Eigen::ArrayXd& a, const Eigen::ArrayXd& b) {
  using Map = DistanceFuncs::PointMap;
  return DistanceFuncs::kind(DistanceFuncs::Distance::JensenShannon)
      .pair(Map(a.data(), a.size()), Map(b.data(), b.size()));
}

// The analysis's mel bands of every frame at once, and their Jensen-Shannon matrix.
Eigen::ArrayXXd bandDistances(const RealMatrix& magnitudes, Index threads) {
  const MelBands mel = FrameAnalysis::melBandsFor(kBands, kBins, kRate, kWindow, kFFT);
  RealMatrix bands(magnitudes.rows(), kBands);
  mel.processFrames(magnitudes.view(), bands.view(), true, false, false);
  return JensenShannonMatrix(bands.view(), threads);
}

// Rows [begin, end) of the distance matrix, every column, the plain way.
void referenceRows(const std::vector<Eigen::ArrayXd>& rows, Index begin, Index end,
                   Eigen::ArrayXXd& out) {
  const Index frames = static_cast<Index>(rows.size());
  for (Index i = begin; i < end; ++i)
    for (Index j = 0; j < frames; ++j)
      out(i - begin, j) = jensenShannon(rows[i], rows[j]);
}

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct ReferenceTimes {
  double melSeconds, rowSeconds, melCpu, rowCpu;
};

// The plain evaluation of `count` rows, its mel analysis of every frame timed apart (it is
// done once, not once per row); wall and thread CPU seconds.
ReferenceTimes timeReference(Index count, Eigen::ArrayXXd& out) {
  const auto t0 = Clock::now();
  const double c0 = threadCpuSeconds();
  const auto rows = rowsOf(referenceMel(spectrogram()));
  const auto t1 = Clock::now();
  const double c1 = threadCpuSeconds();
  out.resize(count, static_cast<Index>(rows.size()));
  referenceRows(rows, 0, count, out);
  return {std::chrono::duration<double>(t1 - t0).count(),
          std::chrono::duration<double>(Clock::now() - t1).count(), c1 - c0,
          threadCpuSeconds() - c1};
}

// Largest difference between `fast` and the plain evaluation on every entry (each unordered
// pair once: the plain distance is exactly symmetric), spread over the cores.
double worstDifference(const Eigen::ArrayXXd& fast) {
  const auto rows = rowsOf(referenceMel(spectrogram()));
  const Index frames = static_cast<Index>(rows.size());
  std::atomic<Index> next{0};
  std::vector<double> worst(static_cast<std::size_t>(cores()), 0.0);
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < worst.size(); ++t)
    pool.emplace_back([&, t] {
      for (Index i = next++; i < frames; i = next++)
        for (Index j = i; j < frames; ++j)
          worst[t] = std::max(worst[t], std::abs(fast(i, j) - jensenShannon(rows[i], rows[j])));
    });
  for (auto& th : pool)
    th.join();
  return *std::max_element(worst.begin(), worst.end());
}

void BM_BandDistances(benchmark::State& state) {
  const RealMatrix& spec = spectrogram();
  const Index threads = state.range(0);
  for (auto _ : state) {
    auto dm = bandDistances(spec, threads);
    benchmark::DoNotOptimize(dm.data());
  }
  state.counters["frames"] = static_cast<double>(spec.rows());
  state.counters["threads"] = static_cast<double>(threads == 0 ? cores() : threads);
}
BENCHMARK(BM_BandDistances)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReferenceRows(benchmark::State& state) {
  const Index count = envOr("VESK_BENCH_REFERENCE_ROWS", 40);
  Eigen::ArrayXXd out;
  for (auto _ : state) {
    const ReferenceTimes t = timeReference(count, out);
    benchmark::DoNotOptimize(t);
  }
  state.counters["rows"] = static_cast<double>(count);
  state.counters["pairs"] = static_cast<double>(count * spectrogram().rows());
}
// The distance kernels alone on one thread, over the mel vectors of the sound.
void BM_JensenShannonKernel(benchmark::State& state) {
  static const RealMatrix mel = referenceMel(spectrogram());
  const bool portable = state.range(0) != 0;
  for (auto _ : state) {
    auto dm = JensenShannonMatrix(mel.view(), 1, portable);
    benchmark::DoNotOptimize(dm.data());
  }
  state.SetLabel(portable ? "portable" : "best for this processor");
}
BENCHMARK(BM_JensenShannonKernel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// The matrix the engines keep, side by side with the double one on the same threads: the
// distances in single precision, coded into 16 bits as they are computed. Arg: threads.
void BM_JensenShannonCodedAgainstDouble(benchmark::State& state) {
  static const RealMatrix mel = referenceMel(spectrogram());
  const Index threads = state.range(0);
  double doubleSeconds = 0.0, codedSeconds = 0.0, worst = 0.0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    const Eigen::ArrayXXd exact = JensenShannonMatrix(mel.view(), threads);
    doubleSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    t0 = Clock::now();
    const FrameDistances coded = JensenShannonDistances(mel.view(), threads);
    codedSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    worst = 0.0;
    for (Index c = 0; c < coded.cols(); ++c)
      for (Index r = 0; r < coded.rows(); ++r)
        if (exact(r, c) > 0.05) worst = std::max(worst, std::abs(coded(r, c) - exact(r, c)));
  }
  const double pairBands = 0.5 * static_cast<double>(mel.rows()) * static_cast<double>(mel.rows()) *
                           static_cast<double>(mel.cols());
  state.counters["double_s"] = doubleSeconds;
  state.counters["coded_s"] = codedSeconds;
  state.counters["double_ns_per_pair_band"] = 1e9 * doubleSeconds / pairBands;
  state.counters["coded_ns_per_pair_band"] = 1e9 * codedSeconds / pairBands;
  state.counters["max_abs_diff_above_0_05"] = worst;
}
BENCHMARK(BM_JensenShannonCodedAgainstDouble)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The processor's clock in cycles per nanosecond, measured as it runs: a chain of dependent
// integer additions takes one cycle each on every processor this runs on (0 where there is no
// such chain to time).
double measuredClockGHz() {
  constexpr std::uint64_t kAdds = 1 << 28;
  std::uint64_t x = 0;
  double best = 0.0;
  for (int round = 0; round < 3; ++round) {
    const auto t0 = Clock::now();
    for (std::uint64_t i = 0; i < kAdds; i += 8) {
#if defined(__x86_64__)
      asm volatile("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                   "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
                   : "+r"(x));
#elif defined(__aarch64__)
      asm volatile("add %0, %0, #1\n\tadd %0, %0, #1\n\tadd %0, %0, #1\n\tadd %0, %0, #1\n\t"
                   "add %0, %0, #1\n\tadd %0, %0, #1\n\tadd %0, %0, #1\n\tadd %0, %0, #1"
                   : "+r"(x));
#else
      return 0.0;
#endif
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    best = std::max(best, static_cast<double>(kAdds) / ns);
  }
  benchmark::DoNotOptimize(x);
  return best;
}

// What the coded distances' loop cannot beat, in cycles per pair and band: each vector of
// eight elements of a pair takes 10 multiplies and fused multiply-adds (f^2, the logarithm's
// eight, s log2 s), which two units execute, and 20 vector operations in all (those, the
// logarithm's four integer steps and conversion, the sums s, g and the accumulator, f and the
// difference), which four execute (x86 processors from Zen 2 and Ice Lake on, 256 bits wide);
// the 512-bit path does sixteen elements, two frames' eight side by side as they are stored
// for it, in the same operations.
double portBoundCycles(const char* path) {
  const auto bound = [](double multiplies, double operations, double lanes) {
    return std::max(multiplies / 2.0, operations / 4.0) / lanes;
  };
  if (std::strcmp(path, "avx2") == 0) return bound(10, 20, 8);
  if (std::strcmp(path, "avx512") == 0) return bound(10, 20, 16);
  return 0.0;
}

// The coded distances on one thread by each path this processor has, in ns and in cycles per
// pair and band, and against the bound of the path's loop. Arg 0: the one chosen for it; 1:
// the 256-bit one (VESK_DISTANCE_KERNEL=avx2); 2: the scalar one of processors without AVX2
// (VESK_DISTANCE_KERNEL=scalar).
void BM_JensenShannonCodedPaths(benchmark::State& state) {
  static const RealMatrix mel = referenceMel(spectrogram());
  const char* forced[] = {"", "avx2", "scalar"};
  ::setenv("VESK_DISTANCE_KERNEL", forced[state.range(0)], 1);
  const char* path = distanceKernelName();
  state.SetLabel(path);
  double seconds = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const FrameDistances coded = JensenShannonDistances(mel.view(), 1);
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    benchmark::DoNotOptimize(coded.codes(0));
  }
  ::unsetenv("VESK_DISTANCE_KERNEL");
  const double pairBands = 0.5 * static_cast<double>(mel.rows()) * static_cast<double>(mel.rows()) *
                           static_cast<double>(mel.cols());
  const double ns = 1e9 * seconds / static_cast<double>(state.iterations()) / pairBands;
  state.counters["ns_per_pair_band"] = ns;
  const double ghz = measuredClockGHz(), bound = portBoundCycles(path);
  if (ghz > 0.0) {
    state.counters["clock_ghz"] = ghz;
    state.counters["cycles_per_pair_band"] = ns * ghz;
    if (bound > 0.0) {
      state.counters["bound_cycles_per_pair_band"] = bound;
      state.counters["over_bound"] = ns * ghz / bound;
    }
  }
}
BENCHMARK(BM_JensenShannonCodedPaths)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

BENCHMARK(BM_ReferenceRows)->Unit(benchmark::kMillisecond)->Iterations(1);

// Both side by side in one benchmark: the speed-up over the plain evaluation scaled to all
// F^2 pairs, and the agreement of the two.
void BM_SpeedupOverReference(benchmark::State& state) {
  const RealMatrix& spec = spectrogram();
  const Index frames = spec.rows();
  const Index count = std::min(frames, envOr("VESK_BENCH_REFERENCE_ROWS", 40));
  for (auto _ : state) {
    Eigen::ArrayXXd fast;
    double fastSeconds = 1e300;
    for (int run = 0; run < 3; ++run) {
      const auto t0 = Clock::now();
      fast = bandDistances(spec, 0);
      fastSeconds = std::min(fastSeconds, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    Eigen::ArrayXXd slow;
    const ReferenceTimes ref = timeReference(count, slow);
    const double scale = static_cast<double>(frames) / static_cast<double>(count);
    const double fullSeconds = ref.melSeconds + ref.rowSeconds * scale;
    const double fullCpu = ref.melCpu + ref.rowCpu * scale;
    double worstTimed = (fast.topRows(count) - slow).abs().maxCoeff();
    const bool checkAll = envOr("VESK_BENCH_CHECK_ALL", 1) != 0;
    double worstAll = checkAll ? worstDifference(fast) : worstTimed;
    state.SetIterationTime(fastSeconds);
    state.counters["band_distances_s"] = fastSeconds;
    state.counters["reference_full_s_est"] = fullSeconds;
    state.counters["speedup"] = fullSeconds / fastSeconds;
    state.counters["speedup_vs_half"] = 0.5 * fullSeconds / fastSeconds;
    state.counters["reference_full_cpu_s_est"] = fullCpu;
    state.counters["speedup_pairs_only"] = ref.rowSeconds * scale / fastSeconds;
    state.counters["max_abs_diff"] = std::max(worstAll, worstTimed);
    state.counters["cores"] = static_cast<double>(cores());
    std::printf(
        "Band distances F=%lld bands=%lld on %lld cores: %.3f s. Plain evaluation: mel %.2f s "
        "+ %lld rows %.2f s -> %.1f s for all F^2 pairs (%.1f s CPU). Speed-up %.0fx "
        "(%.0fx against the pairs alone, %.0fx against each unordered pair once). "
        "Max |difference| %.3g over %s.\n",
        static_cast<long long>(frames), static_cast<long long>(kBands),
        static_cast<long long>(cores()), fastSeconds, ref.melSeconds, static_cast<long long>(count),
        ref.rowSeconds, fullSeconds, fullCpu, fullSeconds / fastSeconds,
        ref.rowSeconds * scale / fastSeconds, 0.5 * fullSeconds / fastSeconds,
        std::max(worstAll, worstTimed), checkAll ? "every entry" : "the timed rows");
    if (std::max(worstAll, worstTimed) > 1e-9)
      state.SkipWithError(
          "The band distances disagree with the plain evaluation by more than 1e-9");
  }
}
BENCHMARK(BM_SpeedupOverReference)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
