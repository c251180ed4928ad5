/*
 * Reads a seed from the system and maps two 32-bit outputs to a real in a range, x2 forming the
 * high half of the 64-bit fraction.
 */
#include "algorithm/graph/RandomDraws.hpp"

#include <cmath>

namespace vesk::algorithm {

std::uint32_t RandomDraws::randomDeviceSeed() {
#if defined(__linux__)
  std::random_device device("/dev/urandom");
#else
  std::random_device device; // the system's own source (rand_s on Windows)
#endif
  return static_cast<std::uint32_t>(device());
}

double RandomDraws::uniformFromOutputs(std::uint32_t x1, std::uint32_t x2, double lower,
                                       double upper) {
  // With x1 = 0 and x2 = 2^31, u is 0.5.
  const double u = (static_cast<double>(x1) + static_cast<double>(x2) * 4294967296.0) * 0x1p-64;
  const double r = lower + (upper - lower) * u;
  return r < upper ? r : std::nextafter(upper, lower);
}

} // namespace vesk::algorithm
