#pragma once

#include "algorithm/parallel/AnalysisProgress.hpp"
#include "algorithm/learning/VeskDataSet.hpp"
#include "core/VeskTensor.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <queue>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vesk::algorithm {

// Nearest-neighbour search over a fixed set of points of D coordinates of type T.
//
// The points are kept in one array in the layout of a balanced tree: the subtree over a
// range [first, last) has its node at m = first + (last - first) / 2 (the upper middle for
// an even count), its left subtree over [first, m) and its right subtree over [m + 1, last).
// A node at depth t splits on coordinate t mod D. Building it is one median selection per
// range (O(n log n)); there are no child pointers and nothing is allocated per node. Each
// point keeps its id: its position in the order the points were given.
template <typename T, int D>
class KDTree {
  static_assert(D >= 1, "points have at least one coordinate");

public:
  struct Point {
    std::array<T, D> x;
    std::uint32_t id; // position of the point in the order given
  };

  // A tree holding no point.
  KDTree() = default;

  // Builds over `points`, taking them: their ids are their positions in this vector. Built
  // inside an analysis, a tree of millions of points takes seconds: a stopped `progress`
  // leaves it between large subtrees (AnalysisStopped).
  explicit KDTree(std::vector<Point> points, const AnalysisProgress& progress = {})
      : mPoints(std::move(points)) {
    if (mPoints.size() > std::numeric_limits<std::uint32_t>::max())
      throw std::length_error("KDTree: more points than 32-bit ids can number");
    for (std::size_t i = 0; i < mPoints.size(); ++i)
      mPoints[i].id = static_cast<std::uint32_t>(i);
    build(0, size(), 0, progress);
  }

  // Builds over the rows of a data set of D columns, keeping a copy of its ids. A data set of
  // another width (0 columns included) gives an empty tree.
  explicit KDTree(const StringDataSet& dataSet) {
    if (dataSet.dims() != D) return;
    std::vector<Point> points(static_cast<std::size_t>(dataSet.size()));
    for (Index r = 0; r < dataSet.size(); ++r)
      for (int c = 0; c < D; ++c)
        points[static_cast<std::size_t>(r)].x[static_cast<std::size_t>(c)] =
            static_cast<T>(dataSet.data()(r, c));
    *this = KDTree(std::move(points));
    mIds.assign(dataSet.ids().data(), dataSet.ids().data() + dataSet.size());
  }

  Index size() const { return static_cast<Index>(mPoints.size()); }
  static constexpr Index dims() { return D; }
  bool empty() const { return mPoints.empty(); }
  // The points in tree layout.
  const std::vector<Point>& points() const { return mPoints; }
  static double pointBytes() { return sizeof(Point); }

  // The up to k points nearest to `query` (k = 0: no limit), closer than `radius` when it is
  // above 0, as a data set of one column: each point's id with its distance, in increasing
  // distance. Among equal distances the point found first is kept.
  StringDataSet kNearest(VeskTensorView<const double, 1> query, Index k, double radius) const {
    std::array<double, D> q{};
    for (int c = 0; c < D; ++c)
      q[static_cast<std::size_t>(c)] = query(c);
    KNearest collector{k, radius};
    search(0, size(), 0, q, collector);

    std::vector<std::pair<double, Index>> found(collector.queue.size());
    for (std::size_t i = found.size(); i-- > 0; collector.queue.pop())
      found[i] = collector.queue.top();
    StringDataSet result(1);
    for (const auto& [distance, slot] : found) {
      const std::uint32_t id = mPoints[static_cast<std::size_t>(slot)].id;
      result.add(mIds.empty() ? std::to_string(id) : mIds[id],
                 VeskTensorView<const double, 1>(&distance, 0, {1}));
    }
    return result;
  }

  // The point nearest to `query`, or null for an empty tree. Allocates nothing.
  const Point* nearest(const std::array<double, D>& query) const {
    Nearest collector;
    search(0, size(), 0, query, collector);
    return collector.slot < 0 ? nullptr : &mPoints[static_cast<std::size_t>(collector.slot)];
  }

private:
  // Collects the k nearest points in a max-heap of (distance, slot).
  struct KNearest {
    Index k;
    double radius;
    std::priority_queue<std::pair<double, Index>> queue{};

    bool qualifies(double d) const { return !(radius > 0.0) || d < radius; }
    void offer(double d, Index slot) {
      if (!qualifies(d)) return;
      if (k <= 0 || static_cast<Index>(queue.size()) < k) {
        queue.emplace(d, slot);
      } else if (d < queue.top().first) {
        queue.pop();
        queue.emplace(d, slot);
      }
    }
    // True when no point at distance `gap` or more can be taken any more.
    bool closedBeyond(double gap) const {
      if (radius > 0.0 && gap >= radius) return true;
      return k >= 1 && static_cast<Index>(queue.size()) >= k && gap >= queue.top().first;
    }
  };

  struct Nearest {
    double best = std::numeric_limits<double>::infinity();
    Index slot = -1;
    void offer(double d, Index s) {
      if (slot < 0 || d < best) {
        best = d;
        slot = s;
      }
    }
    bool closedBeyond(double gap) const { return slot >= 0 && gap >= best; }
  };

  void build(Index first, Index last, int depth, const AnalysisProgress& progress) {
    constexpr Index kStopCheckPoints = Index{1} << 16;
    while (last - first > 1) {
      if (last - first >= kStopCheckPoints) progress.stopIfAsked();
      const int c = depth % D;
      const Index m = first + (last - first) / 2;
      auto begin = mPoints.begin();
      std::nth_element(begin + first, begin + m, begin + last, [c](const Point& a, const Point& b) {
        return a.x[static_cast<std::size_t>(c)] < b.x[static_cast<std::size_t>(c)];
      });
      build(first, m, depth + 1, progress);
      first = m + 1; // the right subtree, without recursing
      ++depth;
    }
  }

  template <typename Collector>
  void search(Index first, Index last, int depth, const std::array<double, D>& q,
              Collector& collector) const {
    while (first < last) {
      const Index m = first + (last - first) / 2;
      const Point& p = mPoints[static_cast<std::size_t>(m)];
      double sum = 0.0;
      for (int c = 0; c < D; ++c) {
        const double diff =
            static_cast<double>(p.x[static_cast<std::size_t>(c)]) - q[static_cast<std::size_t>(c)];
        sum += diff * diff;
      }
      collector.offer(std::sqrt(sum), m);

      const int c = depth % D;
      const double s =
          static_cast<double>(p.x[static_cast<std::size_t>(c)]) - q[static_cast<std::size_t>(c)];
      const bool nearIsRight = s <= 0.0;
      if (nearIsRight)
        search(m + 1, last, depth + 1, q, collector);
      else
        search(first, m, depth + 1, q, collector);
      if (collector.closedBeyond(std::abs(s))) return;
      // The far side, without recursing.
      if (nearIsRight)
        last = m;
      else
        first = m + 1;
      ++depth;
    }
  }

  std::vector<Point> mPoints;
  std::vector<std::string> mIds; // the data set's ids, when built from one
};

} // namespace vesk::algorithm
