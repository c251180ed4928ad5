// The distances of every kind other than Jensen-Shannon, the way the analysis makes them
// (DistanceFuncs::distances: parallel, coded as they are computed) against the straightforward
// path they took before, in the same run: every pair by the kind's pair function on one
// thread into dense doubles, then coded (FrameDistances::fromArray of DistanceMatrix).
// Both store the same codes; the benchmark checks that.
//
// Run one case per process, so that its peak resident memory is its own:
//   build/bench/bench_distance_kinds <kind number> <fast|plain> [frames (6000)] [bands (64)]
// or with no arguments, every kind both ways, each in a process of its own.
// Prints: kind, path, frames, wall seconds, peak resident MB above the points, and the
// bytes the memory check counts for them (FrameDistances::bytes + the padded copies).

#include "algorithm/distance/DistanceFuncs.hpp"
#include "algorithm/distance/DistanceMatrix.hpp"
#include "algorithm/distance/FrameDistances.hpp"
#include "algorithm/parallel/ParallelFor.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

using namespace vesk;
using namespace vesk::algorithm;

double peakResidentMB() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_maxrss) / 1024.0;
}

// Mel-band-like frames: positive, smooth across bands, moving slowly over time.
RealMatrix bandsOf(Index frames, Index bands) {
  std::mt19937 gen(17);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  RealMatrix m(frames, bands);
  for (Index f = 0; f < frames; ++f)
    for (Index b = 0; b < bands; ++b)
      m(f, b) =
          (1.0 + 0.5 * std::sin(0.01 * static_cast<double>(f) + 0.3 * static_cast<double>(b))) *
          (0.5 + unit(gen)) / static_cast<double>(1 + b);
  return m;
}

int runCase(int kind, bool fast, Index frames, Index bands) {
  if (!DistanceFuncs::find(kind)) {
    std::fprintf(stderr, "bench_distance_kinds: no distance kind %d\n", kind);
    return 2;
  }
  const RealMatrix points = bandsOf(frames, bands);
  const double before = peakResidentMB();
  const auto start = std::chrono::steady_clock::now();
  const auto distance = static_cast<DistanceFuncs::Distance>(kind);
  FrameDistances d;
  if (fast) {
    d = DistanceFuncs::distances(points.view(), distance);
  } else {
    d = FrameDistances::fromArray(DistanceMatrix(points.view().asEigen(), kind).array());
    d.zeroDiagonal();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The codes, and the two padded copies of the points the frame description is checked for
  // (FrameAnalysis::bandBytes: the points, and their logarithms for the kinds that take them).
  const double counted = FrameDistances::bytes(frames) +
                         2.0 * static_cast<double>(frames * ((bands + 7) / 8 * 8)) * 8.0;
  // A checksum of the codes, equal on both paths.
  std::uint64_t sum = 0;
  for (Index i = 0; i < d.size(); ++i)
    sum = sum * 31 + d.codes(0)[i];
  std::printf("kind %d  %-5s  frames %lld  cores %lld  %7.2f s  peak +%6.0f MB  counted %5.0f MB"
              "  codes %016llx\n",
              kind, fast ? "fast" : "plain", static_cast<long long>(frames),
              static_cast<long long>(availableCores()), seconds, peakResidentMB() - before,
              counted / (1024.0 * 1024.0), static_cast<unsigned long long>(sum));
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc >= 3) {
    const Index frames = argc > 3 ? std::atoll(argv[3]) : 6000;
    const Index bands = argc > 4 ? std::atoll(argv[4]) : 64;
    return runCase(std::atoi(argv[1]), std::string(argv[2]) == "fast", frames, bands);
  }
  for (const DistanceFuncs::Kind& k : DistanceFuncs::kinds()) {
    if (k.range > 0.0) continue; // Jensen-Shannon: bench_distance_matrix
    const int kind = static_cast<int>(k.id);
    for (const char* path : {"plain", "fast"}) {
      const std::string command = std::string(argv[0]) + " " + std::to_string(kind) + " " + path;
      if (std::system(command.c_str()) != 0) return 1;
    }
  }
  return 0;
}
