#include "algorithm/graph/BarredMoves.hpp"

#include <limits>

namespace vesk::algorithm {

void BarredMoves::reset(Index capacity) {
  mMoves.assign(static_cast<std::size_t>(capacity), Move{0, 0, 0});
  mCount = 0;
}

void BarredMoves::bar(Index from, Index to, Index forget, std::int64_t now) {
  const std::int64_t expiry = forget >= std::numeric_limits<std::int64_t>::max() - now
                                  ? std::numeric_limits<std::int64_t>::max()
                                  : now + forget;
  for (Index i = 0; i < mCount; ++i) {
    Move& m = mMoves[static_cast<std::size_t>(i)];
    if (m.from == from && m.to == to) {
      m.expiry = expiry;
      return;
    }
  }
  // A move barred for one call only is free again on the next call: nothing to keep.
  if (expiry <= now + 1) return;

  const Move entry{static_cast<std::int32_t>(from), static_cast<std::int32_t>(to), expiry};
  const Index capacity = this->capacity();
  if (mCount == capacity) {
    // Drop moves that lapse before the next call; if the table is still full (forget times
    // longer than it holds), the move that lapses soonest gives way.
    Index soonest = 0;
    for (Index i = 0; i < mCount;) {
      Move& m = mMoves[static_cast<std::size_t>(i)];
      if (m.expiry <= now + 1) {
        m = mMoves[static_cast<std::size_t>(--mCount)];
        continue;
      }
      if (m.expiry < mMoves[static_cast<std::size_t>(soonest)].expiry) soonest = i;
      ++i;
    }
    if (mCount == capacity) {
      if (capacity > 0) mMoves[static_cast<std::size_t>(soonest)] = entry;
      return;
    }
  }
  mMoves[static_cast<std::size_t>(mCount++)] = entry;
}

void BarredMoves::forgetFrom(Index from) {
  for (Index i = 0; i < mCount;) {
    if (mMoves[static_cast<std::size_t>(i)].from == from)
      mMoves[static_cast<std::size_t>(i)] = mMoves[static_cast<std::size_t>(--mCount)];
    else
      ++i;
  }
}

} // namespace vesk::algorithm
