#pragma once

// The moves a graph walk may not take again yet: a table of live (from, to, expiry) entries
// instead of a counter per ordered pair of frames, so forgetting costs nothing per call and
// a walk's call costs O(table) at most. Sized once; barring and forgetting never allocate.
// The table is exact while no more moves are barred at once than it holds (at most one new
// move per call, so forget times below its capacity); beyond that, the move that lapses
// soonest gives way.

#include "core/VeskTensor.hpp"

#include <cstdint>
#include <vector>

namespace vesk::algorithm {

class BarredMoves {
public:
  // Empties the table and sizes it for `capacity` live moves (may allocate).
  void reset(Index capacity);

  // At call `now`, bars from -> to until call now + forget, the first call allowing it again
  // (a forget of 1 bars nothing). Re-barring a move moves its expiry.
  void bar(Index from, Index to, Index forget, std::int64_t now);

  // Calls visit(to) for each move from `from` still barred at call `now`, dropping the moves
  // that have lapsed by then (from any frame) on the way.
  template <typename Visit>
  void forEachBarredFrom(Index from, std::int64_t now, Visit&& visit) {
    for (Index i = 0; i < mCount;) {
      Move& m = mMoves[static_cast<std::size_t>(i)];
      if (m.expiry <= now) {
        m = mMoves[static_cast<std::size_t>(--mCount)];
        continue;
      }
      if (m.from == from) visit(static_cast<Index>(m.to));
      ++i;
    }
  }

  // Forgets every move from `from`.
  void forgetFrom(Index from);

  Index capacity() const { return static_cast<Index>(mMoves.size()); }

private:
  struct Move {
    std::int32_t from;
    std::int32_t to;
    std::int64_t expiry; // first call on which the move is allowed again
  };

  std::vector<Move> mMoves; // live moves in the first mCount slots
  Index mCount = 0;
};

} // namespace vesk::algorithm
