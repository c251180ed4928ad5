/*
 * Trains k-means on small sets whose outcome can be worked out by hand. A cold start draws one
 * initial label per point from the caller's generator, so the helpers search for a seed that
 * yields the wanted labels and leave the generator ready to repeat them. The tests then follow
 * training through its passes, empty clusters and warm starts, and check the point assignment and
 * distance queries on the resulting means. The last two tests use the other way to begin, from
 * means spread over the points.
 */
#include "algorithm/learning/KMeans.hpp"

#include "algorithm/learning/DataSetIdSequence.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace vesk;
using vesk::algorithm::KMeans;

namespace {

// The first point sets the width of the set, and an empty list gives a set of width 1 with no
// points. Each view covers its own point's full length, so the points should all be equally long.
KMeans::DataSet makeSet(const std::vector<std::vector<double>>& points) {
  KMeans::DataSet set(points.empty() ? 1 : static_cast<Index>(points[0].size()));
  DataSetIdSequence ids;
  for (const auto& p : points)
    set.add(ids.next(),
            VeskTensorView<const double, 1>(p.data(), 0, {static_cast<Index>(p.size())}));
  return set;
}

// Seeds `generator` so that the next n initial labels among k clusters satisfy `wanted`,
// and returns those labels.
std::vector<std::int32_t>
seedFor(KMeans::Generator& generator, Index n, Index k,
        const std::function<bool(const std::vector<std::int32_t>&)>& wanted) {
  // The draws here must match those of a cold start, one per point in order and halved in the same
  // way, or the predicted labels would not be the ones training uses. Trying a seed uses up n
  // draws, so the generator is seeded again before returning. If no seed fits, the failure is
  // recorded but the test runs on with an empty list.
  for (unsigned seed = 1; seed < 100000; ++seed) {
    generator.seed(seed);
    std::vector<std::int32_t> labels;
    for (Index i = 0; i < n; ++i)
      labels.push_back(KMeans::initialLabel(static_cast<int>(generator() >> 1), k));
    if (wanted(labels)) {
      generator.seed(seed);
      return labels;
    }
  }
  ADD_FAILURE() << "no seed gives the wanted initial labels";
  return {};
}

// Trains `km` and returns the clusters found empty, failing if anything was printed.
Index trainQuietly(KMeans& km, const KMeans::DataSet& set, Index k, Index maxIter,
                   KMeans::Generator& generator) {
  // Both streams are captured around the training alone; reading them back ends the capture.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const Index empty = km.train(set, k, maxIter, generator);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  return empty;
}

} // namespace

