/*
 * Follows numbered engines through the slot between the side that publishes and the side that
 * plays. publish() leaves an engine waiting, takeOver() swaps it with the live one, and
 * takeReturned() hands back the one swapped out. The number inside each engine shows which one
 * came out at each step.
 */
#include "client/EngineHandOver.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace vesk::client {
namespace {

using Engine = std::shared_ptr<int>;

// The hand-over never frees an engine itself: what it gives back, the caller frees.
TEST(EngineHandOver, GivesBackEveryEngineItNoLongerHolds) {
  EngineHandOver<Engine> handOver;
  Engine live = std::make_shared<int>(1);
  // Watches engine 1 without owning it, so it expires only when the last real owner lets go.
  const std::weak_ptr<int> first = live;

  EXPECT_EQ(handOver.publish(std::make_shared<int>(2)), nullptr);
  EXPECT_EQ(handOver.takeReturned(), nullptr) << "a waiting engine is not given back";
  EXPECT_TRUE(handOver.pending());
  ASSERT_TRUE(handOver.takeOver(live));
  EXPECT_EQ(*live, 2);
  EXPECT_FALSE(first.expired()) << "the swap gives the old engine back to the slot";

  Engine returned = handOver.takeReturned();
  ASSERT_NE(returned, nullptr);
  EXPECT_EQ(*returned, 1);
  returned.reset();
  EXPECT_TRUE(first.expired()) << "the slot keeps nothing of it";
  EXPECT_EQ(*live, 2) << "the playing engine stays";
  EXPECT_FALSE(handOver.takeOver(live));

  EXPECT_EQ(handOver.publish(std::make_shared<int>(3)), nullptr);
  // Engine 3 was still waiting, so publishing 4 returns it directly and the live engine never
  // becomes 3.
  const Engine neverTaken = handOver.publish(std::make_shared<int>(4));
  ASSERT_NE(neverTaken, nullptr) << "an engine replaced before it was taken is given back";
  EXPECT_EQ(*neverTaken, 3);
  ASSERT_TRUE(handOver.takeOver(live));
  EXPECT_EQ(*live, 4);
}

} // namespace
} // namespace vesk::client
