#include "algorithm/distance/FrameDistances.hpp"

#include "algorithm/distance/PairColumns.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vesk::algorithm {

namespace {

// Plain pages, not huge ones: measured on 2 cores, 2 MB pages asked for with madvise cost
// more system time (4.2-4.5 s against 1.5-1.9 s for a 5-minute source) in zeroing and
// compacting memory to make them than their fewer page faults save, and were no faster at
// 10 minutes.
FrameDistances::Code* allocateCodes(Index codes) {
  const std::size_t bytes = static_cast<std::size_t>(codes) * sizeof(std::uint16_t);
  if (bytes == 0) return nullptr;
  // Released by the codes' deleter with freeAligned, which must meet its own allocation.
  void* p = allocateAligned(alignof(std::max_align_t), bytes);
  if (!p) throw std::bad_alloc();
  return static_cast<FrameDistances::Code*>(p);
}

} // namespace

FrameDistances::FrameDistances(Index frames, double range, Layout layout)
    : mFrames(frames), mLayout(layout), mRange(range), mStep(range / kLargest),
      mInverseStep(range > 0.0 ? kLargest / range : 0.0),
      mCodes(allocateCodes(storedCodes(frames, layout))) {}

FrameDistances::FrameDistances(const FrameDistances& other)
    : mFrames(other.mFrames), mLayout(other.mLayout), mRange(other.mRange), mStep(other.mStep),
      mInverseStep(other.mInverseStep), mCodes(allocateCodes(storedCodes(mFrames, mLayout))) {
  const Index stored = storedCodes(mFrames, mLayout);
  if (stored > 0) std::copy(other.mCodes.get(), other.mCodes.get() + stored, mCodes.get());
}

FrameDistances& FrameDistances::operator=(const FrameDistances& other) {
  if (this != &other) *this = FrameDistances(other);
  return *this;
}

FrameDistances FrameDistances::fromArray(const Eigen::ArrayXXd& distances, double range) {
  if (!(range > 0.0)) {
    range = 0.0;
    for (Index i = 0; i < distances.size(); ++i)
      if (std::isfinite(distances(i))) range = std::max(range, distances(i));
    if (!(range > 0.0)) range = 1.0;
  }
  FrameDistances m(distances.rows(), range);
  for (Index c = 0; c < m.cols(); ++c)
    for (Index r = 0; r < m.rows(); ++r)
      m.codes(c)[r] = m.encode(distances(r, c));
  return m;
}

void FrameDistances::populate(Index threads, const AnalysisProgress& progress) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  constexpr std::uintptr_t kStretch = std::uintptr_t{2} << 20;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // madvise takes whole pages: a first page shared with other blocks is left to its first write.
  const auto begin = (reinterpret_cast<std::uintptr_t>(mCodes.get()) + page - 1) / page * page;
  const auto end = reinterpret_cast<std::uintptr_t>(mCodes.get() + storedCodes(mFrames, mLayout));
  if (end <= begin) return;
  std::atomic<bool> stopped{false};
  parallelFor(static_cast<Index>((end - begin + kStretch - 1) / kStretch), threads, [&](Index s) {
    if (stopped.load(std::memory_order_relaxed)) return;
    if (s > 0 && !progress.report(0.0)) {
      stopped.store(true, std::memory_order_relaxed);
      return;
    }
    const std::uintptr_t from = begin + static_cast<std::uintptr_t>(s) * kStretch;
    // A kernel without the request refuses it, and the first writes fault the pages in.
    madvise(reinterpret_cast<void*>(from), std::min(kStretch, end - from), MADV_POPULATE_WRITE);
  });
  if (stopped.load(std::memory_order_relaxed)) throw AnalysisStopped();
#else
  (void)threads;
  (void)progress;
#endif
}

void FrameDistances::mirror(Index threads) {
  if (mLayout == Layout::kWhole && mFrames > 0) mirrorLowerTriangle(codes(0), mFrames, threads);
}

Index FrameDistances::codeLimit(double threshold) const {
  if (!(threshold > 0.0)) return 0;
  Index limit = static_cast<Index>(std::min(std::ceil(threshold * mInverseStep), 65535.0));
  // The division may be off by one either way: settle it on the decoded values themselves.
  while (limit > 0 && decode(static_cast<Code>(limit - 1)) >= threshold)
    --limit;
  while (limit <= kLargest && decode(static_cast<Code>(limit)) < threshold)
    ++limit;
  return limit;
}

Index FrameDistances::countBelow(Index col, Index begin, Index end, double threshold) const {
  const auto limit = static_cast<std::int32_t>(codeLimit(threshold));
  const Code* c = codes(col);
  Index count = 0;
  for (Index i = begin; i < end; ++i)
    count += static_cast<std::int32_t>(c[i]) < limit;
  return count;
}

void FrameDistances::zeroDiagonal() {
  for (Index i = 0; i < mFrames; ++i)
    codes(i)[i] = 0;
}

Eigen::ArrayXXd FrameDistances::decoded() const {
  Eigen::ArrayXXd out(mFrames, mFrames);
  for (Index c = 0; c < mFrames; ++c)
    for (Index r = 0; r < mFrames; ++r)
      out(r, c) = (*this)(r, c);
  return out;
}

} // namespace vesk::algorithm
