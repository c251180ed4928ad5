/*
 * Sends values through set on a ParameterSet built from a table of parameters, then checks both
 * the value that was kept and the status and text left in a Result. The first tests share a
 * fixture whose set has constraining switched on: a value meets its own bounds first and then the
 * limit set by a neighbouring parameter. The FFT tests replay sequences of requests on a fresh
 * set, since the outcome of a request depends on the values kept from the one before. The last
 * test reads FFTParams directly, with no set in between.
 */
#include "client/ParameterSet.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace vesk;
using namespace vesk::client;

namespace {

// The position in this list is the number used in set<N> and get<N>, and also in the cross limits:
// start is 6 and is held below 7, end is 7 and is held above 6. An entry inserted further up would
// shift all of these at once.
constexpr auto table =
    defineParameters(LongParam("nClusters", "Number of clusters", 10, Min(0), Max(50)),
                     FloatParam("threshold", "Threshold", 0.3, Min(0), Max(1.0)),
                     FloatParam("randomness", "Randomness", 0.1, Min(0), Max(1.0)),
                     LongParam("maxFFTSize", "Maximum FFT Size", 16384, Min(4), PowerOfTwo{}),
                     EnumParam("phase", "Phase generation", 1, "Original", "RTPGHI"),
                     LongParam("free", "Unconstrained", 3),
                     FloatParam("start", "start point", 0.0, Min(0), Max(1), UpperLimit<7>()),
                     FloatParam("end", "end point", 1.0, Min(0), Max(1), LowerLimit<6>()),
                     FloatParam("bounded", "Double bounds", 0.0, Min(-0.5), Max(2.5)));
using Table = std::remove_cvref_t<decltype(table)>;

// The test framework builds a new fixture for each test, so a test starts from the table's
// defaults and no value leaks from one test into the next.
class Constraints : public ::testing::Test {
protected:
  // A fresh set does not keep its values constrained, so the clamping has to be asked for. The
  // members are built before this body runs, so params already exists here.
  Constraints() { params.keepConstrained(true); }
  ParameterSet<Table> params{table};
  // Passed to one set call after another without being cleared. The exact-text checks rely on each
  // call replacing what the previous one left.
  Result r;
};

} // namespace

TEST_F(Constraints, MinimumAndMaximumClampWithTheirTexts) {
  params.set<0>(-3, &r);
  EXPECT_EQ(params.get<0>(), 0);
  EXPECT_EQ(r.status(), Result::kWarning);
  // The text quotes the value asked for, -3, and not the 0 that was stored.
  EXPECT_EQ(r.message(), "nClusters value, -3, below absolute minimum 0");

  params.set<0>(51, &r);
  EXPECT_EQ(params.get<0>(), 50);
  EXPECT_EQ(r.message(), "nClusters value (51) above absolute maximum (50)");

  params.set<1>(1.5, &r);
  EXPECT_EQ(params.get<1>(), 1.0);
  EXPECT_EQ(r.message(), "threshold value (1.5) above absolute maximum (1)");

  params.set<2>(2.5, &r);
  EXPECT_EQ(r.message(), "randomness value (2.5) above absolute maximum (1)");

  params.set<1>(-0.25, &r);
  EXPECT_EQ(params.get<1>(), 0.0);
  EXPECT_EQ(r.message(), "threshold value, -0.25, below absolute minimum 0");

  // A negative, fractional minimum shows that the lower bound is not tied to zero or to whole
  // numbers.
  params.set<8>(-1.0, &r);
  EXPECT_EQ(params.get<8>(), -0.5);
  EXPECT_EQ(r.message(), "bounded value, -1, below absolute minimum -0.5");
}

TEST_F(Constraints, InRangeValuesPassWithoutWarning) {
  // 0 and 50 are the bounds themselves, so both ends count as in range.
  for (Index v : {0L, 1L, 50L}) {
    params.set<0>(v, &r);
    EXPECT_EQ(params.get<0>(), v);
    EXPECT_EQ(r.status(), Result::kOk);
    EXPECT_EQ(r.message(), "");
  }
  params.set<1>(1.0, &r);
  EXPECT_EQ(r.status(), Result::kOk);
}

TEST_F(Constraints, OnlyTheViolatedBoundWarns) {
  params.set<1>(7.0, &r);
  EXPECT_EQ(params.get<1>(), 1.0);
  EXPECT_EQ(r.message(), "threshold value (7) above absolute maximum (1)");
}

