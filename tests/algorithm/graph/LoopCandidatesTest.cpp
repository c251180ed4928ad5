/*
 * Checks the nearest-candidate search over pairs (start, end) with start before end. Each
 * candidate set is built row by row, listed back through forEach, then queried with many requests
 * whose answers are compared with a KD-tree and with a full scan. A last test confirms that
 * queries on a finished set do not allocate.
 */
#include "algorithm/graph/LoopCandidates.hpp"

#include "algorithm/learning/KDTree.hpp"
#include "support/AllocationCounter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using namespace vesk;
using namespace vesk::algorithm;

namespace {

using Tree = KDTree<std::int32_t, 2>;

struct Set {
  std::string name;
  Index frames;
  // Whether (start, end), start < end, is a candidate.
  std::function<bool(Index, Index, std::mt19937&)> keep;
};

// Builds the candidates and appends the same pairs to points in the same order, which the forEach
// check relies on. Pairs go in by ascending start, then end; finishRow follows every row, even an
// empty one, and finish comes once before any query. The fixed seed makes the random sets
// repeatable.
LoopCandidates candidatesOf(const Set& set, std::vector<Tree::Point>& points) {
  std::mt19937 gen(5);
  LoopCandidates candidates(set.frames);
  for (Index s = 0; s < set.frames; ++s) {
    for (Index e = s + 1; e < set.frames; ++e)
      if (set.keep(s, e, gen)) {
        candidates.add(s, e);
        points.push_back({{static_cast<std::int32_t>(s), static_cast<std::int32_t>(e)}, 0});
      }
    candidates.finishRow(s);
  }
  candidates.finish();
  return candidates;
}

double distance(double s, double e, double qs, double qe) {
  return std::sqrt((s - qs) * (s - qs) + (e - qe) * (e - qe));
}

} // namespace

// Against a scan of every candidate: among equally near candidates, the one of the smallest
// start, then end, for every request (whole frames, half frames, requests outside the
// sound). The lattice and rows sets are made of ties. The KD-tree over the same points
// checks the distance only: among ties it keeps whichever its layout meets first.
TEST(LoopCandidates, NearestWithTiesToTheSmallestStartThenEnd) {
  const std::vector<Set> sets = {
      {"random sparse", 150, [](Index, Index, std::mt19937& g) { return g() % 100 < 3; }},
      {"random dense", 130, [](Index, Index, std::mt19937& g) { return g() % 100 < 70; }},
      {"every pair", 70, [](Index, Index, std::mt19937&) { return true; }},
      {"lattice of even frames", 140,
       [](Index s, Index e, std::mt19937&) { return s % 2 == 0 && e % 2 == 0; }},
      {"multiples of 7 (quantized)", 200,
       [](Index s, Index e, std::mt19937&) { return (e - s) % 7 == 0 && s % 5 == 0; }},
      {"a band near the diagonal", 300, [](Index s, Index e, std::mt19937&) { return e - s < 4; }},
      {"one far corner", 90, [](Index s, Index e, std::mt19937&) { return s == 0 && e == 89; }},
      {"rows 64 frames apart", 260,
       [](Index s, Index e, std::mt19937&) { return s % 64 == 3 && e % 64 == 63; }},
      {"none", 50, [](Index, Index, std::mt19937&) { return false; }},
  };
  for (const Set& set : sets) {
    SCOPED_TRACE(set.name);
    std::vector<Tree::Point> points;
    const LoopCandidates candidates = candidatesOf(set, points);
    // Copied because points is moved into the tree below, while the scan still needs the
    // candidates in their original order.
    const auto listed = points;
    ASSERT_EQ(candidates.size(), static_cast<Index>(points.size()));
    std::vector<Tree::Point> visited;
    candidates.forEach([&](Index s, Index e) {
      visited.push_back({{static_cast<std::int32_t>(s), static_cast<std::int32_t>(e)}, 0});
    });
    ASSERT_EQ(visited.size(), listed.size());
    for (std::size_t k = 0; k < listed.size(); ++k)
      ASSERT_EQ(visited[k].x, listed[k].x) << "in order of start, then end";
    const Tree tree(std::move(points));

    // Steps of 1.5 and 2.5 mix whole and half frames and start outside the sound. Many requests
    // fall on ties: in the lattice set, (3, 7) is equally far from (2, 6), (2, 8), (4, 6) and (4,
    // 8), and the answer must be (2, 6). Requests with start after end are included, though no
    // candidate lies there.
    std::vector<std::array<double, 2>> requests;
    const auto f = static_cast<double>(set.frames);
    for (double s = -3; s <= f + 3; s += 1.5)
      for (double e = -3; e <= f + 3; e += 2.5)
        requests.push_back({s, e});
    for (const double s : {0.0, f / 3, f})
      for (double e = 0; e <= f; e += 1)
        requests.push_back({s, e});

    for (const auto& [qs, qe] : requests) {
      SCOPED_TRACE(::testing::Message() << "request (" << qs << ", " << qe << ")");
      // The result comes back through got, and the return value tells whether there is one. The
      // empty set must give false just where the tree gives null.
      LoopCandidates::Loop got{-1, -1};
      const bool found = candidates.nearest(qs, qe, got);
      const Tree::Point* fromTree = tree.nearest({qs, qe});
      ASSERT_EQ(found, fromTree != nullptr);
      if (!found) continue;
      ASSERT_EQ(distance(got.start, got.end, qs, qe),
                distance(fromTree->x[0], fromTree->x[1], qs, qe));
      // Tuples compare by distance first, then start, then end, so the minimum is exactly the tie
      // rule under test. The infinite distance loses to any real candidate.
      std::tuple<double, Index, Index> earliest{INFINITY, 0, 0};
      for (const auto& p : listed)
        earliest = std::min(earliest, {distance(p.x[0], p.x[1], qs, qe), p.x[0], p.x[1]});
      ASSERT_EQ(got.start, std::get<1>(earliest));
      ASSERT_EQ(got.end, std::get<2>(earliest));
    }
  }
}

TEST(LoopCandidates, NearestAllocatesNothing) {
  LoopCandidates candidates(1000);
  for (Index s = 0; s < 1000; ++s) {
    // Row 0 gets the 11 ends 1, 98, up to 971, and later rows get fewer. Row 999 gets none but is
    // still finished.
    for (Index e = s + 1; e < 1000; e += 97)
      candidates.add(s, e);
    candidates.finishRow(s);
  }
  candidates.finish();
  // Created after the set is complete, so that building it is not counted. The requests run from
  // (0, 1000) to (999, 1), crossing to the side where start exceeds end.
  test::AllocationCounter counter;
  Index sum = 0;
  for (int q = 0; q < 1000; ++q) {
    LoopCandidates::Loop loop{};
    ASSERT_TRUE(candidates.nearest(q, 1000.0 - q, loop));
    sum += loop.start;
  }
  EXPECT_EQ(counter.count(), 0u);
  EXPECT_GT(sum, 0);
}
