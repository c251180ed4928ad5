#include "algorithm/distance/FrameDistances.hpp"
#include "algorithm/distance/DistanceFuncs.hpp"
#include "algorithm/distance/DistanceMatrix.hpp"
#include "algorithm/distance/JensenShannonMatrix.hpp"
#include "algorithm/graph/FrameAnalysis.hpp"

#include "support/Signals.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <random>
#include <vector>

namespace vesk::algorithm {
namespace {

RealMatrix randomPoints(Index n, Index d, unsigned seed) {
  return test::uniformMatrix(n, d, seed);
}

// Computed in single precision and coded, the distances stay within 1e-5 of the double
// ones from 0.05 on (the coding alone accounts for 6.36e-6 of it); nearer, where a small
// error of the divergence weighs more on its square root, within 1e-4.
TEST(FrameDistances, JensenShannonCodesStayWithinTheStatedBoundOfTheDoubles) {
  RealMatrix points = randomPoints(150, 40, 3);
  // Frames 20 ... 99 are small variations of one spectrum, at distances 0.005 to 0.2, and
  // some span six orders of magnitude.
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (Index i = 20; i < 100; ++i)
    for (Index j = 0; j < 40; ++j)
      points(i, j) = points(0, j) * (1.0 + 0.01 * static_cast<double>(i - 19) * unit(gen)) *
                     (i % 4 == 0 ? std::pow(10.0, -6.0 * (j % 3) / 2.0) : 1.0);
  for (Index j = 0; j < 40; ++j)
    points(7, j) = points(3, j); // a repeated frame
  points.row(11).fill(0.0);
  points(11, 0) = 1.0; // and one far from all others
  const Eigen::ArrayXXd exact = JensenShannonMatrix(points.view(), 1);
  for (Index threads : {1, 2, 3}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    const FrameDistances coded = JensenShannonDistances(points.view(), threads);
    ASSERT_EQ(coded.rows(), 150);
    EXPECT_LE(coded.bound(), 6.36e-6);
    const Eigen::ArrayXXd error = (coded.decoded() - exact).abs();
    EXPECT_LE((exact > 0.05).select(error, 0.0).maxCoeff(), 1e-5);
    EXPECT_LE(error.maxCoeff(), 1e-4);
    EXPECT_GT(((exact > 0.005) && (exact < 0.2)).count(), 1000) << "near pairs are tested";
    EXPECT_EQ(coded(3, 7), 0.0) << "identical frames are exactly 0 apart";
    EXPECT_EQ(coded(7, 3), 0.0);
    const Eigen::ArrayXXd d = coded.decoded();
    EXPECT_TRUE((d == d.transpose()).all());
    EXPECT_TRUE((d.matrix().diagonal().array() == 0.0).all());
  }
}

TEST(FrameDistances, CodesRoundToTheNearestStepAndKeepNotANumberApart) {
  const FrameDistances m(2, 1.0);
  const double step = 1.0 / FrameDistances::kLargest;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double distance;
    double decoded;
  };
  for (const Case c :
       {Case{0.0, 0.0}, Case{-0.5, 0.0}, Case{0.4 * step, 0.0}, Case{0.6 * step, step},
        Case{0.25, std::round(0.25 / step) * step}, Case{1.0, 1.0}, Case{1.5, 1.0}}) {
    SCOPED_TRACE(::testing::Message() << "distance " << c.distance);
    EXPECT_DOUBLE_EQ(m.decode(m.encode(c.distance)), c.decoded);
  }
  EXPECT_EQ(m.encode(nan), FrameDistances::kNotANumber);
  EXPECT_TRUE(std::isnan(m.decode(FrameDistances::kNotANumber)));
}

TEST(FrameDistances, CountBelowAgreesWithComparingEveryDecodedValue) {
  std::vector<double> values;
  for (int code = 0; code <= 0xFFFF; code += 61)
    values.push_back(static_cast<double>(code) / FrameDistances::kLargest * 0.8);
  values.push_back(std::numeric_limits<double>::quiet_NaN());
  const auto n = static_cast<Index>(values.size());
  Eigen::ArrayXXd plain = Eigen::ArrayXXd::Zero(n, n);
  for (Index i = 0; i < n; ++i)
    plain(i, 0) = values[static_cast<std::size_t>(i)];
  const FrameDistances m = FrameDistances::fromArray(plain, 0.8);
  const double step = 0.8 / FrameDistances::kLargest;
  for (double t :
       {-1.0, 0.0, 1e-9, step, 0.5 * step, 1000.5 * step, 0.3, 0.8, 0.8 + step, 5.0,
        std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(::testing::Message() << "threshold " << t);
    Index expected = 0;
    for (Index i = 3; i < n; ++i)
      expected += m(i, 0) < t;
    EXPECT_EQ(m.countBelow(0, 3, n, t), expected);
  }
}

TEST(FrameDistances, CopiesHoldTheirOwnCodes) {
  FrameDistances a = FrameDistances::fromArray(Eigen::ArrayXXd::Constant(3, 3, 0.5), 1.0);
  FrameDistances b = a;
  a.zeroDiagonal();
  EXPECT_EQ(a(1, 1), 0.0);
  EXPECT_NE(b(1, 1), 0.0);
  EXPECT_NE(a.codes(0), b.codes(0));
}

} // namespace
} // namespace vesk::algorithm