TEST_F(Constraints, NotANumberBecomesTheBoundAndWarns) {
  // NaN compares false with every number, so a plain "value < minimum" test would let it through.
  // The expected outcome is the minimum, reported like any value that is too low.
  params.set<1>(std::numeric_limits<double>::quiet_NaN(), &r);
  EXPECT_EQ(params.get<1>(), 0.0) << "a NaN must not survive a minimum";
  EXPECT_EQ(r.status(), Result::kWarning);
  EXPECT_EQ(r.message(), "threshold value, nan, below absolute minimum 0");
}

TEST_F(Constraints, PowerOfTwoRaisesToTheNextPower) {
  struct Case {
    Index in, out;
  };
  // Exact powers pass unchanged and other values go up: 3000 lies between 2048 and 4096 and
  // becomes 4096. The last case cannot go up, because 2^63 does not fit a signed 64-bit Index, so
  // it drops to 2^62. The expected 2^31 is shifted as an Index because it would overflow an int.
  for (Case c : {Case{4, 4}, Case{1024, 1024}, Case{16384, 16384}, Case{5, 8}, Case{3000, 4096},
                 Case{1 << 30, 1 << 30}, Case{(1 << 30) + 1, Index{1} << 31},
                 Case{std::numeric_limits<Index>::max(), Index{1} << 62}}) {
    params.set<3>(c.in, &r);
    EXPECT_EQ(params.get<3>(), c.out) << "for " << c.in;
    EXPECT_EQ(r.status(), c.in == c.out ? Result::kOk : Result::kWarning) << "for " << c.in;
  }
  params.set<3>(3000, &r);
  EXPECT_EQ(r.message(), "maxFFTSize value (3000) adjusted to power of two (4096)");
  params.set<3>(std::numeric_limits<Index>::max(), &r);
  EXPECT_EQ(r.message(), "maxFFTSize value (9223372036854775807) is above the largest power of two "
                         "it can take, so it was lowered to 4611686018427387904");
  // 2 is already a power of two, so only the minimum changes it. The 4 that results is a power of
  // two as well, which is why a single warning is expected.
  params.set<3>(2, &r);
  EXPECT_EQ(params.get<3>(), 4) << "the minimum comes first";
  EXPECT_EQ(r.message(), "maxFFTSize value, 2, below absolute minimum 4");
}

TEST_F(Constraints, EnumerationClampsSilently) {
  // With two options the valid indices are 0 and 1, so 7 becomes 1 and -2 becomes 0. Unlike the
  // numeric bounds, the change leaves the status at kOk.
  params.set<4>(7, &r);
  EXPECT_EQ(params.get<4>(), 1);
  EXPECT_EQ(r.status(), Result::kOk);
  params.set<4>(-2, &r);
  EXPECT_EQ(params.get<4>(), 0);
  EXPECT_EQ(r.status(), Result::kOk);
  EXPECT_EQ(r.message(), "");
}

TEST_F(Constraints, UnconstrainedParameterTakesAnyValue) {
  // The last value, 2^40, does not fit in 32 bits, so a narrowing on the way in or out would show.
  for (Index v : {0L, -7L, 1L << 40}) {
    params.set<5>(v, &r);
    EXPECT_EQ(params.get<5>(), v);
    EXPECT_EQ(r.status(), Result::kOk);
  }
}

TEST_F(Constraints, LimitsFollowTheOtherParameterAfterOwnBounds) {
  // End has to come down first: with its default of 1.0, a start of 0.8 would be accepted as it
  // is.
  params.set<7>(0.5, &r);
  params.set<6>(0.8, &r);
  EXPECT_EQ(params.get<6>(), 0.5);
  EXPECT_EQ(r.message(), "start value, 0.8, above parameter end (0.5)");

  // The lower limit is the start kept by the previous step, 0.5, and not the 0.8 that was asked
  // for.
  params.set<7>(0.2, &r);
  EXPECT_EQ(params.get<7>(), 0.5);
  EXPECT_EQ(r.message(), "end value (0.2) below parameter start (0.5)");

  // The value goes through two stages, 3 to 1 by the maximum and 1 to 0.5 by end. The second
  // message therefore quotes 1, and the two texts follow each other with no separator.
  params.set<6>(3.0, &r);
  EXPECT_EQ(params.get<6>(), 0.5);
  EXPECT_EQ(r.message(),
            "start value (3) above absolute maximum (1)start value, 1, above parameter end (0.5)")
      << "each constraint appends its own warning, in declared order";
}

