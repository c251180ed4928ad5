/*
 * Checks the status and text of Result and of MessageResult, which can add a value. The text grows
 * by appending parts, from the constructor or addMessage, each turned into characters according to
 * its type, while set changes the status separately. Both reset and being moved from bring a
 * result back to kOk with empty text.
 */
#include "client/Result.hpp"
#include "client/MemoryBufferAdaptor.hpp"

#include <gtest/gtest.h>

#include <array>
#include <utility>

using namespace vesk::client;

TEST(Result, DefaultAndOkAreEmptySuccesses) {
  for (const Result& r : {Result(), OK()}) {
    EXPECT_EQ(r.status(), Result::kOk);
    EXPECT_EQ(r.message(), "");
  }
}

TEST(Result, ErrorCarriesItsText) {
  Result r = Error("x");
  EXPECT_EQ(r.status(), Result::kError);
  EXPECT_EQ(r.message(), "x");
  EXPECT_EQ(Error(SizesDontMatch).message(), "Sizes do not match");
}

TEST(Result, PartsAreAppendedWithoutSeparators) {
  Result r(Result::kWarning, "a", 3, "b");
  EXPECT_EQ(r.status(), Result::kWarning);
  EXPECT_EQ(r.message(), "a3b");

  // A char is appended as a character, not as its code, and the spaces inside the string are kept,
  // so these five parts give "[-42 s 7]".
  r.addMessage('[', -42L, std::string(" s "), 7u, ']');
  r.addMessage("tail");
  EXPECT_EQ(r.message(), "a3b[-42 s 7]tail");
  EXPECT_EQ(r.status(), Result::kWarning) << "addMessage must not change the status";

  r.set(Result::kError);
  EXPECT_EQ(r.message(), "a3b[-42 s 7]tail") << "set must not change the text";
}

TEST(Result, DoublesPrintAsADefaultStreamDoes) {
  // Six significant digits, as %g prints them: 1234567 rounds to 1.23457e+06, whole numbers lose
  // their decimal point, and 1e-5 lies below 1e-4 and so takes an exponent.
  const std::array<std::pair<double, const char*>, 9> cases{{{0.5, "0.5"},
                                                             {1.0, "1"},
                                                             {16384.0, "16384"},
                                                             {1234567.0, "1.23457e+06"},
                                                             {0.25, "0.25"},
                                                             {-3.0, "-3"},
                                                             {0.1, "0.1"},
                                                             {1e-5, "1e-05"},
                                                             {0.3, "0.3"}}};
  for (auto [value, text] : cases) {
    Result r;
    r.addMessage(value);
    EXPECT_EQ(r.message(), text) << "for " << value;
  }
}

TEST(Result, AdaptorPartsPrintTheBufferName) {
  MemoryBufferAdaptor src("src");
  const BufferAdaptor* p = &src;
  EXPECT_EQ(Result(Result::kError, "Input buffer ", p, " not found.").message(),
            "Input buffer src not found.");
}

TEST(Result, ResetEmptiesAWarning) {
  Result r(Result::kWarning, "text");
  r.reset();
  EXPECT_EQ(r.status(), Result::kOk);
  EXPECT_EQ(r.message(), "");
}

TEST(Result, CopyKeepsBothAndMoveEmptiesTheSource) {
  Result a(Result::kWarning, "w", 1);
  Result b = a;
  EXPECT_EQ(b.status(), Result::kWarning);
  EXPECT_EQ(b.message(), "w1");
  EXPECT_EQ(a.message(), "w1");

  // A defaulted move would merely copy an enum status and leave the source a warning, so the
  // source has to be reset explicitly.
  Result c = std::move(a);
  EXPECT_EQ(c.status(), Result::kWarning);
  EXPECT_EQ(c.message(), "w1");
  EXPECT_EQ(a.status(), Result::kOk) << "a moved-from result must be kOk";
  EXPECT_EQ(a.message(), "") << "a moved-from result must be empty";

  Result d(Result::kError, "e");
  d = std::move(c);
  EXPECT_EQ(d.message(), "w1");
  EXPECT_EQ(c.status(), Result::kOk);
  EXPECT_EQ(c.message(), "");
}

TEST(MessageResult, VoidIsAPlainResultAndValuesTravelAlong) {
  MessageResult<void> m = Error("bad");
  const Result& asResult = m;
  EXPECT_EQ(asResult.status(), Result::kError);
  EXPECT_EQ(asResult.message(), "bad");

  // A value can come with a warning: both are readable from the same object.
  MessageResult<int> v(Result(Result::kWarning, "w"), 5);
  EXPECT_EQ(v.value(), 5);
  EXPECT_EQ(v.status(), Result::kWarning);
}
