// The creation order every binding follows: what the client sees when it is made, and which
// results are reported, in what order and whether whatever the warnings setting.
#include "client/ParameterCreation.hpp"
#include "client/ParameterSet.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace vesk;
using namespace vesk::client;

namespace {

// These are positions in the table below and must follow its order.
enum { kLevel, kFrames, kSize };

constexpr auto table =
    defineParameters(FloatParam("level", "Level", 0.5, Min(0), Max(1)),
                     FFTParam<kSize>("frames", "Frame sizes", 1024, 256, -1),
                     LongParam<Fixed<true>>("size", "Max size", 4096, Min(4), PowerOfTwo{}));
using Set = ParameterSet<std::remove_cvref_t<decltype(table)>>;

struct CreationCase {
  const char* name;
  // An empty optional means the argument was not given, so the default from the table stays.
  std::optional<Index> size;   // the creation argument
  std::optional<double> level; // an attribute argument
  std::vector<std::string> events;
};

TEST(ParameterCreation, StepsSeeTheirValuesAndReportInOrder) {
  // In the last case 300 becomes 512 before the client is made. The level of -1 and the default
  // window of 1024 are corrected only afterwards, the window against the new 512. Level is
  // reported first because it comes first in the table.
  const CreationCase cases[] = {
      {"defaults", {}, {}, {"client: size 4096, level 0.5"}},
      {"the creation argument is constrained before the client is made",
       1000,
       {},
       {"always: size value (1000) adjusted to power of two (1024)",
        "client: size 1024, level 0.5"}},
      {"an attribute argument is stored as given until the client is made",
       {},
       5.0,
       {"client: size 4096, level 5", "warning: level value (5) above absolute maximum (1)"}},
      {"both: the creation argument's results first, the others in table order against it",
       300,
       -1.0,
       {"always: size value (300) adjusted to power of two (512)", "client: size 512, level -1",
        "warning: level value, -1, below absolute minimum 0",
        "warning: Window size constrained to 512; FFT and / or window clipped to maximum (512)"}},
  };
  for (const CreationCase& c : cases) {
    SCOPED_TRACE(c.name);
    Set params(table);
    std::vector<std::string> events;
    // The callbacks set the creation argument, set the attributes, make the client and report
    // results. All of them append to or act on the same locals, so the event list shows their true
    // order.
    makeParametersAndClient(
        params,
        [&](Set& p) {
          if (c.size) p.set<kSize>(*c.size);
        },
        [&](Set& p) {
          if (c.level) p.set<kLevel>(*c.level);
        },
        [&](Set& p) {
          // The text is built from the values at the moment the client is made, which exposes a
          // level that is still out of range.
          events.push_back(
              makeMessage("client: size ", p.get<kSize>(), ", level ", p.get<kLevel>()));
        },
        [&](const Set::Results& results, bool always) {
          // Results arrive as one per parameter, so those that are ok are skipped.
          for (const Result& r : results)
            if (!r.ok()) events.push_back((always ? "always: " : "warning: ") + r.message());
        });
    EXPECT_EQ(events, c.events);
    EXPECT_TRUE(params.keepsConstrained()) << "later changes are constrained";
  }
}

} // namespace