TEST_F(Constraints, WithoutAResultValuesAreConstrainedSilently) {
  params.set<1>(5.0);
  EXPECT_EQ(params.get<1>(), 1.0);
}

// FFT settings: the result depends on the previous value, so each case is a sequence of
// requests on one set, starting from the default (2048, 512, -1) with maximum 16384.
namespace {

// The 1 in FFTParam<1> is the index of maxFFTSize, the parameter that caps window and FFT size.
// The two entries have to keep this order.
constexpr auto fftTable =
    defineParameters(FFTParam<1>("fftSettings", "FFT Settings", 2048, 512, -1),
                     LongParam("maxFFTSize", "Maximum FFT Size", 16384, Min(4), PowerOfTwo{}));
using FFTTable = std::remove_cvref_t<decltype(fftTable)>;

// One request and what the set should hold afterwards. Results are raw values, so an automatic hop
// or FFT size is expected as -1 and not as the size it resolves to.
struct Step {
  Index w, h, f;       // request
  Index rw, rh, rf;    // result
  const char* warning; // nullptr: kOk and no text
};

struct Sequence {
  const char* name;
  Index maxFFT;
  std::vector<Step> steps;
};

// Plays the steps in order on one set, so that each request is judged against what the previous
// one left behind.
void runSequence(const Sequence& s) {
  ParameterSet<FFTTable> params(fftTable);
  params.keepConstrained(true);
  // Has to come before the steps, as the requests are clipped against the maximum the set holds at
  // that moment.
  params.set<1>(s.maxFFT);
  for (std::size_t i = 0; i < s.steps.size(); ++i) {
    const Step& st = s.steps[i];
    Result r;
    params.set<0>(FFTParams(st.w, st.h, st.f), &r);
    const FFTParams& got = params.get<0>();
    const std::string where = std::string(s.name) + ", step " + std::to_string(i + 1);
    EXPECT_EQ(got.winSize(), st.rw) << where;
    EXPECT_EQ(got.rawHopSize(), st.rh) << where;
    EXPECT_EQ(got.rawFFTSize(), st.rf) << where;
    // Tests the pointer and not the text: an empty string still takes this branch and means a
    // warning without words, as with a hop of 0.
    if (st.warning) {
      EXPECT_EQ(r.status(), Result::kWarning) << where;
      EXPECT_EQ(r.message(), st.warning) << where;
    } else {
      EXPECT_EQ(r.status(), Result::kOk) << where << ": " << r.message();
    }
    // Between calls the records hold the last constrained values.
    EXPECT_EQ(got.windowRecord().previous, st.rw) << where;
    EXPECT_EQ(got.hopRecord().previous, st.rh) << where;
    EXPECT_EQ(got.fftRecord().previous, st.rf) << where;
  }
}

} // namespace

