// The walk's search for the frames it may jump to, as the audio thread pays for it: a scan of
// the frame's whole column of 16-bit codes (what meshroam and meshmote do at every jump:
// count the frames below the threshold, then find the drawn one, skipping chunks by their
// counts), against a per-frame neighbour index (each frame's neighbours under the largest
// threshold the index was made for, in frame order, with their codes: count those under the
// threshold in force, then take the drawn one).
//
// F = 5169 and 51690 (1 and 10 minutes at 44.1 kHz, hop 512); neighbours 1 % and 10 % of
// the frames. Columns are drawn at random from a pool of about 200 MB, larger than the
// caches, as a walk meets them. Counter: per_jump, the time of one search.
//
// The threshold is live (0 to 1), so an index that answers every threshold holds every pair
// sorted, 3 times the matrix's bytes; one made for a cap answers nothing above it.
//
// Run: make bench   (or build-release/bin/bench_neighbour_search after `make bench` built it)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using Code = std::uint16_t;
constexpr std::size_t kPoolBytes = std::size_t{200} << 20;
constexpr Code kLimit = 20000; // codes below it are neighbours
constexpr std::int64_t kChunk = 256;

struct Neighbour {
  std::int32_t frame;
  Code code;
};

// Codes of one column: `percent` % of them below kLimit.
Code drawCode(std::mt19937& gen, std::int64_t percent) {
  const bool near = static_cast<std::int64_t>(gen() % 100) < percent;
  return static_cast<Code>(near ? gen() % kLimit : kLimit + gen() % (65534 - kLimit));
}

void BM_ColumnScan(benchmark::State& state) {
  const std::int64_t frames = state.range(0), percent = state.range(1);
  const auto columns = static_cast<std::int64_t>(kPoolBytes / (frames * sizeof(Code)));
  std::mt19937 gen(1);
  std::vector<Code> pool(static_cast<std::size_t>(columns * frames));
  for (Code& c : pool)
    c = drawCode(gen, percent);
  std::int64_t found = 0;
  for (auto _ : state) {
    const Code* column = pool.data() + static_cast<std::int64_t>(gen() % columns) * frames;
    std::int64_t count = 0;
    for (std::int64_t g = 0; g < frames; ++g)
      count += column[g] < kLimit;
    if (count == 0) continue;
    std::int64_t n = static_cast<std::int64_t>(gen() % static_cast<std::uint32_t>(count));
    for (std::int64_t c = 0; c < frames; c += kChunk) {
      const std::int64_t stop = std::min(c + kChunk, frames);
      std::int64_t here = 0;
      for (std::int64_t g = c; g < stop; ++g)
        here += column[g] < kLimit;
      if (n >= here) {
        n -= here;
        continue;
      }
      for (std::int64_t g = c; g < stop; ++g)
        if (column[g] < kLimit && n-- == 0) {
          found += g;
          break;
        }
      break;
    }
  }
  benchmark::DoNotOptimize(found);
  state.counters["per_jump"] =
      benchmark::Counter(static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_NeighbourIndex(benchmark::State& state) {
  const std::int64_t frames = state.range(0), percent = state.range(1);
  const std::int64_t perFrame = std::max<std::int64_t>(frames * percent / 100, 1);
  const auto lists = static_cast<std::int64_t>(
      kPoolBytes / (static_cast<std::size_t>(perFrame) * sizeof(Neighbour)));
  std::mt19937 gen(1);
  std::vector<Neighbour> pool(static_cast<std::size_t>(lists * perFrame));
  for (std::int64_t l = 0; l < lists; ++l) {
    Neighbour* list = pool.data() + l * perFrame;
    for (std::int64_t k = 0; k < perFrame; ++k)
      list[k] = {static_cast<std::int32_t>(gen() % frames), static_cast<Code>(gen() % kLimit)};
    std::sort(list, list + perFrame,
              [](const Neighbour& a, const Neighbour& b) { return a.frame < b.frame; });
  }
  // The threshold in force, below the index's cap: most of the listed neighbours.
  const Code threshold = kLimit - kLimit / 8;
  std::int64_t found = 0;
  for (auto _ : state) {
    const Neighbour* list = pool.data() + static_cast<std::int64_t>(gen() % lists) * perFrame;
    std::int64_t count = 0;
    for (std::int64_t k = 0; k < perFrame; ++k)
      count += list[k].code < threshold;
    if (count == 0) continue;
    std::int64_t n = static_cast<std::int64_t>(gen() % static_cast<std::uint32_t>(count));
    for (std::int64_t k = 0; k < perFrame; ++k)
      if (list[k].code < threshold && n-- == 0) {
        found += list[k].frame;
        break;
      }
  }
  benchmark::DoNotOptimize(found);
  state.counters["per_jump"] =
      benchmark::Counter(static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void cases(benchmark::internal::Benchmark* b) {
  for (std::int64_t frames : {5169, 51690})
    for (std::int64_t percent : {1, 10})
      b->Args({frames, percent});
}

} // namespace

BENCHMARK(BM_ColumnScan)->Apply(cases);
BENCHMARK(BM_NeighbourIndex)->Apply(cases);
BENCHMARK_MAIN();
