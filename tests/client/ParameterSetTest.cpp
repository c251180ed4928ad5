/*
 * Checks the parameter set as a whole: when values are corrected, in which order, and what is
 * carried over by a copy. Values go in either one by one or from a list of host values, and stay
 * as given until constraining is switched on or a pass is run by hand. A pass returns one result
 * per parameter, in table order, and the tests compare these with the stored values. The order of
 * calls matters in many tests, since a value set before constraining is on can be out of range and
 * a later one cannot.
 */
#include "client/ParameterSet.hpp"
#include "client/MemoryBufferAdaptor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vesk;
using namespace vesk::client;

namespace {

// Positions in the table below, from kSource at 0 to kCount at 7. They index both the values and
// the results, so the two lists must stay in the same order.
enum { kSource, kThreshold, kStart, kEnd, kOutput, kFFT, kMaxFFT, kCount };

// The cases depend on these relations: start and end limit each other, the FFT settings read
// maxFFTSize although it stands after them, and the two Fixed entries are the ones the fixed pass
// and the host values reach.
constexpr auto table = defineParameters(
    InputBufferParam("source", "Source Buffer"),
    FloatParam("threshold", "Threshold", 0.3, Min(0), Max(1.0)),
    FloatParam("start", "start point", 0.0, Min(0), Max(1), UpperLimit<kEnd>()),
    FloatParam("end", "end point", 1.0, Min(0), Max(1), LowerLimit<kStart>()),
    BufferParam("outputBuffer", "Output buffer"),
    FFTParam<kMaxFFT>("fftSettings", "FFT Settings", 2048, 512, -1),
    LongParam<Fixed<true>>("maxFFTSize", "Maximum FFT Size", 16384, Min(4), PowerOfTwo{}),
    LongParam<Fixed<true>>("count", "A second fixed value", 8, Max(10)));
using Table = std::remove_cvref_t<decltype(table)>;
using Set = ParameterSet<Table>;

// Checks the text as well as the status, because a message could be left behind on a result that
// is ok.
void expectAllEmpty(const Set::Results& results, const char* what) {
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].status(), Result::kOk) << what << ": parameter " << i;
    EXPECT_EQ(results[i].message(), "") << what << ": parameter " << i;
  }
}

// Host values are plain integers here; a fetcher converts one per integer parameter.
struct IntFetcher {
  // The iterator is taken by reference, so each call moves on to the next host value. The end is
  // not looked at here, so the caller must stop calling once the values run out.
  Index operator()(LongT, const long*& it, const long*) const { return *it++; }
};

} // namespace

TEST(ParameterSet, StoresUnconstrainedUntilKeepConstrainedIsOn) {
  Set params(table);
  // Starts out as an error so that the check below can tell a reset result from an untouched one.
  Result r(Result::kError, "stale");
  params.set<kThreshold>(5.0, &r);
  EXPECT_EQ(params.get<kThreshold>(), 5.0);
  EXPECT_EQ(r.status(), Result::kOk) << "set resets the given result";
  EXPECT_EQ(r.message(), "");

  // The maximum takes 2 down to 1, and end is also 1, so the limit between them adds no second
  // warning.
  params.set<kStart>(2.0);
  Set::Results results = params.keepConstrained(true);
  EXPECT_TRUE(params.keepsConstrained());
  EXPECT_EQ(params.get<kThreshold>(), 1.0);
  EXPECT_EQ(params.get<kStart>(), 1.0);
  EXPECT_EQ(results[kThreshold].message(), "threshold value (5) above absolute maximum (1)");
  EXPECT_EQ(results[kStart].message(), "start value (2) above absolute maximum (1)")
      << "each parameter's warnings go to its own result";
  EXPECT_EQ(results[kEnd].status(), Result::kOk);

  // Switching on what is already on reports nothing again, although the earlier pass did correct
  // values.
  expectAllEmpty(params.keepConstrained(true), "keepConstrained(true) when already on");
  EXPECT_EQ(params.get<kThreshold>(), 1.0);

  // Switching off does not bring back the values from before; it only lets later ones in
  // unchecked.
  expectAllEmpty(params.keepConstrained(false), "keepConstrained(false)");
  params.set<kThreshold>(-4.0, &r);
  EXPECT_EQ(params.get<kThreshold>(), -4.0);
  EXPECT_EQ(r.status(), Result::kOk);
}

TEST(ParameterSet, InvertedLimitsAreRepairedByLoweringStart) {
  Set params(table);
  // Both values are in range on their own, and the inverted pair can be stored only because
  // constraining is off.
  params.set<kStart>(0.8);
  params.set<kEnd>(0.2);
  Set::Results results = params.constrainParameterValues();
  // The limit of start runs first, as start comes first in the table, and lowers 0.8 to 0.2. By
  // the time end is checked, 0.2 is no longer below start, so end stays and gives no warning.
  EXPECT_EQ(params.get<kStart>(), 0.2);
  EXPECT_EQ(params.get<kEnd>(), 0.2);
  EXPECT_EQ(results[kStart].message(), "start value, 0.8, above parameter end (0.2)");
  EXPECT_EQ(results[kEnd].status(), Result::kOk);
}