TEST(FFTSettingsConstraint, SequencesOfRequests) {
  // Rounding follows the direction of change. From automatic, 3000 rises to 4096; asked again it
  // is below the 4096 now held and falls to 2048; a third time it rises again. When window and FFT
  // size conflict, a newly requested FFT size gives way, so window 1500 with FFT 512 yields 2048.
  // An FFT size that stays at 2048 instead cuts a window growing to 4096. With an automatic FFT
  // size the rounded-up window must also fit: 1100 would need 2048, so a maximum of 1024 cuts the
  // window to 1024.
  const std::vector<Sequence> sequences = {
      {"smaller window", 16384, {{1024, 512, -1, 1024, 512, -1, nullptr}}},
      {"FFT rounds up, then down on the way back",
       16384,
       {{2048, 512, 3000, 2048, 512, 4096, "FFT size adjusted to 4096"},
        {2048, 512, 3000, 2048, 512, 2048, "FFT size adjusted to 2048"},
        {2048, 512, 3000, 2048, 512, 4096, "FFT size adjusted to 4096"}}},
      {"tiny window, hop 0", 16384, {{3, 0, -1, 4, -1, -1, "Window size constrained to 4"}}},
      {"window above the maximum",
       16384,
       {{32768, 512, -1, 16384, 512, -1,
         "Window size constrained to 16384; FFT and / or window clipped to maximum (16384)"}}},
      {"FFT raised to the window's power of two",
       16384,
       {{1000, 512, 512, 1000, 512, 1024, "FFT size adjusted to 1024"}}},
      {"window 1500 with FFT 512",
       16384,
       {{1500, 512, 512, 1500, 512, 2048, "FFT size adjusted to 2048"}}},
      {"negative FFT becomes automatic",
       16384,
       {{2048, 512, -5, 2048, 512, -1,
         "FFT size adjusted to -1 (automatic: the window size rounded up to a power of two)"}}},
      {"explicit FFT cuts a growing window",
       16384,
       {{2048, 512, 2048, 2048, 512, 2048, nullptr},
        {4096, 512, 2048, 2048, 512, 2048, "Window size constrained to 2048"}}},
      {"explicit FFT above the maximum",
       16384,
       {{2048, 512, 32768, 2048, 512, 16384,
         "FFT size adjusted to 16384; FFT and / or window clipped to maximum (16384)"}}},
      {"hop 0 alone warns with no text", 16384, {{2048, 0, -1, 2048, -1, -1, ""}}},
      {"hop back from automatic",
       16384,
       {{2048, -7, -1, 2048, -1, -1, ""}, {2048, 256, -1, 2048, 256, -1, nullptr}}},
      {"FFT below 4 is raised to 4, then to the window",
       16384,
       {{2048, 512, 2, 2048, 512, 2048, "FFT size adjusted to 2048"}}},
      {"smaller maximum clips an automatic window",
       1024,
       {{2048, 512, -1, 1024, 512, -1,
         "Window size constrained to 1024; FFT and / or window clipped to maximum (1024)"},
        {1000, 512, -1, 1000, 512, -1, nullptr}}},
      {"hop beyond the window is cut to it",
       16384,
       {{256, 512, -1, 256, 256, -1, "Hop size constrained to the window size (256)"}}},
      {"several changes read as separate statements",
       16384,
       {{3, 512, 2, 4, 4, 4,
         "Window size constrained to 4; Hop size constrained to the window size (4); FFT size "
         "adjusted to 4"}}},
      // Sizes beyond 32 bits are clipped whole, not by their low 32 bits.
      {"FFT of 2^32",
       16384,
       {{2048, 512, Index{1} << 32, 2048, 512, 16384,
         "FFT size adjusted to 16384; FFT and / or window clipped to maximum (16384)"}}},
      {"FFT of 2^32 + 1024",
       16384,
       {{2048, 512, (Index{1} << 32) + 1024, 2048, 512, 16384,
         "FFT size adjusted to 16384; FFT and / or window clipped to maximum (16384)"}}},
      {"largest FFT an Index holds",
       16384,
       {{2048, 512, std::numeric_limits<Index>::max(), 2048, 512, 16384,
         "FFT size adjusted to 16384; FFT and / or window clipped to maximum (16384)"}}},
      {"window of 2^32 + 1024 under an automatic FFT",
       16384,
       {{(Index{1} << 32) + 1024, 512, -1, 16384, 512, -1,
         "Window size constrained to 16384; FFT and / or window clipped to maximum (16384)"}}},
      {"window of 2^32 under an explicit FFT",
       16384,
       {{Index{1} << 32, 512, 4096, 16384, 512, 16384,
         "Window size constrained to 16384; FFT size adjusted to 16384; FFT and / or window "
         "clipped to maximum (16384)"}}},
      {"window not a power of two under an automatic FFT",
       1024,
       {{1000, 512, -1, 1000, 512, -1, nullptr},
        {1100, 512, -1, 1024, 512, -1,
         "Window size constrained to 1024; FFT and / or window clipped to maximum (1024)"}}},
  };
  for (const Sequence& s : sequences)
    runSequence(s);
}

TEST(FFTSettingsConstraint, AccessorsResolveAutomaticValues) {
  struct Case {
    Index w, h, f, hop, fft;
  };
  // A hop below 1 gives half the window, so both -1 and 0 turn 1000 into 500, and window 3 gives
  // 1. Only a negative FFT size is automatic; an explicit 0 is returned as 0. Windows of 0 and 3
  // come back unchanged because no set constrains them here.
  for (Case c : {Case{2048, 512, -1, 512, 2048}, Case{1000, -1, -1, 500, 1024},
                 Case{1000, 0, 4096, 500, 4096}, Case{1024, 1, 0, 1, 0}, Case{0, -1, -1, 0, 0},
                 Case{3, -1, -1, 1, 4}}) {
    FFTParams p(c.w, c.h, c.f);
    EXPECT_EQ(p.winSize(), c.w);
    EXPECT_EQ(p.hopSize(), c.hop) << "window " << c.w << " hop " << c.h;
    EXPECT_EQ(p.fftSize(), c.fft) << "window " << c.w << " fft " << c.f;
  }
}
