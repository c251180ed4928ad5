/*
 * Finds the stored loop nearest to a requested one by visiting rows of end bits outward from the
 * requested start and looking in each for the set bits on either side of the requested end. A
 * row's bits feed finishRow, which derives the summary, bounds and count the search relies on, and
 * finish adds the counts up. Both therefore have to run after the last add and before nearest,
 * which answers false while the total is 0.
 */
#include "algorithm/graph/LoopCandidates.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace vesk::algorithm {

namespace {

// Rounds up: 64 bits need one word, 65 need two.
Index wordsFor(Index bits) {
  return (bits + 63) / 64;
}

// Bits 0 ... b of a word, and bits b ... 63.
std::uint64_t upTo(Index b) {
  // Shifting a 64-bit value by 64 is undefined, so b = 63 is a case of its own; upTo(2) is binary
  // 111.
  return b >= 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (b + 1)) - 1;
}
std::uint64_t from(Index b) {
  return ~std::uint64_t{0} << b;
}

} // namespace

LoopCandidates::LoopCandidates(Index frames)
    : mFrames(frames), mWords(wordsFor(frames)), mSummaryWords(wordsFor(wordsFor(frames))) {
  // Checked before the tables are sized, since finishRow narrows frame numbers to 32 bits.
  if (frames > std::numeric_limits<std::int32_t>::max())
    throw std::length_error("LoopCandidates: more frames than 32-bit frame numbers can name");
  mBits.assign(static_cast<std::size_t>(frames * mWords), 0);
  mSummary.assign(static_cast<std::size_t>(frames * mSummaryWords), 0);
  mFirst.assign(static_cast<std::size_t>(frames), -1);
  mLast.assign(static_cast<std::size_t>(frames), -1);
  mRowCount.assign(static_cast<std::size_t>(frames), 0);
}

double LoopCandidates::bytes(Index frames) {
  const double f = static_cast<double>(frames);
  const double words = static_cast<double>(wordsFor(frames));
  const double summaryWords = static_cast<double>(wordsFor(wordsFor(frames)));
  return f * (words + summaryWords) * sizeof(std::uint64_t) +
         f * (2 * sizeof(std::int32_t) + sizeof(Index));
}

// Example: ends 3 and 70 set words 0 and 1, so marks gets bits 0 and 1, first is 3 and last is 64
// + 63 - 57 = 70.
void LoopCandidates::finishRow(Index start) {
  const std::uint64_t* bits = mBits.data() + start * mWords;
  std::uint64_t* marks = mSummary.data() + start * mSummaryWords;
  Index count = 0, first = -1, last = -1;
  for (Index w = 0; w < mWords; ++w) {
    // Zero words have to be skipped: ctz and clz are undefined for 0.
    if (!bits[w]) continue;
    marks[w >> 6] |= std::uint64_t{1} << (w & 63);
    count += __builtin_popcountll(bits[w]);
    if (first < 0) first = w * 64 + __builtin_ctzll(bits[w]);
    last = w * 64 + 63 - __builtin_clzll(bits[w]);
  }
  const auto s = static_cast<std::size_t>(start);
  mRowCount[s] = count;
  mFirst[s] = static_cast<std::int32_t>(first);
  mLast[s] = static_cast<std::int32_t>(last);
}

void LoopCandidates::finish() {
  mCount = 0;
  for (Index c : mRowCount)
    mCount += c;
}

Index LoopCandidates::lastAtOrBefore(Index start, Index column) const {
  const std::uint64_t* bits = row(start);
  Index w = column >> 6;
  if (const std::uint64_t word = bits[w] & upTo(column & 63))
    return w * 64 + 63 - __builtin_clzll(word);
  // The last word before w that is not zero, through the summary.
  const std::uint64_t* marks = summary(start);
  for (Index m = w - 1; m >= 0;) {
    const Index s = m >> 6;
    if (const std::uint64_t mark = marks[s] & upTo(m & 63)) {
      w = s * 64 + 63 - __builtin_clzll(mark);
      return w * 64 + 63 - __builtin_clzll(bits[w]);
    }
    // Nothing marked up to here: go on at the last word the previous summary word covers.
    m = s * 64 - 1;
  }
  return -1;
}

