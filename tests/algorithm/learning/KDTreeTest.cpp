/*
 * Checks a k-d tree over points of two or three coordinates, first on small sets whose answers can
 * be worked out by hand, then against a full scan of random points. A tree is built either from a
 * data set with string ids or from a vector of points, where a point's id is its position.
 * Searches go through kNearest, which returns ids and distances in ascending order and reads a
 * count or radius of 0 as no limit, or through nearest, which returns a pointer to a single point.
 */
#include "algorithm/learning/KDTree.hpp"

#include "algorithm/learning/DataSetIdSequence.hpp"
#include "support/AllocationCounter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace vesk;
using namespace vesk::algorithm;

namespace {

// Rows get the ids "0", "1", "2" and so on in order, so a row of kLine can be named by its x. Each
// view reads dims values whatever the row's length, so a row must hold at least that many.
StringDataSet dataSetOf(const std::vector<std::vector<double>>& rows, Index dims) {
  StringDataSet set(dims);
  DataSetIdSequence ids;
  for (const auto& row : rows)
    set.add(ids.next(), VeskTensorView<const double, 1>(row.data(), 0, {dims}));
  return set;
}

StringDataSet query(const KDTree<double, 2>& tree, std::array<double, 2> q, Index k,
                    double radius) {
  return tree.kNearest(VeskTensorView<const double, 1>(q.data(), 0, {2}), k, radius);
}

std::vector<std::string> idsOf(const StringDataSet& set) {
  return {set.ids().data(), set.ids().data() + set.size()};
}

const std::vector<std::vector<double>> kLine = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};

} // namespace

// Four points put the root in slot 4 / 2 = 2, which must hold x = 2, the upper of the middle
// values 1 and 2.
TEST(KDTree, RootIsTheUpperMedianOfTheFirstCoordinate) {
  KDTree<double, 2> tree(dataSetOf(kLine, 2));
  ASSERT_EQ(tree.size(), 4);
  const auto& p = tree.points();
  // Layout: [left subtree | root | right subtree] over slots [0, 2), 2, 3.
  EXPECT_EQ(p[2].x, (std::array<double, 2>{2, 0}));
  // The order inside the left subtree is left open, so its two x values are sorted before the
  // comparison.
  std::vector<double> left{p[0].x[0], p[1].x[0]};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<double>{0, 1}));
  EXPECT_EQ(p[3].x, (std::array<double, 2>{3, 0}));
}

TEST(KDTree, NearestNeighboursOfTheLine) {
  KDTree<double, 2> tree(dataSetOf(kLine, 2));

  StringDataSet one = query(tree, {0.9, 0}, 1, 0);
  EXPECT_EQ(idsOf(one), std::vector<std::string>{"1"});
  // 1 - 0.9 is not exactly 0.1 in doubles, hence the tolerance; the other distances checked in
  // this test are exact.
  EXPECT_NEAR(one.data()(0, 0), 0.1, 1e-12);

  StringDataSet within = query(tree, {0, 0}, 0, 2);
  EXPECT_EQ(idsOf(within), (std::vector<std::string>{"0", "1"}))
      << "(2, 0) lies exactly at the radius, which is exclusive";
  EXPECT_EQ(within.data()(0, 0), 0.0);
  EXPECT_EQ(within.data()(1, 0), 1.0);

  // The distances are 0.2, 1.2, 2.2 and 3.2, so the ids come back in descending order.
  StringDataSet all = query(tree, {3.2, 0}, 10, 0);
  EXPECT_EQ(idsOf(all), (std::vector<std::string>{"3", "2", "1", "0"})) << "k above n: all";

  // Points 1 and 2 are both 0.5 away, and either may win.
  StringDataSet tie = query(tree, {1.5, 0}, 1, 0);
  ASSERT_EQ(tie.size(), 1);
  EXPECT_TRUE(idsOf(tie)[0] == "1" || idsOf(tie)[0] == "2");
  EXPECT_EQ(tie.data()(0, 0), 0.5);
}

TEST(KDTree, DataSetIdsAreKept) {
  StringDataSet set(2);
  const double a[] = {0, 0}, b[] = {5, 5};
  set.add("far", VeskTensorView<const double, 1>(b, 0, {2}));
  set.add("near", VeskTensorView<const double, 1>(a, 0, {2}));
  KDTree<double, 2> tree(set);
  // "near" is sqrt(2) away and "far" sqrt(32), the reverse of the order they were added in.
  EXPECT_EQ(idsOf(query(tree, {1, 1}, 0, 0)), (std::vector<std::string>{"near", "far"}));
}

TEST(KDTree, EmptyOrMismatchedDataSetsGiveAnEmptyTree) {
  // With 2 dimensions the set has no rows; with 0 or 3 it has one row, but its width does not fit
  // a tree of two coordinates.
  for (Index dims : {0, 2, 3}) {
    SCOPED_TRACE(dims);
    KDTree<double, 2> tree(dims == 2 ? StringDataSet(2) : dataSetOf({{1, 2, 3}}, dims));
    EXPECT_TRUE(tree.empty());
    EXPECT_EQ(query(tree, {0, 0}, 1, 0).size(), 0);
    EXPECT_EQ(tree.nearest({0, 0}), nullptr);
  }
}

