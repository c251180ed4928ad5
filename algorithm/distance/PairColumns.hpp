#pragma once

// The one way the analysis fills a symmetric F x F matrix of pairs of frames (column-major):
// column i's rows i ... F - 1 on every core, one column or a strip of them at a time, the long
// first columns first, reporting the fraction of pairs done and stopping when asked; then the
// lower triangle mirrored.

#include "algorithm/parallel/AnalysisProgress.hpp"
#include "algorithm/parallel/ParallelFor.hpp"
#include "core/VeskTensor.hpp"

#include <algorithm>
#include <atomic>

namespace vesk::algorithm {

// strip(begin, end) for every strip of `width` consecutive columns [begin, end) of a frames x
// frames lower triangle, on `threads` threads, the first (longest) strips first. After each
// strip `progress` hears, once for each of its columns, the fraction of pairs done; once it
// answers false the strips not yet started are skipped, and AnalysisStopped is thrown on the
// calling thread when all threads are done (never from a thread while others run).
template <typename Strip>
void forEachLowerStrip(Index frames, Index width, Index threads, const AnalysisProgress& progress,
                       const Strip& strip) {
  const double pairs = 0.5 * static_cast<double>(frames) * static_cast<double>(frames + 1);
  std::atomic<Index> pairsDone{0};
  std::atomic<bool> stopped{false};
  parallelFor((frames + width - 1) / width, threads, [&](Index s) {
    if (stopped.load(std::memory_order_relaxed)) return;
    const Index begin = s * width, end = std::min(frames, begin + width);
    strip(begin, end);
    if (!progress) return;
    for (Index i = begin; i < end && !stopped.load(std::memory_order_relaxed); ++i) {
      const Index done = pairsDone.fetch_add(frames - i, std::memory_order_relaxed) + frames - i;
      if (!progress.report(static_cast<double>(done) / pairs))
        stopped.store(true, std::memory_order_relaxed);
    }
  });
  if (stopped.load(std::memory_order_relaxed)) throw AnalysisStopped();
}

// column(i) for every column i of a frames x frames lower triangle, as forEachLowerStrip
// runs strips of one column.
template <typename Column>
void forEachLowerColumn(Index frames, Index threads, const AnalysisProgress& progress,
                        const Column& column) {
  forEachLowerStrip(frames, 1, threads, progress, [&](Index i, Index) { column(i); });
}

// Mirrors the lower triangle of the column-major frames x frames `out` into the upper one,
// in tiles to stay within the cache.
template <typename T>
void mirrorLowerTriangle(T* out, Index frames, Index threads) {
  constexpr Index kTile = 64;
  const Index tiles = (frames + kTile - 1) / kTile;
  parallelFor(tiles, threads, [&](Index tile) {
    const Index c0 = tile * kTile;
    const Index c1 = std::min(frames, c0 + kTile);
    for (Index r0 = 0; r0 < c1; r0 += kTile) {
      const Index r1 = std::min(c1, r0 + kTile);
      for (Index c = c0; c < c1; ++c)
        for (Index r = r0; r < std::min(r1, c); ++r)
          out[c * frames + r] = out[r * frames + c];
    }
  });
}

} // namespace vesk::algorithm