TEST(KMeans, InitialLabelsFollowTheSinglePrecisionFormula) {
  struct Case {
    int r;
    Index k;
    std::int32_t expected;
  };
  // The expected labels are u * (k - 1) rounded to the nearest integer, with u going from 0 to 1
  // as r covers its range. For r = 1 << 29 and k = 5, u is 0.25 and the label 1; the largest r
  // reaches the last label, 4, and not 5.
  const std::vector<Case> cases = {
      {0, 5, 0},
      {2147483647, 5, 4},
      {1 << 30, 2, 1}, // u = 0.5 rounds away from zero
      {(1 << 30) - 4096, 2, 0},
      {1 << 29, 5, 1},
      {123456789, 1, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(KMeans::initialLabel(c.r, c.k), c.expected) << "r " << c.r << " k " << c.k;
}

// With one cluster each label is 0 whatever the seed, so the means are (1 + 3 + 5) / 3 = 3 and (0
// + 0 + 6) / 3 = 2.
TEST(KMeans, SingleClusterIsTheOverallMean) {
  const auto set = makeSet({{1, 0}, {3, 0}, {5, 6}});
  KMeans km;
  KMeans::Generator generator(1);
  EXPECT_EQ(km.train(set, 1, 100, generator), 0);
  EXPECT_TRUE(km.trained());
  EXPECT_EQ(km.assignments(), (std::vector<std::int32_t>{0, 0, 0}));
  EXPECT_DOUBLE_EQ(km.means()(0, 0), 3.0);
  EXPECT_DOUBLE_EQ(km.means()(0, 1), 2.0);
}

TEST(KMeans, SeparatesTwoGroups) {
  std::vector<std::vector<double>> points;
  for (int i = 0; i < 20; ++i)
    points.push_back({0.1 * (i % 5), 0.1 * (i / 5)});
  for (int i = 0; i < 20; ++i)
    points.push_back({10 + 0.1 * (i % 5), 10 + 0.1 * (i / 5)});
  KMeans::Generator generator;
  // Only the first point of each group is asked to start apart from the other; the remaining
  // labels are as drawn.
  seedFor(generator, 40, 2, [](const auto& l) { return l[0] != l[20]; });
  KMeans km;
  km.train(makeSet(points), 2, 100, generator);
  for (int i = 0; i < 40; ++i) {
    // Which label a group ends up with depends on the start, so each point is compared with the
    // first of its group and not with a fixed number.
    EXPECT_EQ(km.assignments()[i], km.assignments()[i < 20 ? 0 : 20]) << "point " << i;
  }
  EXPECT_NE(km.assignments()[0], km.assignments()[20]);
}

TEST(KMeans, EveryPointStartingInTheLastOfTwoClusters) {
  // Cluster 0 is found empty first, so cluster 1 is not updated and both means stay 0; every
  // point then ties to cluster 0, which empties cluster 1 on the next pass.
  const auto set = makeSet({{1, 1}, {2, 2}, {3, 3}});
  KMeans::Generator generator;
  seedFor(generator, 3, 2, [](const auto& l) { return l == std::vector<std::int32_t>{1, 1, 1}; });
  KMeans km;
  // Each cluster is found empty once, in different passes, and the returned count covers the whole
  // training: 1 + 1 = 2.
  EXPECT_EQ(trainQuietly(km, set, 2, 100, generator), 2);
  EXPECT_EQ(km.assignments(), (std::vector<std::int32_t>{0, 0, 0}));
  EXPECT_EQ(km.emptyFlags(), (std::vector<bool>{true, true}));
  EXPECT_TRUE(km.means().isZero(0.0));
}

TEST(KMeans, EmptyMiddleClusterIsFrozenAndThePassEnds) {
  std::vector<std::vector<double>> points;
  for (int i = 0; i < 12; ++i)
    points.push_back({double(i)});
  KMeans::Generator generator;
  // Clusters 0 and 1 must have points so that they are updated before the empty cluster 2 ends the
  // pass, and cluster 3 must have some so that its untouched mean shows the early end.
  const auto labels = seedFor(generator, 12, 4, [](const auto& l) {
    auto has = [&](int c) { return std::find(l.begin(), l.end(), c) != l.end(); };
    // cluster 3 holds a point other than 0, so that its mean would differ from 0
    return has(0) && has(1) && !has(2) && std::find(l.begin() + 1, l.end(), 3) != l.end();
  });
  KMeans km;
  EXPECT_EQ(trainQuietly(km, makeSet(points), 4, 1, generator), 1);
  for (int c : {0, 1}) {
    double sum = 0;
    int count = 0;
    // A single pass takes its means from the initial labels, so they can be recomputed here; point
    // i has the value i.
    for (int i = 0; i < 12; ++i)
      if (labels[i] == c) sum += i, ++count;
    EXPECT_DOUBLE_EQ(km.means()(c, 0), sum / count) << "cluster " << c << " is updated";
  }
  EXPECT_EQ(km.means()(3, 0), 0.0) << "the pass ended before cluster 3";
  EXPECT_EQ(km.emptyFlags(), (std::vector<bool>{false, false, true, false}));

  // Training on: cluster 2 is skipped from then on and is reported no more. Cluster 3 is
  // treated normally, but with the same zero mean as cluster 2 it loses every tie to it, so
  // it is found empty in the next pass. Every cluster is reported at most once.
  KMeans full;
  // The first training used up draws, so the generator is brought back to the same initial labels.
  seedFor(generator, 12, 4, [&](const auto& l) { return l == labels; });
  const Index empty = trainQuietly(full, makeSet(points), 4, 100, generator);
  EXPECT_TRUE(full.emptyFlags()[2]);
  EXPECT_TRUE(full.emptyFlags()[3]);
  // The returned count must agree with the flags raised, which also shows that no cluster was
  // counted twice.
  EXPECT_EQ(empty, std::count(full.emptyFlags().begin(), full.emptyFlags().end(), true));
  for (std::int32_t label : full.assignments())
    EXPECT_TRUE(label >= 0 && label < 4);
}

TEST(KMeans, ZeroIterationsKeepTheInitialLabels) {
  KMeans::Generator generator;
  // Any labels will do, so the first seed is taken; the call serves to learn what training is
  // about to draw.
  const auto labels = seedFor(generator, 6, 3, [](const auto&) { return true; });
  KMeans km;
  km.train(makeSet({{1}, {2}, {3}, {4}, {5}, {6}}), 3, 0, generator);
  // Without a single pass the model still counts as trained, although its means are all 0.
  EXPECT_TRUE(km.trained());
  EXPECT_EQ(km.assignments(), labels);
  EXPECT_TRUE(km.means().isZero(0.0));
}

TEST(KMeans, AssignPointTiesAndNonFiniteDistances) {
  KMeans::Generator generator;
  // Each point starts alone in its own cluster, which fixes the means at 0 and 2 and the cluster
  // numbers with them.
  seedFor(generator, 2, 2, [](const auto& l) { return l == std::vector<std::int32_t>{0, 1}; });
  KMeans km;
  km.train(makeSet({{0}, {2}}), 2, 100, generator);
  ASSERT_EQ(km.means()(0, 0), 0.0);
  ASSERT_EQ(km.means()(1, 0), 2.0);

  auto assign = [&](double x) {
    return km.assignPoint(VeskTensorView<const double, 1>(&x, 0, {1}));
  };
  EXPECT_EQ(assign(1.0), (std::pair<Index, double>{0, 1.0})) << "halfway goes to the lower index";
  // The second value is the plain distance, |1.5 - 2| = 0.5, whereas getDistances gives squared
  // ones.
  EXPECT_EQ(assign(1.5), (std::pair<Index, double>{1, 0.5}));
  // Comparisons with NaN are false, so no mean can be found nearer than infinity.
  const auto nan = assign(NAN);
  EXPECT_EQ(nan.first, 0) << "a point with no finite distance still gets a valid cluster";
  EXPECT_EQ(nan.second, std::numeric_limits<double>::infinity());
  const auto inf = assign(INFINITY);
  EXPECT_EQ(inf.first, 0);

  // The model was trained on one coordinate, so a point with two is refused.
  const double two[2] = {1, 1};
  EXPECT_THROW(km.assignPoint(VeskTensorView<const double, 1>(two, 0, {2})), std::invalid_argument);
}

TEST(KMeans, GetDistancesWritesOnlyTheOverlap) {
  KMeans::Generator generator;
  seedFor(generator, 2, 2, [](const auto& l) { return l == std::vector<std::int32_t>{0, 1}; });
  KMeans km;
  km.train(makeSet({{0, 0}, {3, 4}}), 2, 100, generator);
  const std::vector<double> pts = {0, 0, 3, 4, 6, 8};
  VeskTensorView<const double, 2> points(pts.data(), 0, {3, 2});

  // Rows are points and columns are clusters, with means (0, 0) and (3, 4). The entries are
  // squared distances: the point (6, 8) gives 36 + 64 = 100 and 9 + 16 = 25.
  RealMatrix full(3, 2);
  km.getDistances(points, full.view());
  EXPECT_EQ(full(0, 0), 0.0);
  EXPECT_EQ(full(0, 1), 25.0);
  EXPECT_EQ(full(2, 0), 100.0);
  EXPECT_EQ(full(2, 1), 25.0);

  // The output is a window of two rows and one column, smaller than the three points and two
  // clusters. A squared distance cannot be -1, so any cell written outside the window would show.
  RealMatrix wide(3, 3);
  wide.fill(-1.0);
  km.getDistances(points, wide.view()(Slice(0, 2), Slice(0, 1)));
  EXPECT_EQ(wide(0, 0), 0.0);
  EXPECT_EQ(wide(1, 0), 25.0);
  for (Index i = 0; i < 3; ++i)
    for (Index j = 0; j < 3; ++j)
      if (!(j == 0 && i < 2)) {
        EXPECT_EQ(wide(i, j), -1.0) << "(" << i << ", " << j << ") untouched";
      }
}

TEST(KMeans, WarmStartKeepsItsClustersAndClearStartsCold) {
  std::vector<std::vector<double>> points = {{0}, {0.5}, {10}, {10.5}};
  KMeans::Generator generator;
  seedFor(generator, 4, 2, [](const auto& l) {
    return l == std::vector<std::int32_t>{0, 0, 1, 1};
  });
  KMeans km;
  km.train(makeSet(points), 2, 100, generator);
  const KMeans copy = km;

  // Generators compare by state, so a copy taken now reveals whether a training drew from it.
  const KMeans::Generator before = generator;
  km.train(makeSet(points), 5, 100, generator); // k is ignored on a warm start
  EXPECT_EQ(generator, before) << "a warm start draws nothing";
  EXPECT_EQ(km.k(), 2);
  EXPECT_EQ(km.assignments(), copy.assignments());
  EXPECT_EQ(km.means(), copy.means());

  // Clearing zeroes the means and makes the model count as untrained, which lets the next call
  // choose k again.
  km.clear();
  EXPECT_FALSE(km.trained());
  EXPECT_TRUE(km.means().isZero(0.0));
  km.train(makeSet(points), 3, 100, generator);
  EXPECT_EQ(km.k(), 3) << "after clear the next training starts cold with the new k";
  EXPECT_NE(generator, before) << "a cold start draws its labels";
  // A fresh model is needed here, since a trained one ignores k and would not look at the 0.
  EXPECT_THROW(KMeans{}.train(makeSet(points), 0, 10, generator), std::invalid_argument);
}

TEST(KMeans, SpreadMeansFindEveryGroup) {
  // Four tight groups far apart, as the rows of an embedding of four distinct sounds lie:
  // means spread over the points give each group a cluster of its own, with none empty,
  // where a random partition puts every starting mean near the overall mean.
  std::vector<std::vector<double>> points;
  // Group g has a 1 in coordinate g, and the first coordinate grows by 0.001 per point, so the
  // points within a group are close but distinct.
  for (int g = 0; g < 4; ++g)
    for (int i = 0; i < 25; ++i)
      points.push_back({(g == 0 ? 1.0 : 0.0) + 0.001 * i, g == 1 ? 1.0 : 0.0, g == 2 ? 1.0 : 0.0,
                        g == 3 ? 1.0 : 0.0});
  const auto set = makeSet(points);
  for (unsigned seed = 1; seed <= 20; ++seed) {
    KMeans::Generator generator(seed);
    KMeans km;
    EXPECT_EQ(km.trainFromSpreadMeans(set, 4, 100, 3, generator), 0) << "seed " << seed;
    std::set<std::int32_t> labels;
    for (int g = 0; g < 4; ++g) {
      for (int i = 1; i < 25; ++i)
        EXPECT_EQ(km.assignments()[g * 25 + i], km.assignments()[g * 25]) << "seed " << seed;
      labels.insert(km.assignments()[g * 25]);
    }
    EXPECT_EQ(labels.size(), 4u) << "seed " << seed;
    // The squared deviations from a group's mean add up to 0.000001 * 1300 = 0.0013, or 0.0052 for
    // all four groups. Two groups sharing a cluster would exceed the bound by far.
    EXPECT_LT(km.withinClusterSum(set.data().view()), 0.01) << "seed " << seed;
  }

  // Fewer distinct points than clusters: the means left over repeat a point, and the
  // clusters they stand for are found empty.
  const auto twins = makeSet({{0.0}, {0.0}, {5.0}, {5.0}});
  KMeans::Generator generator(3);
  KMeans km;
  // Two distinct values can fill only two of the three clusters, so one is found empty.
  EXPECT_EQ(km.trainFromSpreadMeans(twins, 3, 100, 2, generator), 1);
  EXPECT_NE(km.assignments()[0], km.assignments()[2]);
}

TEST(KMeans, SpreadMeansDependOnTheGeneratorAlone) {
  std::vector<std::vector<double>> points;
  // The points come from a generator of their own with a fixed seed, so the three models differ
  // only in the generator passed to training. Evenly scattered points have no clear groups, which
  // leaves the result dependent on the start.
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int i = 0; i < 200; ++i)
    points.push_back({u(gen), u(gen)});
  const auto set = makeSet(points);
  KMeans::Generator a(9), b(9), c(10);
  KMeans first, twin, other;
  first.trainFromSpreadMeans(set, 6, 100, 4, a);
  twin.trainFromSpreadMeans(set, 6, 100, 4, b);
  other.trainFromSpreadMeans(set, 6, 100, 4, c);
  EXPECT_EQ(first.assignments(), twin.assignments());
  EXPECT_TRUE(first.means() == twin.means());
  EXPECT_NE(first.assignments(), other.assignments()) << "another generator starts elsewhere";
}
