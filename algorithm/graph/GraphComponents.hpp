#pragma once

// The connected components of a graph whose edges may be joined on several threads at once.

#include "core/VeskTensor.hpp"

#include <atomic>
#include <cstddef>
#include <utility>
#include <vector>

namespace vesk::algorithm {

// Union-find over the nodes 0 .. n - 1. Every node points towards the lowest node of its
// component: a root is only ever linked under a lower one, so the components found do not
// depend on the order in which the edges are joined, nor on the threads that join them.
class GraphComponents {
public:
  explicit GraphComponents(Index n) : mParent(static_cast<std::size_t>(n)) {
    for (Index v = 0; v < n; ++v)
      mParent[static_cast<std::size_t>(v)].store(static_cast<int>(v), std::memory_order_relaxed);
  }

  Index size() const { return static_cast<Index>(mParent.size()); }

  // The lowest node of v's component as far as the edges joined so far tell.
  Index root(Index v) {
    for (;;) {
      int up = parent(v).load(std::memory_order_relaxed);
      if (up == v) return v;
      const int upper = parent(up).load(std::memory_order_relaxed);
      if (upper != up) parent(v).compare_exchange_weak(up, upper, std::memory_order_relaxed);
      v = upper; // halving the path: every ancestor stays an ancestor
    }
  }

  void join(Index a, Index b) {
    for (;;) {
      a = root(a);
      b = root(b);
      if (a == b) return;
      if (a < b) std::swap(a, b);
      int expected = static_cast<int>(a);
      if (parent(a).compare_exchange_strong(expected, static_cast<int>(b),
                                            std::memory_order_relaxed))
        return;
    }
  }

  // Once every edge is joined: the component of every node, numbered in order of their
  // lowest node; returns their count.
  Index label(std::vector<Index>& component) {
    const Index n = size();
    component.assign(static_cast<std::size_t>(n), -1);
    Index count = 0;
    for (Index v = 0; v < n; ++v) {
      const Index r = root(v); // r <= v, so r is labelled first
      component[static_cast<std::size_t>(v)] =
          r == v ? count++ : component[static_cast<std::size_t>(r)];
    }
    return count;
  }

private:
  std::atomic<int>& parent(Index v) { return mParent[static_cast<std::size_t>(v)]; }
  std::vector<std::atomic<int>> mParent;
};

} // namespace vesk::algorithm
