#include "client/MemoryCheck.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace vesk;
using namespace vesk::client;

namespace {

// An analysis that keeps F x F bytes for F frames and F x bands more.
double squareBytes(Index samples, FrameSizes sizes, Index bands) {
  const auto frames = static_cast<double>(sizes.numFrames(samples));
  return frames * frames + frames * static_cast<double>(bands);
}

} // namespace

// Each way out is the edge of what fits: one step further is refused.
TEST(MemoryCheck, ARefusalNamesTheLongestSourceTheSmallestHopAndTheFewestBandsThatFit) {
  const FrameSizes sizes{1024, 100, 1024};
  const Index samples = 100 * 999; // 1000 frames: 1 000 000 + 1000 x 64 bytes
  const struct {
    double room;
    std::string expected;
  } cases[] = {
      // 700 frames fit: 69 999 samples at 1000 Hz, or a hop of 143 (699 frames; 142 makes 704).
      {700.0 * 700.0 + 700.0 * 64.0,
       "; at these settings at most 1 min 9 s of sound fit; this source fits with a hop of 143 "
       "samples or more (fftSettings)"},
      // Bands alone suffice when the matrix is all but in.
      {1000.0 * 1000.0 + 1000.0 * 10.0,
       "; at these settings at most 1 min 37 s of sound fit; this source fits with a hop of 103 "
       "samples or more (fftSettings), or with numBands 10"},
      // Not even a hop of the window's length: the length alone.
      {20.0 * 20.0 + 20.0 * 64.0, "; at these settings at most 2 s of sound fit"},
      {1.0, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(whatWouldFit(c.room, samples, sizes, 64, 1000.0, squareBytes), c.expected) << c.room;
}