Index LoopCandidates::firstAtOrAfter(Index start, Index column) const {
  const std::uint64_t* bits = row(start);
  Index w = column >> 6;
  if (const std::uint64_t word = bits[w] & from(column & 63)) return w * 64 + __builtin_ctzll(word);
  const std::uint64_t* marks = summary(start);
  for (Index m = w + 1; m < mWords;) {
    const Index s = m >> 6;
    if (const std::uint64_t mark = marks[s] & from(m & 63)) {
      w = s * 64 + __builtin_ctzll(mark);
      return w * 64 + __builtin_ctzll(bits[w]);
    }
    m = (s + 1) * 64;
  }
  return -1;
}

bool LoopCandidates::nearest(double start, double end, Loop& found) const {
  // A NaN compares unequal to itself and is turned away before the comparisons and casts below.
  if (mCount == 0 || !(start == start) || !(end == end)) return false;
  // Squared distances of whole frames are exact in doubles, so equal ones compare equal.
  double best = std::numeric_limits<double>::infinity();
  Index bestStart = -1, bestEnd = -1;
  auto better = [&](double d, Index s, Index e) {
    return d < best || (d == best && (s < bestStart || (s == bestStart && e < bestEnd)));
  };
  auto offer = [&](double d, Index s, Index e) {
    if (!better(d, s, e)) return;
    best = d;
    bestStart = s;
    bestEnd = e;
  };
  // Row s, (s - start)^2 away: its nearest end on either side of the requested one.
  auto visitRow = [&](Index s, double rowGap) {
    const auto i = static_cast<std::size_t>(s);
    const Index first = mFirst[i], last = mLast[i];
    if (first < 0) return;
    const double below = end < first ? first - end : (end > last ? end - last : 0.0);
    // This is the least distance the row can offer; on equality it is still searched, as a tie may
    // win by its smaller start.
    if (rowGap + below * below > best) return;
    const double floorEnd = std::floor(end);
    // Bounding the column by the row's first and last end, in doubles, keeps the cast in range and
    // ensures a set bit is found.
    const Index left =
        floorEnd < first ? -1 : lastAtOrBefore(s, Index(std::min<double>(last, floorEnd)));
    const double ceilEnd = std::ceil(end);
    const Index right =
        ceilEnd > last ? -1 : firstAtOrAfter(s, Index(std::max<double>(first, ceilEnd)));
    for (const Index e : {left, right}) {
      if (e < 0) continue;
      const double gap = static_cast<double>(e) - end;
      offer(rowGap + gap * gap, s, e);
    }
  };
  // Rows outward from the requested start, on both sides, while a row can still be as near.
  const double clamped = std::clamp(std::floor(start), -1.0, static_cast<double>(mFrames - 1));
  // A start of 10.3 gives down = 10 and up = 11; one below 0 gives -1 and 0; one past the last
  // frame leaves no row above.
  Index down = static_cast<Index>(clamped), up = down + 1;
  for (;;) {
    const double downGap = down >= 0 ? (down - start) * (down - start) : best + 1.0;
    const double upGap = up < mFrames ? (up - start) * (up - start) : best + 1.0;
    // The gaps grow outward and best only shrinks, so a side once closed stays closed; equal gaps
    // stay open for ties.
    const bool downOpen = down >= 0 && !(downGap > best);
    const bool upOpen = up < mFrames && !(upGap > best);
    if (!downOpen && !upOpen) break;
    if (downOpen && (!upOpen || downGap <= upGap))
      visitRow(down--, downGap);
    else
      visitRow(up++, upGap);
  }
  if (bestStart < 0) return false;
  found = {bestStart, bestEnd};
  return true;
}

} // namespace vesk::algorithm
