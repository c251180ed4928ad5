#include "algorithm/MeshRoamUtils.hpp"

#include "algorithm/DistanceFuncs.hpp"
#include "algorithm/DistanceMatrix.hpp"
#include "algorithm/MelBands.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace vesk::algorithm {

namespace {

constexpr double kEps = DistanceFuncs::kEpsilon;
constexpr double kLowFreq = 20.0;
constexpr double kHighFreq = 5000.0;
// Band vectors are padded to a multiple of this many doubles so that every vector starts
// aligned and is processed in whole SIMD packets: the logarithm of a value is then the same
// whether it is taken per frame or per pair, which keeps identical frames at exactly 0.
constexpr Index kPad = 8;
// Below this many band elements over all pairs, starting threads costs more than it saves.
constexpr double kElementsPerThread = 1 << 18;

Index availableCores() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
  return std::max<Index>(1, static_cast<Index>(std::thread::hardware_concurrency()));
}

// Runs body(item) for every item in [0, count), handing items out one at a time to
// `threads` threads (the caller's included). Items should be listed from the most costly to
// the least, so the last ones to be claimed are short. If the system refuses a thread,
// the threads already running do the rest.
template <typename Body>
void parallelFor(Index count, Index threads, const Body& body) {
  std::atomic<Index> next{0};
  auto work = [&] {
    for (Index item = next.fetch_add(1, std::memory_order_relaxed); item < count;
         item = next.fetch_add(1, std::memory_order_relaxed))
      body(item);
  };
  std::vector<std::thread> pool;
  try {
    pool.reserve(static_cast<std::size_t>(std::max<Index>(threads - 1, 0)));
    for (Index t = 1; t < threads; ++t)
      pool.emplace_back(work);
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  work();
  for (auto& t : pool)
    t.join();
}

// Jensen-Shannon distances between the rows of `mel` (F x nBands), each unordered pair
// evaluated once. Per frame, the band vector is floored at eps and normalised, and its
// p * ln p is kept, so that a pair needs one logarithm per band:
//   J + K = sum_i (p_i ln p_i + q_i ln q_i - (p_i + q_i) ln m_i),  m = (p + q) / 2.
Eigen::ArrayXXd jensenShannonMatrix(const RealMatrix& mel, Index threads) {
  const Index frames = mel.rows();
  const Index bands = mel.cols();
  const Index padded = (bands + kPad - 1) / kPad * kPad;

  // One column per frame; padding has p = 1 and p ln p = 0, so it adds
  // 1 * 0 + 1 * 0 - 2 * ln 1 = 0 to every pair.
  Eigen::ArrayXXd p = Eigen::ArrayXXd::Ones(padded, frames);
  for (Index f = 0; f < frames; ++f) {
    auto col = p.col(f).head(bands);
    for (Index i = 0; i < bands; ++i)
      col(i) = std::max(mel(f, i), kEps);
    col /= col.sum();
  }
  const Eigen::ArrayXXd pLogP = p * p.log();

  Eigen::ArrayXXd result(frames, frames);
  if (frames == 0) return result;

  using ColumnMap = Eigen::Map<const Eigen::ArrayXd, Eigen::Aligned16>;
  auto column = [padded](const Eigen::ArrayXXd& a, Index f) {
    return ColumnMap(a.data() + f * padded, padded);
  };

  const double elements = 0.5 * static_cast<double>(frames) * static_cast<double>(frames) *
                          static_cast<double>(std::max<Index>(padded, 1));
  const Index wanted = threads > 0 ? threads : std::min<Index>(availableCores(), frames);
  const Index useThreads = std::clamp<Index>(static_cast<Index>(elements / kElementsPerThread), 1,
                                             std::max<Index>(wanted, 1));

  // Column i holds the distances from frame i to frames i ... F - 1 (contiguous in the
  // column-major result); the long first columns are claimed first.
  parallelFor(frames, useThreads, [&](Index i) {
    const ColumnMap pi = column(p, i);
    const ColumnMap hi = column(pLogP, i);
    double* out = result.data() + i * frames;
    for (Index j = i; j < frames; ++j) {
      const ColumnMap pj = column(p, j);
      const ColumnMap hj = column(pLogP, j);
      const double sum = (hi + hj - (pi + pj) * (0.5 * pi + 0.5 * pj).log()).sum();
      out[j] = std::sqrt(std::max(0.0, sum * 0.5));
    }
  });

  // Mirror the lower triangle into the upper one, in tiles to stay within the cache.
  constexpr Index kTile = 64;
  const Index tiles = (frames + kTile - 1) / kTile;
  parallelFor(tiles, useThreads, [&](Index tile) {
    const Index c0 = tile * kTile;
    const Index c1 = std::min(frames, c0 + kTile);
    for (Index r0 = 0; r0 < c1; r0 += kTile) {
      const Index r1 = std::min(c1, r0 + kTile);
      for (Index c = c0; c < c1; ++c)
        for (Index r = r0; r < std::min(r1, c); ++r)
          result(r, c) = result(c, r);
    }
  });
  return result;
}

} // namespace

MeshRoamUtils::MeshRoamUtils() : MeshRoamUtils(randomDeviceSeed()) {}

MeshRoamUtils::MeshRoamUtils(std::uint32_t seed) : mGenerator(seed) {}

std::uint32_t MeshRoamUtils::randomDeviceSeed() {
  std::random_device device("/dev/urandom");
  return static_cast<std::uint32_t>(device());
}

double MeshRoamUtils::uniformFromOutputs(std::uint32_t x1, std::uint32_t x2, double lower,
                                         double upper) {
  const double u = (static_cast<double>(x1) + static_cast<double>(x2) * 4294967296.0) * 0x1p-64;
  const double r = lower + (upper - lower) * u;
  return r < upper ? r : std::nextafter(upper, lower);
}

Eigen::ArrayXXd MeshRoamUtils::computeDM(VeskTensorView<const double, 2> magnitudes, Index nBands,
                                         double sampleRate, Index windowSize, Index fftSize,
                                         Index distanceKind, Index threads) {
  if (!DistanceFuncs::isValid(distanceKind))
    throw std::invalid_argument("computeDM: unknown distance kind " + std::to_string(distanceKind));
  if (nBands < 0)
    throw std::invalid_argument("computeDM: negative band count " + std::to_string(nBands));

  const Index frames = magnitudes.rows();
  MelBands mel(nBands, fftSize);
  mel.init(kLowFreq, kHighFreq, nBands, magnitudes.cols(), sampleRate, windowSize);
  RealMatrix bands(frames, nBands);
  mel.processFrames(magnitudes, bands.view(), true, false, false);

  if (static_cast<DistanceFuncs::Distance>(distanceKind) == DistanceFuncs::Distance::JensenShannon)
    return jensenShannonMatrix(bands, threads);
  return DistanceMatrix(bands.asEigen(), distanceKind).array();
}

} // namespace vesk::algorithm