TEST(ParameterSet, LimitsRunAfterEveryParametersOwnBounds) {
  // end's own maximum runs before start's limit reads it.
  Set params(table);
  // End falls from 3 to 1, which is still above 0.9, so the limits have nothing to correct and
  // only end warns.
  params.set<kStart>(0.9);
  params.set<kEnd>(3.0);
  Set::Results results = params.constrainParameterValues();
  EXPECT_EQ(params.get<kStart>(), 0.9);
  EXPECT_EQ(params.get<kEnd>(), 1.0);
  EXPECT_EQ(results[kStart].status(), Result::kOk);
  EXPECT_EQ(results[kEnd].message(), "end value (3) above absolute maximum (1)");
}

TEST(ParameterSet, FFTSettingsSeeTheMaximumBeforeItsOwnConstraints) {
  Set params(table);
  // The FFT settings stand before maxFFTSize in the table, so the window of 4096 is cut to the raw
  // 3000. Only then is the maximum itself rounded up to 4096, and the window is not widened again.
  params.set<kMaxFFT>(3000);
  params.set<kFFT>(FFTParams(4096, 512, -1));
  Set::Results results = params.constrainParameterValues();
  EXPECT_EQ(params.get<kMaxFFT>(), 4096);
  EXPECT_EQ(params.get<kFFT>().winSize(), 3000);
  EXPECT_EQ(results[kFFT].message(),
            "Window size constrained to 3000; FFT and / or window clipped to maximum (3000)");
  EXPECT_EQ(results[kMaxFFT].message(), "maxFFTSize value (3000) adjusted to power of two (4096)");
  EXPECT_EQ(params.get<kFFT>().windowRecord().previous, 3000)
      << "the stored change records follow the constrained value";
}

TEST(ParameterSet, FixedPassConstrainsOnlyFixedParameters) {
  Set params(table);
  // Out of range as well, but not a fixed parameter, so the pass must leave it at 5 and report
  // nothing for it.
  params.set<kThreshold>(5.0);
  params.set<kMaxFFT>(3000);
  params.set<7>(11);
  Set::Results results = params.constrainFixedParameterValues();
  EXPECT_EQ(params.get<kMaxFFT>(), 4096);
  EXPECT_EQ(params.get<7>(), 10);
  EXPECT_EQ(params.get<kThreshold>(), 5.0);
  EXPECT_EQ(results[kThreshold].status(), Result::kOk);
  EXPECT_EQ(results[7].message(), "count value (11) above absolute maximum (10)");
  // The pass is a single correction and does not switch constraining on for later calls.
  EXPECT_FALSE(params.keepsConstrained());
}

TEST(ParameterSet, SetsFixedParametersFromHostValues) {
  Set params(table);
  // Moves the value away from its default of 8, so that finding 8 later proves the default was put
  // back.
  params.set<7>(2);
  // One host value for two fixed parameters: maxFFTSize takes 3000 and nothing is left for the
  // second.
  const long args[] = {3000};
  Set::Results results =
      params.setFixedParameterValues(IntFetcher{}, true, std::begin(args), std::end(args));
  EXPECT_EQ(params.get<kMaxFFT>(), 3000) << "stored unconstrained while keep constrained is off";
  EXPECT_EQ(params.get<7>(), 8) << "a missing host value gives the default";
  expectAllEmpty(results, "unconstrained setParameterValues");

  params.keepConstrained(true);
  // One value more than there are fixed parameters. 100 becomes 128 and 12 becomes 10, while 99 is
  // left unused.
  const long more[] = {100, 12, 99};
  results = params.setFixedParameterValues(IntFetcher{}, true, std::begin(more), std::end(more));
  EXPECT_EQ(params.get<kMaxFFT>(), 128);
  EXPECT_EQ(params.get<7>(), 10);
  EXPECT_EQ(results[kMaxFFT].message(), "maxFFTSize value (100) adjusted to power of two (128)");
  EXPECT_EQ(results[7].message(), "count value (12) above absolute maximum (10)");
  EXPECT_EQ(results[kThreshold].status(), Result::kOk);

  // With the flag off the values are still constrained, as the 128 below shows; only the results
  // stay empty.
  results = params.setFixedParameterValues(IntFetcher{}, false, std::begin(more), std::end(more));
  expectAllEmpty(results, "setParameterValues without reporting");
  EXPECT_EQ(params.get<kMaxFFT>(), 128);
}

