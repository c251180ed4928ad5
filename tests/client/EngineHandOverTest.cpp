/*
 * Follows a new engine from publish() through takeOver(), which swaps it with the live one, to
 * releaseReturned(), which frees the old engine.
 */
#include "client/EngineHandOver.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace vesk::client {
namespace {

using Engine = std::shared_ptr<int>;

TEST(EngineHandOver, ReleasingFreesOnlyTheEngineGivenBack) {
  EngineHandOver<Engine> handOver;
  Engine live = std::make_shared<int>(1);
  // A weak pointer observes the first engine without keeping it alive, so expired() shows when the
  // slot lets go of it.
  const std::weak_ptr<int> first = live;

  handOver.publish(std::make_shared<int>(2));
  handOver.releaseReturned();
  EXPECT_TRUE(handOver.pending()) << "a waiting engine is not given back yet";
  ASSERT_TRUE(handOver.takeOver(live));
  EXPECT_EQ(*live, 2);
  EXPECT_FALSE(first.expired()) << "the swap gives the old engine back to the slot";

  handOver.releaseReturned();
  EXPECT_TRUE(first.expired()) << "released before the next analysis";
  EXPECT_EQ(*live, 2) << "the playing engine stays";
  EXPECT_FALSE(handOver.takeOver(live));
}

} // namespace
} // namespace vesk::client