// Results are compared with the tree's bit for bit, so the sum and root here must round just as
// the tree's do.
template <typename T, std::size_t D>
double distance(const std::array<T, D>& p, const std::array<double, D>& x) {
  double sum = 0.0;
  for (std::size_t c = 0; c < D; ++c) {
    const double diff = static_cast<double>(p[c]) - x[c];
    sum += diff * diff;
  }
  return std::sqrt(sum);
}

// The compact tree against a scan of every point: same distances in the same order, for
// many queries, limits and radii, on random reals (no ties) and on a small integer grid (many).
template <typename T, int D>
void checkAgainstBruteForce(unsigned seed, Index n, double spread) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(0.0, spread);
  std::vector<typename KDTree<T, D>::Point> points(static_cast<std::size_t>(n));
  for (auto& p : points)
    for (auto& c : p.x)
      c = static_cast<T>(std::is_integral_v<T> ? std::floor(u(gen)) : u(gen));
  // The tree takes the vector over by move, so the scan and the id lookups need their own copy.
  const auto original = points;
  KDTree<T, D> tree(std::move(points));

  // Count alone, radius alone, both together and neither are covered.
  const std::pair<Index, double> limits[] = {
      {1, 0}, {3, 0}, {0, spread / 4}, {5, spread / 8}, {0, 0}};
  for (int q = 0; q < 200; ++q) {
    std::array<double, D> x{};
    // For a spread of 100 the query coordinates run from -10 to 110.
    for (auto& c : x)
      c = u(gen) * 1.2 - spread * 0.1; // some queries lie outside the points' box
    std::vector<std::pair<double, Index>> expected;
    for (Index i = 0; i < n; ++i)
      expected.emplace_back(distance(original[static_cast<std::size_t>(i)].x, x), i);
    std::sort(expected.begin(), expected.end());

    const auto* nearest = tree.nearest(x);
    ASSERT_NE(nearest, nullptr);
    const auto& id = original[nearest->id];
    EXPECT_EQ(id.x, nearest->x) << "a point's id is its position in the order given";
    EXPECT_EQ(distance(nearest->x, x), expected.front().first) << "query " << q;

    for (const auto& [k, radius] : limits) {
      SCOPED_TRACE(::testing::Message() << "query " << q << ", k " << k << ", radius " << radius);
      StringDataSet got =
          tree.kNearest(VeskTensorView<const double, 1>(x.data(), 0, {D}), k, radius);
      // The scan is sorted, so taking the first k distances inside the radius gives the exact
      // answer.
      std::vector<double> want;
      for (const auto& [d, i] : expected)
        if ((radius <= 0 || d < radius) && (k == 0 || static_cast<Index>(want.size()) < k))
          want.push_back(d);
      ASSERT_EQ(got.size(), static_cast<Index>(want.size()));
      for (Index r = 0; r < got.size(); ++r) {
        EXPECT_EQ(got.data()(r, 0), want[static_cast<std::size_t>(r)]) << "row " << r;
        // Among ties the tree may pick another point than the scan, so the id is checked through
        // its distance, not against the scan's index.
        const auto i = static_cast<std::size_t>(std::stol(got.ids()(r)));
        EXPECT_EQ(distance(original[i].x, x), got.data()(r, 0))
            << "the id names the point at that distance";
      }
    }
  }
}

TEST(KDTree, MatchesABruteForceSearch) {
  {
    SCOPED_TRACE("random reals, 2 coordinates");
    checkAgainstBruteForce<double, 2>(1, 1000, 100.0);
  }
  {
    SCOPED_TRACE("random reals, 3 coordinates");
    checkAgainstBruteForce<double, 3>(2, 777, 10.0);
  }
  {
    SCOPED_TRACE("integer pairs with many ties");
    // Flooring leaves 20 values per coordinate, so 2000 points share 400 places, about five to
    // each.
    checkAgainstBruteForce<std::int32_t, 2>(3, 2000, 20.0);
  }
  {
    SCOPED_TRACE("a handful of points");
    // Three points are fewer than the limit of 5, so a count above the size is covered too.
    checkAgainstBruteForce<std::int32_t, 2>(4, 3, 5.0);
  }
}

TEST(KDTree, NearestAllocatesNothing) {
  std::vector<KDTree<std::int32_t, 2>::Point> points(5000);
  std::mt19937 gen(9);
  for (auto& p : points)
    p.x = {static_cast<std::int32_t>(gen() % 1000), static_cast<std::int32_t>(gen() % 1000)};
  KDTree<std::int32_t, 2> tree(std::move(points));
  // Counting starts once the tree is built, so only the queries are measured.
  test::AllocationCounter counter;
  double sum = 0.0;
  for (int q = 0; q < 1000; ++q)
    sum += tree.nearest({static_cast<double>(q), 1000.0 - q})->x[0];
  EXPECT_EQ(counter.count(), 0u);
  EXPECT_GT(sum, 0.0);
}