namespace vesk::algorithm {
namespace {

TEST(FrameDistances, ObserverHearsTheWorkDoneAndCanStopIt) {
  const RealMatrix points = randomPoints(300, 16, 9);
  for (Index threads : {1, 2}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    std::mutex m;
    std::vector<double> heard;
    JensenShannonDistances(points.view(), threads, [&](double fraction) {
      std::lock_guard<std::mutex> lock(m);
      heard.push_back(fraction);
      return true;
    });
    ASSERT_EQ(heard.size(), 300u) << "once per frame";
    EXPECT_DOUBLE_EQ(*std::max_element(heard.begin(), heard.end()), 1.0);

    std::atomic<int> calls{0};
    EXPECT_THROW(
        JensenShannonDistances(points.view(), threads, [&](double) { return ++calls < 10; }),
        AnalysisStopped);
    EXPECT_LE(calls.load(), 10 + threads) << "no new column starts once stopped";
  }
}

// Tens of megabytes of codes are backed with memory before any pair is computed (where the
// system has a way to): a stop asked then, while the work done is still 0, ends the analysis at
// once.
TEST(FrameDistances, AStopAskedBeforeThePairsEndsALargeMatrixAtOnce) {
  const RealMatrix points = randomPoints(4500, 8, 4); // 40 MB of codes
  for (Index threads : {1, 2}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    std::atomic<int> calls{0};
    std::atomic<double> first{-1.0};
    EXPECT_THROW(JensenShannonDistances(points.view(), threads,
                                        [&](double fraction) {
                                          if (calls++ == 0) first = fraction;
                                          return false;
                                        }),
                 AnalysisStopped);
    EXPECT_LE(calls.load(), threads) << "nothing goes on once told to stop";
#if defined(__linux__)
    EXPECT_EQ(first.load(), 0.0) << "asked before the first pair";
#endif
  }
}

TEST(FrameDistances, AnalysesReportToTheirProgressAndStop) {
  std::vector<double> sound(44100);
  for (std::size_t i = 0; i < sound.size(); ++i)
    sound[i] = std::sin(0.01 * static_cast<double>(i * i % 100000));
  const VeskTensorView<const double, 1> source(sound.data(), 0, {static_cast<Index>(sound.size())});
  const FrameSizes sizes{1024, 512, 1024};
  double last = 0.0;
  const AnalysisProgress progress([&](double f) {
    last = f;
    return true;
  });
  EXPECT_EQ(FrameAnalysis::of({source, 44100, sizes, 40}, progress).distances.rows(),
            sizes.numFrames(44100));
  EXPECT_DOUBLE_EQ(last, 1.0);
  const AnalysisProgress stop([](double) { return false; });
  EXPECT_THROW(FrameAnalysis::of({source, 44100, sizes, 40}, stop), AnalysisStopped);
}

// Every other kind takes the parallel path: the same codes as coding the plain matrix of
// doubles (the reference every kind is defined by), on any number of threads, with the
// progress heard and the stop taken as for Jensen-Shannon.
// Every kind, on one thread and several: the lower layout holds the whole layout's codes
// below the diagonal and reads the same distance at every (row, column), copies included.
TEST(FrameDistances, TheLowerTriangleHoldsEveryDistanceInHalfTheMemory) {
  const RealMatrix points = randomPoints(70, 12, 8);
  constexpr auto kLower = FrameDistances::Layout::kLower;
  for (const DistanceFuncs::Kind& k : DistanceFuncs::kinds()) {
    SCOPED_TRACE(::testing::Message() << "kind " << static_cast<Index>(k.id));
    for (Index threads : {1, 3}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads");
      const FrameDistances whole = DistanceFuncs::distances(points.view(), k.id, {}, threads);
      const FrameDistances lower =
          DistanceFuncs::distances(points.view(), k.id, {}, threads, kLower);
      const FrameDistances copy = lower;
      ASSERT_EQ(lower.layout(), kLower);
      ASSERT_EQ(copy.layout(), kLower);
      EXPECT_EQ(lower.range(), whole.range());
      for (Index c = 0; c < 70; ++c)
        for (Index r = 0; r < 70; ++r) {
          if (r >= c) {
            ASSERT_EQ(lower.codes(c)[r], whole.codes(c)[r]) << r << ", " << c;
          }
          const double d = whole(r, c);
          ASSERT_TRUE(lower(r, c) == d || (std::isnan(d) && std::isnan(lower(r, c))))
              << r << ", " << c;
          ASSERT_TRUE(copy(r, c) == d || (std::isnan(d) && std::isnan(copy(r, c))));
        }
    }
  }
  EXPECT_EQ(FrameDistances::bytes(1000, kLower), 1000.0 * 1001.0);
  EXPECT_EQ(FrameDistances::bytes(1000), 2.0 * 1000.0 * 1000.0);
}

TEST(FrameDistances, EveryKindIsCodedAsThePlainMatrixOnAnyThreads) {
  RealMatrix points = randomPoints(130, 19, 4);
  points.row(5).fill(0.0); // cosine: not a number against every frame, kept apart
  for (Index j = 0; j < 19; ++j)
    points(9, j) = points(2, j);
  for (const DistanceFuncs::Kind& k : DistanceFuncs::kinds()) {
    if (k.range > 0.0) continue; // coded over its own range as computed
    const auto distance = k.id;
    const auto kind = static_cast<Index>(distance);
    SCOPED_TRACE(::testing::Message() << "kind " << kind);
    FrameDistances plain =
        FrameDistances::fromArray(DistanceMatrix(points.view().asEigen(), kind).array());
    plain.zeroDiagonal();
    for (Index threads : {1, 3}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads");
      std::mutex m;
      double heard = 0.0;
      const FrameDistances coded = DistanceFuncs::distances(
          points.view(), distance,
          [&](double fraction) {
            std::lock_guard<std::mutex> lock(m);
            heard = std::max(heard, fraction);
            return true;
          },
          threads);
      EXPECT_DOUBLE_EQ(heard, 1.0);
      ASSERT_EQ(coded.rows(), plain.rows());
      EXPECT_EQ(coded.range(), plain.range());
      EXPECT_TRUE(std::equal(coded.codes(0), coded.codes(0) + coded.size(), plain.codes(0)))
          << "the same codes as the plain matrix";
      std::atomic<int> calls{0};
      EXPECT_THROW(DistanceFuncs::distances(
                       points.view(), distance, [&](double) { return ++calls < 5; }, threads),
                   AnalysisStopped);
      EXPECT_LE(calls.load(), 5 + threads) << "no new column starts once stopped";
    }
  }
}

} // namespace
} // namespace vesk::algorithm
