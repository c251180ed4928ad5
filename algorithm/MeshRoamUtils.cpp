#include "algorithm/MeshRoamUtils.hpp"

#include "algorithm/DistanceFuncs.hpp"
#include "algorithm/DistanceMatrix.hpp"
#include "algorithm/JensenShannonMatrix.hpp"
#include "algorithm/MelBands.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace vesk::algorithm {

namespace {

constexpr double kLowFreq = 20.0;
constexpr double kHighFreq = 5000.0;

} // namespace

MeshRoamUtils::MeshRoamUtils() : MeshRoamUtils(randomDeviceSeed()) {}

MeshRoamUtils::MeshRoamUtils(std::uint32_t seed) : mGenerator(seed) {}

std::uint32_t MeshRoamUtils::randomDeviceSeed() {
  std::random_device device("/dev/urandom");
  return static_cast<std::uint32_t>(device());
}

double MeshRoamUtils::uniformFromOutputs(std::uint32_t x1, std::uint32_t x2, double lower,
                                         double upper) {
  const double u = (static_cast<double>(x1) + static_cast<double>(x2) * 4294967296.0) * 0x1p-64;
  const double r = lower + (upper - lower) * u;
  return r < upper ? r : std::nextafter(upper, lower);
}

Eigen::ArrayXXd MeshRoamUtils::computeDM(VeskTensorView<const double, 2> magnitudes, Index nBands,
                                         double sampleRate, Index windowSize, Index fftSize,
                                         Index distanceKind, Index threads) {
  if (!DistanceFuncs::isValid(distanceKind))
    throw std::invalid_argument("computeDM: unknown distance kind " + std::to_string(distanceKind));
  if (nBands < 0)
    throw std::invalid_argument("computeDM: negative band count " + std::to_string(nBands));

  const Index frames = magnitudes.rows();
  MelBands mel(nBands, fftSize);
  mel.init(kLowFreq, kHighFreq, nBands, magnitudes.cols(), sampleRate, windowSize);
  RealMatrix bands(frames, nBands);
  mel.processFrames(magnitudes, bands.view(), true, false, false);

  if (static_cast<DistanceFuncs::Distance>(distanceKind) == DistanceFuncs::Distance::JensenShannon)
    return JensenShannonMatrix(bands.view(), threads);
  return DistanceMatrix(bands.asEigen(), distanceKind).array();
}

} // namespace vesk::algorithm
