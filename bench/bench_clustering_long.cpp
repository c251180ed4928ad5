// The granular engine's analysis of long sources, step by step: the frame analysis (STFT,
// mel bands, F x F Jensen-Shannon distances) and then the spectral clustering of its frames
// (affinity, embedding, k-means), each timed on its own, wall and CPU (all threads), with
// what the clustering's memory check is told beside the peak resident memory.
//
// Source: passagesSound (bench/BenchSignals.hpp) of 1, 5 and 10 minutes at 44.1 kHz, the
// engine's default frame sizes (window 2048, hop 512, FFT 2048) and 64 bands; nClusters 10
// (the object's default) and 0 (chosen from the eigenvalue gaps).
//
// The source lengths run are VESK_BENCH_MINUTES (minutes, comma-separated; default 1, so
// that `make bench` stays small). Run one case per process, so that its peak is its own, on
// two cores (the 10-minute case holds about 6.5 GB):
//   VESK_BENCH_MINUTES=10 taskset -c 0,1 build-release/bin/bench_clustering_long
//     --benchmark_filter='/600/10/'
// (one command line). For a short source, add MALLOC_MMAP_THRESHOLD_=131072 to the
// environment: otherwise the C library, once the analysis has freed its large blocks, serves
// the clustering from memory that is resident already, and clustering_peak_gb reads low.
// Counters, per case:
//   frames, density_pct   frames, and the affinity's entries in % of F x F
//   analysis_s/_cpu_s     the frame analysis (distances included)
//   clustering_s/_cpu_s   the spectral clustering
//   clustering_ratio      clustering_s / analysis_s
//   check_gb              bytes the clustering's memory check is told
//   clustering_peak_gb    the resident memory the clustering added at its peak (the peak is
//                         reset once the frame analysis is done)
//   check_ratio           check_gb / clustering_peak_gb
//   estimate_gb           the whole analysis as the granular object counts it
//   peak_rss_gb           the process's peak resident memory so far
//   before_rss_gb         its resident memory before the analysis (libraries, the source)
//   estimate_ratio        estimate_gb / (peak_rss_gb - before_rss_gb)
//   clusters, empty       k-means clusters used, and those found empty

#include "algorithm/engines/MeshMote.hpp"
#include "algorithm/graph/FrameAnalysis.hpp"
#include "algorithm/learning/SpectralClustering.hpp"

#include "BenchSignals.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace vesk;
using namespace vesk::algorithm;

constexpr double kRate = 44100.0;
constexpr Index kBands = 64;
const FrameSizes kSizes{2048, 512, 2048};

struct Clock {
  double wall = 0.0, cpu = 0.0;
  static Clock now() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    auto s = [](const timeval& t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); };
    return {
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(),
        s(r.ru_utime) + s(r.ru_stime)};
  }
  Clock operator-(const Clock& o) const { return {wall - o.wall, cpu - o.cpu}; }
};

// A line of /proc/self/status in bytes: VmHWM (peak resident), VmRSS (resident now).
double statusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return 1024.0 * std::atof(line.c_str() + std::strlen(field));
  return -1.0;
}

void BM_MeshMoteAnalysis(benchmark::State& state) {
  const double seconds = static_cast<double>(state.range(0));
  const Index nClusters = state.range(1);
  const std::vector<double> sound = bench::passagesSound(seconds, kRate);
  const VeskTensorView<const double, 1> source(sound.data(), 0, {static_cast<Index>(sound.size())});
  for (auto _ : state) {
    const double before = statusBytes("VmRSS:");
    const Clock start = Clock::now();
    FrameAnalysis analysis = FrameAnalysis::of({source, static_cast<std::int64_t>(kRate), kSizes,
                                                kBands, DistanceFuncs::Distance::JensenShannon});
    const Clock analysed = Clock::now();
    // Writing 5 to clear_refs resets the peak to what is resident now.
    const double peakBefore = statusBytes("VmHWM:");
    std::ofstream("/proc/self/clear_refs") << "5";
    const double clusteringBase = statusBytes("VmRSS:");
    SpectralClustering clustering(1u);
    double checked = 0.0;
    const VeskTensor<std::int64_t, 1> labels =
        clustering.cluster(analysis.distances, nClusters, [&](double bytes) { checked = bytes; });
    const Clock clustered = Clock::now();
    const double clusteringPeak = statusBytes("VmHWM:") - clusteringBase;
    benchmark::DoNotOptimize(labels.data());

    const Clock a = analysed - start, c = clustered - analysed;
    const double frames = static_cast<double>(analysis.distances.rows());
    auto& counters = state.counters;
    counters["frames"] = frames;
    counters["analysis_s"] = a.wall;
    counters["analysis_cpu_s"] = a.cpu;
    counters["clustering_s"] = c.wall;
    counters["clustering_cpu_s"] = c.cpu;
    counters["clustering_ratio"] = c.wall / a.wall;
    counters["check_gb"] = checked / 1e9;
    counters["clustering_peak_gb"] = clusteringPeak / 1e9;
    counters["check_ratio"] = checked / clusteringPeak;
    const double held = MeshMote::analysisBytes(static_cast<Index>(sound.size()), kSizes);
    const double bands = FrameAnalysis::bandBytes(static_cast<Index>(sound.size()), kSizes, kBands);
    const double estimate = held + std::max(bands, checked);
    const double peak = std::max(peakBefore, statusBytes("VmHWM:"));
    counters["estimate_gb"] = estimate / 1e9;
    counters["peak_rss_gb"] = peak / 1e9;
    counters["before_rss_gb"] = before / 1e9;
    counters["estimate_ratio"] = estimate / (peak - before);
    counters["clusters"] = static_cast<double>(clustering.kmeans().model().k());
    counters["empty"] = static_cast<double>(clustering.emptyClusterCount());
    // Every entry below the diagonal stands for two of the whole matrix.
    Index entries = 0;
    for (Index j = 0; j < analysis.distances.cols(); ++j)
      entries += 2 * analysis.distances.countBelow(j, j, analysis.distances.rows(),
                                                   SpectralClustering::kAffinityDistance) -
                 1;
    counters["density_pct"] = 100.0 * static_cast<double>(entries) / (frames * frames);
  }
}

} // namespace

// Cases: (source seconds, nClusters), for every length in VESK_BENCH_MINUTES.
int main(int argc, char** argv) {
  const char* minutes = std::getenv("VESK_BENCH_MINUTES");
  std::string list = minutes ? minutes : "1";
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    const double length = std::atof(list.substr(at, comma - at).c_str());
    at = comma + 1;
    if (!(length > 0.0)) continue;
    for (Index nClusters : {10, 0})
      benchmark::RegisterBenchmark("BM_MeshMoteAnalysis", BM_MeshMoteAnalysis)
          ->Args({static_cast<std::int64_t>(std::lround(length * 60.0)), nClusters})
          ->Unit(benchmark::kSecond)
          ->Iterations(1)
          ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
