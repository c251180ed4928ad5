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
  parallelFor(items, std::min(threads, std::max<Index>(items, 1)), [&](Index item) {
    const Index stop = std::min(first + (item + 1) * kColumnsPerItem, end);
    for (Index f = first + item * kColumnsPerItem; f < stop; ++f) {
      std::array<Code, static_cast<std::size_t>(kRank)> nearest;
      nearest.fill(kNone);
      const Code* column = distances.codes(f);
      auto scan = [&](Index begin, Index finish) {
        for (Index g = begin; g < finish; ++g) {
          const Code c = column[g];
          if (c >= nearest.back()) continue;
          std::size_t i = nearest.size() - 1;
          for (; i > 0 && nearest[i - 1] > c; --i)
            nearest[i] = nearest[i - 1];
          nearest[i] = c;
        }
      };
      scan(first, std::max(first, f - minApart + 1));
      scan(std::min(end, f + minApart), end);
      ranked[static_cast<std::size_t>(f - first)] = nearest.back();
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
