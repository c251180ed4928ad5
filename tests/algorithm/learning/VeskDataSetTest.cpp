/*
 * Checks that a data set keeps one fixed-width row per distinct id, in insertion order, and that
 * the id generator yields the expected series. Points go in through add, then are read back by row
 * from data and ids, or by id through rowOf, which gives -1 for an unknown id.
 */
#include "algorithm/learning/VeskDataSet.hpp"
#include "algorithm/learning/DataSetIdSequence.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vesk;

namespace {

// The view points into the vector's own storage, so a temporary passed here lasts only until the
// end of the calling statement.
VeskTensorView<const double, 1> viewOf(const std::vector<double>& v) {
  return VeskTensorView<const double, 1>(v.data(), 0, {static_cast<Index>(v.size())});
}

} // namespace

TEST(VeskDataSet, DuplicateIdIsRefusedAndTheFirstPointKept) {
  StringDataSet set(2);
  EXPECT_TRUE(set.add("a", viewOf({1, 2})));
  EXPECT_TRUE(set.add("b", viewOf({3, 4})));
  EXPECT_FALSE(set.add("a", viewOf({5, 6})));
  ASSERT_EQ(set.size(), 2);
  EXPECT_EQ(set.data()(0, 0), 1.0);
  EXPECT_EQ(set.data()(0, 1), 2.0);
  EXPECT_EQ(set.ids()(1), "b");
  EXPECT_EQ(set.rowOf("b"), 1);
  EXPECT_EQ(set.rowOf("c"), -1);
}

TEST(VeskDataSet, PointsAreCutOrPaddedToDims) {
  StringDataSet set(2);
  set.add("long", viewOf({1, 2, 3}));
  set.add("short", viewOf({9}));
  EXPECT_TRUE(set.add("", viewOf({})));
  EXPECT_FALSE(set.add("", viewOf({1, 1}))) << "the empty id is an ordinary key";
  ASSERT_EQ(set.size(), 3);
  EXPECT_EQ(set.data().cols(), 2);
  EXPECT_EQ((std::vector<double>{set.data()(0, 0), set.data()(0, 1)}), (std::vector<double>{1, 2}));
  EXPECT_EQ((std::vector<double>{set.data()(1, 0), set.data()(1, 1)}), (std::vector<double>{9, 0}));
  EXPECT_EQ((std::vector<double>{set.data()(2, 0), set.data()(2, 1)}), (std::vector<double>{0, 0}));
}

// The sequence starts at 0, so each id is its row number as text and one number checks both
// directions of the lookup.
TEST(VeskDataSet, ManyRowsKeepTheirOrderAndIndex) {
  StringDataSet set(3);
  DataSetIdSequence ids;
  for (int i = 0; i < 1000; ++i) {
    std::vector<double> p = {double(i), double(-i), 0.5};
    set.add(ids.next(), viewOf(p));
  }
  ASSERT_EQ(set.size(), 1000);
  for (Index r : {0, 1, 511, 999}) {
    EXPECT_EQ(set.ids()(r), std::to_string(r));
    EXPECT_EQ(set.rowOf(std::to_string(r)), r);
    EXPECT_EQ(set.data()(r, 0), double(r));
    // Row 0 compares 0.0 with -0.0, which are equal as doubles.
    EXPECT_EQ(set.data()(r, 1), -double(r));
  }
}

TEST(DataSetIdSequence, PrefixStartAndWrap) {
  struct Case {
    std::string prefix;
    Index start, wrap;
    std::vector<std::string> expected;
  };
  // The wrap value is itself issued before counting returns to the start: start 3 with wrap 4
  // gives 3, 4, 3. A wrap of 0 sets no limit, so counting from 0 or 5 simply goes on.
  const std::vector<Case> cases = {
      {"", 0, 0, {"0", "1", "2", "3"}},      {"pt", 5, 0, {"pt5", "pt6", "pt7"}},
      {"", 0, 2, {"0", "1", "2", "0", "1"}}, {"", 3, 4, {"3", "4", "3", "4"}},
      {"n", -2, 0, {"n-2", "n-1", "n0"}},
  };
  for (const auto& c : cases) {
    DataSetIdSequence seq(c.prefix, c.start, c.wrap);
    std::vector<std::string> got;
    for (std::size_t i = 0; i < c.expected.size(); ++i)
      got.push_back(seq.next());
    EXPECT_EQ(got, c.expected) << "prefix '" << c.prefix << "' start " << c.start << " wrap "
                               << c.wrap;
  }
}
