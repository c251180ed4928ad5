#include "algorithm/distance/JensenShannonScalar.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

namespace vesk::algorithm {
namespace {

std::uint32_t bitsOf(float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// The C library of this build rounds fmaf once; the kernel's own must give the same bits,
// above all where the product and the addend nearly cancel and rounding twice would differ.
TEST(FusedMultiplyAdd, RoundsOnceAsTheCLibraryDoes) {
  std::mt19937 gen(7);
  auto near = [&](int spread) {
    return std::ldexp(static_cast<float>(gen() >> 8) + 1.0f,
                      -24 - static_cast<int>(gen() % spread));
  };
  std::int64_t wrong = 0;
  for (int i = 0; i < 2000000; ++i) {
    const float a = near(8), b = near(8), c = (gen() & 1 ? -1.0f : 1.0f) * near(12);
    wrong += bitsOf(fusedMultiplyAdd(a, b, c)) != bitsOf(std::fma(a, b, c));
  }
  EXPECT_EQ(wrong, 0);

  const float inf = std::numeric_limits<float>::infinity();
  const float tiny = std::numeric_limits<float>::denorm_min();
  // 16777218 + 3 - 2^-46 rounds to 16777218; rounded to double first, it is the midpoint
  // 16777219, which then rounds to the even 16777220.
  const float cases[][3] = {{1.0f + 0x1p-23f, 1.0f - 0x1p-23f, 16777218.0f},
                            {3.0f, 1.0f / 3.0f, -1.0f},
                            {1e-30f, 1e-10f, 0.0f},
                            {tiny, 0.5f, tiny},
                            {2.0f, 3.0f, -6.0f},
                            {inf, 1.0f, 1.0f},
                            {inf, 0.0f, 1.0f},
                            {3e38f, 2.0f, -3e38f},
                            {-0.0f, 1.0f, 0.0f},
                            {1.0f, 1.0f, -inf}};
  for (const auto& c : cases) {
    const float expected = std::fma(c[0], c[1], c[2]), got = fusedMultiplyAdd(c[0], c[1], c[2]);
    EXPECT_TRUE(bitsOf(got) == bitsOf(expected) || (std::isnan(got) && std::isnan(expected)))
        << c[0] << " * " << c[1] << " + " << c[2] << ": " << got << ", not " << expected;
  }
}

} // namespace
} // namespace vesk::algorithm
