#pragma once

#include "core/VeskTensor.hpp"

#include <cstdint>
#include <vector>

namespace vesk::algorithm {

// The candidate loops of a sound of F frames: the pairs (start, end), 0 <= start < end < F,
// playback may loop between, one bit a pair, and the search for the one nearest to a
// requested loop.
//
// Row `start` holds one bit per end frame, and a second level of one bit per 64-bit word
// that is not zero, so that the set bit next to a column is found in a few words. Its size
// depends on F alone (bytes(F)): known before the candidates are.
//
// Rows are filled independently (each by one thread), then finish() counts them.
class LoopCandidates {
public:
  struct Loop {
    Index start;
    Index end;
  };

  LoopCandidates() = default;
  // F frames, no candidate yet.
  explicit LoopCandidates(Index frames);

  static double bytes(Index frames);

  // Marks (start, end) a candidate; rows of other starts may be marked at the same time.
  void add(Index start, Index end) {
    mBits[static_cast<std::size_t>(start * mWords + (end >> 6))] |= std::uint64_t{1} << (end & 63);
  }
  // Once a row is marked: its summary and bounds.
  void finishRow(Index start);
  // Once every row is finished: the count.
  void finish();

  Index frames() const { return mFrames; }
  Index size() const { return mCount; }
  bool empty() const { return mCount == 0; }

  // The candidate nearest to the loop (start, end) in the (start, end) plane; false when there
  // is none. Allocates nothing.
  //
  // Ties: frames are whole numbers, so equally near candidates are common. Among them the
  // one of the smallest start, then the smallest end, wins. The rule depends on the
  // candidates alone, never on how they are stored or searched, so that a request plays the
  // same loop on every machine and standard library (a tree's choice among equal points
  // depends on its build, which the standard leaves open).
  bool nearest(double start, double end, Loop& found) const;

  // visit(start, end) for every candidate, in order of start, then end.
  template <typename Visit>
  void forEach(Visit&& visit) const {
    for (Index s = 0; s < mFrames; ++s) {
      const std::uint64_t* row = mBits.data() + s * mWords;
      for (Index w = 0; w < mWords; ++w)
        for (std::uint64_t bits = row[w]; bits; bits &= bits - 1)
          visit(s, w * 64 + __builtin_ctzll(bits));
    }
  }

private:
  const std::uint64_t* row(Index start) const { return mBits.data() + start * mWords; }
  const std::uint64_t* summary(Index start) const {
    return mSummary.data() + start * mSummaryWords;
  }
  // The last candidate end <= column, and the first >= column, in a row that has one there.
  Index lastAtOrBefore(Index start, Index column) const;
  Index firstAtOrAfter(Index start, Index column) const;

  Index mFrames = 0;
  Index mWords = 0;        // per row
  Index mSummaryWords = 0; // per row
  Index mCount = 0;
  std::vector<std::uint64_t> mBits;
  std::vector<std::uint64_t> mSummary;
  std::vector<std::int32_t> mFirst; // per row, its first and last end frame, -1 when empty
  std::vector<std::int32_t> mLast;
  std::vector<Index> mRowCount;
};

} // namespace vesk::algorithm
