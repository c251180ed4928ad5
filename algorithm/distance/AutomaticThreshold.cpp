#include "algorithm/distance/AutomaticThreshold.hpp"

#include "algorithm/parallel/ParallelFor.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <vector>

namespace vesk::algorithm {

double automaticThreshold(const FrameDistances& distances, Index minApart, Index first, Index end,
                          Index threads) {
  using Code = FrameDistances::Code;
  constexpr Index kRank = kAutoThresholdRank;
  first = std::max<Index>(first, 0);
  end = std::min(end, distances.rows());
  const Index count = std::max<Index>(end - first, 0);
  minApart = std::max<Index>(minApart, 1);
  // The kRank-th smallest code of each frame's column, or none. Codes order as the distances
  // they stand for, and the not-a-number code, the largest, never ranks.
  constexpr Code kNone = FrameDistances::kNotANumber;
  std::vector<Code> ranked(static_cast<std::size_t>(count), kNone);
  constexpr Index kColumnsPerItem = 64;
  const Index items = (count + kColumnsPerItem - 1) / kColumnsPerItem;
  if (threads <= 0) threads = availableCores();
  using Nearest = std::array<Code, static_cast<std::size_t>(kRank)>;
  auto offer = [](Nearest& nearest, Code c) {
    if (c >= nearest.back()) return;
    std::size_t i = nearest.size() - 1;
    for (; i > 0 && nearest[i - 1] > c; --i)
      nearest[i] = nearest[i - 1];
    nearest[i] = c;
  };
  // Only the lower triangle is read, as either layout keeps it: frame f's partners g > f down
  // its own column, those g < f along row f of the earlier columns, where an item's columns
  // f are contiguous rows. The k smallest do not depend on the order they are offered in.
  parallelFor(items, std::min(threads, std::max<Index>(items, 1)), [&](Index item) {
    const Index start = first + item * kColumnsPerItem;
    const Index stop = std::min(start + kColumnsPerItem, end);
    std::array<Nearest, static_cast<std::size_t>(kColumnsPerItem)> nearest;
    for (Nearest& n : nearest)
      n.fill(kNone);
    for (Index g = first; g + minApart < stop; ++g) {
      const Code* column = distances.codes(g);
      for (Index f = std::max(start, g + minApart); f < stop; ++f)
        offer(nearest[static_cast<std::size_t>(f - start)], column[f]);
    }
    for (Index f = start; f < stop; ++f) {
      Nearest& n = nearest[static_cast<std::size_t>(f - start)];
      const Code* column = distances.codes(f);
      for (Index g = std::min(end, f + minApart); g < end; ++g)
        offer(n, column[g]);
      ranked[static_cast<std::size_t>(f - first)] = n.back();
    }
  });
  const auto kept = std::remove(ranked.begin(), ranked.end(), kNone);
  const auto n = static_cast<std::size_t>(kept - ranked.begin());
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  const auto upper = ranked.begin() + static_cast<std::ptrdiff_t>(n / 2);
  std::nth_element(ranked.begin(), upper, kept);
  double median = distances.decode(*upper);
  if (n % 2 == 0) {
    const Code lower = *std::max_element(ranked.begin(), upper);
    median = 0.5 * (median + distances.decode(lower));
  }
  return median;
}

} // namespace vesk::algorithm
