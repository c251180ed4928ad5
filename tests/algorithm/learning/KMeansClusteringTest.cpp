#include "algorithm/learning/KMeansClustering.hpp"

#include "support/AllocationCounter.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace vesk::algorithm {
namespace {

constexpr std::uint32_t kSeed = 1234;

// Points spread evenly at random over the unit square: with no groups to find, the labels
// k-means settles on depend on the initial ones.
RealMatrix scatteredPoints(Index n) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> coordinate(0.0, 1.0);
  RealMatrix points(n, 2);
  for (Index i = 0; i < n; ++i)
    for (Index j = 0; j < 2; ++j)
      points(i, j) = coordinate(gen);
  return points;
}

std::vector<std::int64_t> kmeansLabels(KMeansClustering& clustering, const RealMatrix& points,
                                       Index k) {
  const VeskTensor<std::int64_t, 1> labels = clustering.labels(points.view(), k);
  return {labels.data(), labels.data() + labels.size()};
}

TEST(KMeansClustering, MergesClustersOfFewerThanTenPoints) {
  // Two far-apart groups and k = 2: k-means finds them; a group of 9 is then merged into the
  // other, a group of 10 is kept.
  for (int small : {9, 10}) {
    std::vector<double> values;
    for (int i = 0; i < 20; ++i)
      values.push_back(0.01 * i);
    for (int i = 0; i < small; ++i)
      values.push_back(100 + 0.01 * i);
    const Index n = static_cast<Index>(values.size());
    const VeskTensorView<const double, 2> points(values.data(), 0, {n, 1});
    KMeansClustering clustering(kSeed);
    const VeskTensor<std::int64_t, 1> labels = clustering.labels(points, 2);
    const auto& a = clustering.model().assignments();
    ASSERT_NE(a[0], a[20]) << "k-means separates the groups";
    for (Index i = 0; i < n; ++i) {
      const std::int32_t group = i < 20 ? a[0] : (small == 10 ? a[20] : a[0]);
      EXPECT_EQ(labels(i), group) << "group of " << small << ", point " << i;
    }
  }

  std::vector<double> nine(9, 1.0);
  KMeansClustering single(kSeed);
  const VeskTensor<std::int64_t, 1> one =
      single.labels(VeskTensorView<const double, 2>(nine.data(), 0, {9, 1}), 1);
  for (Index i = 0; i < 9; ++i)
    EXPECT_EQ(one(i), 0) << "k = 1 has nothing to merge into";
}

TEST(KMeansClustering, LabelsDependOnTheSeedAlone) {
  const RealMatrix points = scatteredPoints(200);
  const Index k = 6;
  KMeansClustering first(kSeed), twin(kSeed), other(kSeed + 1);
  const auto labels = kmeansLabels(first, points, k);
  ASSERT_NE(kmeansLabels(other, points, k), labels) << "another seed starts elsewhere";
  EXPECT_EQ(kmeansLabels(twin, points, k), labels)
      << "same seed, with another clustering in between";

  const KMeansClustering copy = first;
  const auto next = kmeansLabels(first, points, k);
  EXPECT_NE(next, labels) << "each clustering draws new initial labels";
  kmeansLabels(other, points, k);
  EXPECT_EQ(kmeansLabels(twin, points, k), next);
  KMeansClustering copied = copy;
  KMeansClustering moved = std::move(copied);
  EXPECT_EQ(kmeansLabels(moved, points, k), next) << "copies and moves carry the clustering state";

  first.seed(kSeed);
  EXPECT_EQ(kmeansLabels(first, points, k), labels) << "seed() restarts the clustering";
}

TEST(KMeansClustering, EmptyClustersAreReportedToTheCallerNotPrinted) {
  // Identical points: both clusters start with some of them, so their means coincide, every
  // point then ties to cluster 0 and cluster 1 is found empty.
  RealMatrix same(20, 1);
  same.fill(1.0);
  KMeansClustering clustering(kSeed);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const auto labels = kmeansLabels(clustering, same, 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(clustering.emptyClusterCount(), 1);
  EXPECT_EQ(labels, std::vector<std::int64_t>(20, 0));

  // Two far-apart groups leave no cluster empty; the count is the last clustering's own.
  RealMatrix groups(40, 1);
  for (Index i = 0; i < 40; ++i)
    groups(i, 0) = (i < 20 ? 0.0 : 100.0) + 0.01 * i;
  kmeansLabels(clustering, groups, 2);
  EXPECT_EQ(clustering.emptyClusterCount(), 0);
}

TEST(KMeansClustering, MovingATrainedClusteringAllocatesNothing) {
  // Engines are handed to the audio thread by moves; the clustering state must not make
  // those allocate.
  KMeansClustering a(kSeed);
  std::vector<double> values = {0, 1, 10, 11};
  a.labels(VeskTensorView<const double, 2>(values.data(), 0, {4, 1}), 2);

  test::AllocationCounter counter;
  KMeansClustering b(std::move(a));
  a = std::move(b);
  std::swap(a, b);
  EXPECT_EQ(counter.count(), 0u) << "moves and swaps of the clustering allocate nothing";
}

} // namespace
} // namespace vesk::algorithm
