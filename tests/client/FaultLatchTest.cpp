/*
 * Runs the latch through its cycle: note() stores a text, ready() shows it, and release() makes
 * room for the next one.
 */
#include "client/FaultLatch.hpp"

#include <gtest/gtest.h>

#include <string>

using vesk::client::FaultLatch;

TEST(FaultLatch, KeepsTheFirstFaultUntilReleasedAndDropsTheOnesInBetween) {
  FaultLatch latch;
  EXPECT_EQ(latch.ready(), nullptr) << "nothing to print before a fault";
  EXPECT_TRUE(latch.note("first")) << "the first fault asks to be printed";
  EXPECT_FALSE(latch.note("second")) << "a fault before the first is printed is dropped";
  ASSERT_NE(latch.ready(), nullptr);
  EXPECT_STREQ(latch.ready(), "first");
  latch.release();
  EXPECT_EQ(latch.ready(), nullptr) << "a printed fault is not printed again";
  // A null text still counts as a fault and is kept as an empty string, so ready() is not null
  // here.
  EXPECT_TRUE(latch.note(nullptr)) << "after the release the next fault is kept";
  EXPECT_STREQ(latch.ready(), "");
}

TEST(FaultLatch, CutsATextLongerThanItsRoom) {
  FaultLatch latch;
  const std::string longText(1000, 'x');
  ASSERT_TRUE(latch.note(longText.c_str()));
  // The text is copied before it is measured; the exact room is left open.
  const std::string kept = latch.ready();
  EXPECT_LT(kept.size(), longText.size());
  EXPECT_EQ(kept, longText.substr(0, kept.size()));
}
