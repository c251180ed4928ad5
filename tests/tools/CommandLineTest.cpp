// The renderer's words for people: the objects' messages in its option names, the nearest
// option to a slip, --name=value, and numbers at a precision that says something.

#include "tools/CommandLine.hpp"
#include "tools/ToolError.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vesk::tools;

// The table covers two kinds of rewriting. A range message is recast whole, so "minDur value, 0,
// below absolute minimum 1" comes out as "--mindur 0 is below its minimum; using 1". In other
// texts just the parameter name changes, nClusters to --nclusters. An option already spelt --gain
// stays as it is.
TEST(CommandLineWords, ObjectMessagesNameTheOptions) {
  const struct {
    std::string message, expected;
  } cases[] = {
      {"minDur value, 0, below absolute minimum 1", "--mindur 0 is below its minimum; using 1"},
      {"threshold value (5) above absolute maximum (1)",
       "--threshold 5 is above its maximum; using 1"},
      {"maxFFTSize value (3000) adjusted to power of two (4096)",
       "--maxfftsize 3000 is not a power of two; using 4096"},
      {"start value, 0.8, above parameter end (0.5)", "--start 0.8 is above --end; using 0.5"},
      {"too few frames (use a longer source, fewer clusters, or nClusters 1)",
       "too few frames (use a longer source, fewer clusters, or --nclusters 1)"},
      {"numBands must be at least 1, not 0", "--numbands must be at least 1, not 0"},
      {"peak 2 (+6 dBFS), --gain takes dB", "peak 2 (+6 dBFS), --gain takes dB"},
      // Names in paths and quotes stay as they are.
      {"cannot read '/tmp/myDir/someFile.wav'", "cannot read '/tmp/myDir/someFile.wav'"},
      {"Source buffer /tmp/myDir/x.wav is empty", "Source buffer /tmp/myDir/x.wav is empty"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(inOptionWords(c.message), c.expected);
}

// Messages can quote what the user typed, so their length has no bound. These words run to 100000
// characters, where a matcher that recurses once per character would run out of stack.
TEST(CommandLineWords, WordsOfAnyLengthPassThroughWhole) {
  const std::string x(100000, 'x');
  const std::string spaced = [] {
    std::string text;
    for (int i = 0; i < 50000; ++i)
      text += "a ";
    return text;
  }();
  const struct {
    std::string message, expected;
  } cases[] = {
      {"--mindist takes a number, not '" + x + "'", "--mindist takes a number, not '" + x + "'"},
      {"unknown option --" + x, "unknown option --" + x},
      {x + " value, " + x + ", below absolute minimum " + x,
       "--" + x + " " + x + " is below its minimum; using " + x},
      {"minDur value (" + spaced + ") above absolute maximum (1)",
       "--mindur " + spaced + " is above its maximum; using 1"},
      {"nClusters " + spaced, "--nclusters " + spaced},
  };
  // Compared with == inside EXPECT_TRUE, since EXPECT_EQ would print both huge strings on a
  // failure; 60 characters are enough to tell the cases apart.
  for (const auto& c : cases)
    EXPECT_TRUE(inOptionWords(c.message) == c.expected) << c.message.substr(0, 60);
}

TEST(CommandLineWords, NearestOptionOnlyForASlip) {
  const std::vector<std::string> known{"--mindur", "--mindist", "--seconds", "--threshold"};
  // Two swapped letters, a difference in case and one letter left out each count as a slip. A word
  // far from every known option gives nullopt, so that no misleading suggestion is made.
  EXPECT_EQ(nearestWord("--mindru", known), "--mindur");
  EXPECT_EQ(nearestWord("--MinDist", known), "--mindist");
  EXPECT_EQ(nearestWord("--second", known), "--seconds");
  EXPECT_EQ(nearestWord("--xyzzy", known), std::nullopt);
}

TEST(CommandLineWords, AValueAfterAnEqualsSign) {
  const std::vector<std::string> args{"--seconds=2.5", "--fftsettings=1024", "256", "--float=1",
                                      "a=b"};
  // next() splits an option at its equals sign and holds the right-hand part back. value() takes
  // that part; if nobody does, the following next() returns it as an ordinary word, which lets
  // "--fftsettings=1024 256" be read like three separate words.
  ArgumentCursor cursor(args);
  EXPECT_EQ(cursor.next(), "--seconds");
  EXPECT_EQ(cursor.value("--seconds"), "2.5");
  EXPECT_NO_THROW(cursor.checkAttachedValueTaken("--seconds"));
  EXPECT_EQ(cursor.next(), "--fftsettings");
  EXPECT_EQ(cursor.next(), "1024");
  EXPECT_EQ(cursor.next(), "256");
  EXPECT_EQ(cursor.next(), "--float");
  // For an option that takes no value the attached part is an error. The check does not consume
  // it: the next call still returns "1".
  EXPECT_THROW(cursor.checkAttachedValueTaken("--float"), ToolError);
  EXPECT_EQ(cursor.next(), "1");
  EXPECT_EQ(cursor.next(), "a=b") << "only options split";
  EXPECT_TRUE(cursor.done());
}

TEST(CommandLineWords, NumbersKeepTheirFirstSignificantDigits) {
  const struct {
    double value;
    std::string expected;
  } cases[] = {
      {100.0 * 2 / 882000, "0.00023"}, {83.4999, "83.5"}, {26.34, "26.3"}, {0.0, "0"}, {50.0, "50"},
      {-0.00017, "-0.00017"}};
  for (const auto& c : cases)
    EXPECT_EQ(readableNumber(c.value), c.expected) << c.value;
  EXPECT_EQ(readableNumber(1.0000231, 6, 1), "1.00002");
}

// Stricter than strtod, which would skip the blank in " 1", read "0x10", "inf" and "nan", and stop
// quietly at the x of "1.5x". A value that overflows, such as 1e999, is refused as well.
TEST(CommandLineWords, NumbersAreReadWholeOrRefused) {
  const struct {
    const char* word;
    std::optional<double> expected;
  } cases[] = {
      {"1.5", 1.5},
      {"-2", -2.0},
      {"+3", 3.0},
      {"1e3", 1000.0},
      {".25", 0.25},
      {"", std::nullopt},
      {" 1", std::nullopt},
      {"++1", std::nullopt},
      {"+-1", std::nullopt},
      {"0x10", std::nullopt},
      {"1.5x", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1e999", std::nullopt},
      {"1,5", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseReal(c.word), c.expected) << "'" << c.word << "'";
  EXPECT_EQ(parseInteger("2e1"), 20) << "an integral real is an integer";
  EXPECT_EQ(parseInteger("2.5"), std::nullopt);
}

// Units have to run from large to small, each at most once: 1m30s is 60 + 30 = 90 seconds, while
// 30s1m and 1s1s are refused. A bare number, a sign, a blank or an exponent is refused too.
TEST(CommandLine, TimesAreReadWithTheirUnits) {
  const struct {
    const char* word;
    std::optional<double> seconds;
  } cases[] = {
      {"3s", 3.0},           {"250ms", 0.25},         {"1m30s", 90.0},
      {"1h2m", 3720.0},      {"2s250ms", 2.25},       {"1.5m", 90.0},
      {"0s", 0.0},           {"3", std::nullopt},     {"s", std::nullopt},
      {"3x", std::nullopt},  {"30s1m", std::nullopt}, {"1s1s", std::nullopt},
      {"-3s", std::nullopt}, {"3 s", std::nullopt},   {"1e3s", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseTime(c.word), c.seconds) << "'" << c.word << "'";
}

TEST(CommandLine, FrameAmountsBecomeFramesOfTheHopAtTheSourceRate) {
  // With a hop of 512 at 44100 Hz, 2 s are 88200 / 512 = 172.3, so 172 frames, and 250 ms are
  // 21.5, so 22. Shares are taken of the 861 source frames: 50% is 430.5 and rounds to 431.
  const FrameScale scale{512, 44100.0, 861};
  const struct {
    const char* word;
    bool shareAllowed;
    std::optional<vesk::Index> frames;
  } cases[] = {
      {"172", true, 172},           {"2s", true, 172},
      {"250ms", false, 22},         {"50%", true, 431},
      {"100%", true, 861},          {"0.5%", true, 4},
      {"50%", false, std::nullopt}, {"-5%", true, std::nullopt},
      {"2.5", true, std::nullopt},  {"%", true, std::nullopt},
      {"2sec", true, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<FrameAmount> amount = parseFrameAmount(c.word, c.shareAllowed);
    // Parsing needs no source; the scale comes in with inFrames. Turning both outcomes into an
    // optional lets refused words and converted amounts share one comparison.
    EXPECT_EQ(amount ? std::optional<vesk::Index>(amount->inFrames(scale)) : std::nullopt, c.frames)
        << "'" << c.word << "'";
  }
}