TEST(ParameterSet, ForEachParamVisitsEveryValueWithExtraArguments) {
  Set params(table);
  auto src = MemoryBufferAdaptor::create("src");
  params.set<kSource>(src);
  std::vector<std::string> seen;
  // The visitor is generic because each parameter has its own value type. What follows it in the
  // call is handed on to it each time, with the vector by reference so that entries collect in it.
  params.forEachParam(
      [](auto index, const auto& d, const auto& value, std::vector<std::string>& out, char sep) {
        std::string entry = std::to_string(index()) + sep + d.name;
        // The branches are chosen at compile time, since the text for one kind would not compile
        // for the others. Parameters that match neither give just position and name.
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, double>)
          entry += sep + makeMessage(value);
        if constexpr (std::is_same_v<typename std::decay_t<decltype(d)>::kind, InputBufferT>)
          entry += sep + (value ? value->asString() : std::string("none"));
        out.push_back(entry);
      },
      seen, ':');
  EXPECT_EQ(seen, (std::vector<std::string>{"0:source:src", "1:threshold:0.3", "2:start:0",
                                            "3:end:1", "4:outputBuffer", "5:fftSettings",
                                            "6:maxFFTSize", "7:count"}));
}

TEST(ParameterSet, CopyAssignmentSharesBuffersAndKeepsTheTargetsChangeRecords) {
  Set live(table);
  live.keepConstrained(true);
  auto src = MemoryBufferAdaptor::create("src", 10, 1);
  auto out = MemoryBufferAdaptor::create("out", 2, 1);
  live.set<kSource>(src);
  live.set<kOutput>(out);
  live.set<kThreshold>(0.7);

  Set snapshot(table);
  snapshot = live;
  EXPECT_TRUE(snapshot.keepsConstrained());
  EXPECT_EQ(snapshot.get<kSource>().get(), src.get()) << "buffer handles are shared";
  EXPECT_EQ(snapshot.get<kOutput>().get(), out.get());
  // The three owners are the local pointer, the live set and the snapshot; a deep copy would leave
  // the count at 2.
  EXPECT_EQ(src.use_count(), 3);
  EXPECT_EQ(snapshot.get<kThreshold>(), 0.7);

  // The live set saw FFT 4096 before the copy; the snapshot's records stay at the default.
  live.set<kFFT>(FFTParams(2048, 512, 3000));
  // The live set's record was -1, so 3000 went up to 4096 and that is now its record.
  EXPECT_EQ(live.get<kFFT>().rawFFTSize(), 4096);
  snapshot = live;
  EXPECT_EQ(snapshot.get<kFFT>().rawFFTSize(), 4096);
  EXPECT_EQ(snapshot.get<kFFT>().fftRecord().previous, -1) << "the target keeps its own records";

  // Both sets store 4096 and get the same request, but their records differ, so they round in
  // opposite directions.
  live.set<kFFT>(FFTParams(2048, 512, 3000));
  snapshot.set<kFFT>(FFTParams(2048, 512, 3000));
  EXPECT_EQ(live.get<kFFT>().rawFFTSize(), 2048) << "3000 after 4096 rounds down";
  EXPECT_EQ(snapshot.get<kFFT>().rawFFTSize(), 4096) << "3000 after -1 rounds up";
}

TEST(ParameterSet, ResetRestoresTheSnapshot) {
  Set live(table);
  const long args[] = {1024};
  live.setFixedParameterValues(IntFetcher{}, true, std::begin(args), std::end(args));
  // The maximum must be settled at 1024 before the full pass below, which cuts the default window
  // of 2048 to it.
  live.constrainFixedParameterValues();
  live.set<kThreshold>(0.5); // an attribute given at creation
  live.keepConstrained(true);
  // Taken after constraining, so it holds corrected values and the switched-on state, and before a
  // buffer was given, so its source is null.
  Set snapshot = live;

  live.set<kThreshold>(0.9);
  live.set<kSource>(MemoryBufferAdaptor::create("other"));
  live.set<kFFT>(FFTParams(512, 128, -1));
  // Assigning the snapshot back is the whole reset; it replaces values, the buffer handle and the
  // constraining state together.
  live = snapshot;
  EXPECT_EQ(live.get<kThreshold>(), 0.5);
  EXPECT_EQ(live.get<kSource>(), nullptr);
  EXPECT_EQ(live.get<kFFT>(), FFTParams(1024, 512, -1)) << "window clipped to 1024 at creation";
  EXPECT_EQ(live.get<kMaxFFT>(), 1024);
  EXPECT_TRUE(live.keepsConstrained());
  live.set<kThreshold>(3.0);
  EXPECT_EQ(live.get<kThreshold>(), 1.0) << "the restored set still constrains";
}

TEST(ParameterSetView, ReadsAndWritesValuesItDoesNotOwn) {
  Set params(table);
  // The set can be used through its view base, and writes through that reference land in the set's
  // own values.
  ParameterSetView<Table>& view = params;
  view.set<kThreshold>(0.25);
  EXPECT_EQ(params.get<kThreshold>(), 0.25);

  Table::ValueTuple external = table.defaults();
  // This view works on a tuple owned by the test, so the tuple has to outlive it. The set above
  // keeps its own end value of 1, which shows that the two share only the table.
  ParameterSetView<Table> other(table, external);
  other.set<kEnd>(0.5);
  EXPECT_EQ(std::get<kEnd>(external), 0.5);
  EXPECT_EQ(params.get<kEnd>(), 1.0);
}
