/*
 * Turns magnitude spectra into mel band values through a matrix of triangular filters, one row per
 * band and one column per bin. The constructor leaves that matrix all zero, so init has to run
 * before the frame methods give useful bands. Those methods are const and only read the matrix and
 * scales that init stored. One handles a single spectrum as a matrix-vector product, the other
 * multiplies whole blocks of frames at once. Both apply the optional steps in the same order:
 * magnitude scaling, squaring, sum normalisation, decibels.
 */
#include "algorithm/spectral/MelBands.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace vesk::algorithm {

namespace {

// Floor for divisors and logarithm arguments, so that a silent frame stays finite: its decibel
// value is 20 log10(2^-52), about -313.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon(); // 2^-52
constexpr double kMelFactor = 1127.01048;

} // namespace

double MelBands::hzToMel(double hz) {
  return kMelFactor * std::log(1.0 + hz / 700.0);
}

double MelBands::melToHz(double mel) {
  return 700.0 * (std::exp(mel / kMelFactor) - 1.0);
}

MelBands::MelBands(Index maxBands, Index maxFFTSize) {
  // All-zero filters of the largest size until init builds the real ones.
  mFilters.setZero(std::max<Index>(maxBands, 0), std::max<Index>(maxFFTSize / 2 + 1, 0));
  mProductBins = mFilters.cols();
}

void MelBands::init(double lowFreq, double highFreq, Index nBands, Index nBins, double sampleRate,
                    Index windowSize) {
  // With a single bin both 2 * nBins - 2 and nBins - 1 would be 0, and each ends up in a divisor
  // below.
  if (nBins < 2)
    throw std::invalid_argument("MelBands: need at least 2 bins, got " + std::to_string(nBins));
  if (nBands < 0)
    throw std::invalid_argument("MelBands: negative band count " + std::to_string(nBands));
  if (!(lowFreq < highFreq) || !std::isfinite(lowFreq) || !std::isfinite(highFreq))
    throw std::invalid_argument("MelBands: the low frequency must lie below the high one");
  if (windowSize < 1) throw std::invalid_argument("MelBands: window size must be at least 1");
  if (!(sampleRate > 0.0) || !std::isfinite(sampleRate))
    throw std::invalid_argument("MelBands: sample rate must be positive");

  const double w = static_cast<double>(windowSize);
  // The transform length implied by the bin count: 513 bins give 1024. With a window of 1024 as
  // well, the scales become 4 / 1024 and 0.5.
  const double n = static_cast<double>(2 * nBins - 2);
  mMagnitudeScale = 1.0 / (w / 4.0);
  mSumScale = 1.0 / (2.0 * n / w);

  const Index points = nBands + 2;
  const double melLow = hzToMel(lowFreq);
  const double melHigh = hzToMel(highFreq);
  const double melStep = (melHigh - melLow) / static_cast<double>(nBands + 1);
  Eigen::ArrayXd edges(points);
  for (Index p = 0; p < points; ++p) {
    // The last edge takes melHigh itself, so that rounding in the multiplied step cannot shift the
    // upper limit.
    double mel = p == points - 1 ? melHigh : melLow + static_cast<double>(p) * melStep;
    edges(p) = melToHz(mel);
  }

  const double binStep = (sampleRate / 2.0) / static_cast<double>(nBins - 1);
  Eigen::ArrayXd binFreqs(nBins);
  for (Index k = 0; k < nBins; ++k)
    binFreqs(k) = static_cast<double>(k) * binStep;

  mFilters.setZero(nBands, nBins);
  for (Index i = 0; i < nBands; ++i) {
    const double rise = std::abs(edges(i) - edges(i + 1));
    const double fall = std::abs(edges(i + 1) - edges(i + 2));
    for (Index k = 0; k < nBins; ++k) {
      // The smaller of the two slopes forms the triangle, and negative values outside it are cut
      // to 0. With edges 100, 200 and 400 Hz, a bin at 300 Hz has r = 2 and s = 0.5, so its weight
      // is 0.5.
      double r = (binFreqs(k) - edges(i)) / rise;
      double s = (edges(i + 2) - binFreqs(k)) / fall;
      mFilters(i, k) = std::max(0.0, std::min(r, s));
    }
  }
  // The bins above the highest filter add only exact zeros to the bands, so the band product
  // leaves them out: the same sums, a quarter of the work at the usual 5000 Hz limit. One band
  // keeps them all: its product is a matrix-vector one, whose order of summing depends on the
  // length.
  mProductBins = nBins;
  if (nBands > 1)
    while (mProductBins > 1 && (mFilters.col(mProductBins - 1).array() == 0.0).all())
      --mProductBins;
}

void MelBands::processFrame(VeskTensorView<const double, 1> input, VeskTensorView<double, 1> output,
                            bool magNorm, bool usePower, bool logOutput) const {
  assert(input.size() == mFilters.cols());
  Eigen::VectorXd x = input.asEigen();
  if (magNorm) x *= mMagnitudeScale;
  Eigen::VectorXd y = usePower ? Eigen::VectorXd(mFilters * x.cwiseAbs2()) : mFilters * x;
  // Rescales the bands to add up to the scaled magnitude sum of the whole spectrum, even when the
  // bands were made from squares. It must precede the logarithm, since it works on linear values.
  if (magNorm) y *= (x.sum() * mSumScale) / std::max(y.sum(), kEpsilon);
  if (logOutput) y = 20.0 * y.array().max(kEpsilon).log10();
  const Index count = std::min<Index>(output.size(), y.size());
  for (Index i = 0; i < count; ++i)
    output(i) = y(i);
}

void MelBands::processFrames(VeskTensorView<const double, 2> input,
                             VeskTensorView<double, 2> output, bool magNorm, bool usePower,
                             bool logOutput) const {
  Workspace workspace;
  processFrames(input, output, magNorm, usePower, logOutput, workspace);
}

void MelBands::processFrames(VeskTensorView<const double, 2> input,
                             VeskTensorView<double, 2> output, bool magNorm, bool usePower,
                             bool logOutput, Workspace& workspace) const {
  assert(input.cols() == mFilters.cols());
  assert(input.rows() == output.rows());
  // Frames as columns, so that a block of frames is one matrix product.
  const Index count = std::min<Index>(output.cols(), mFilters.rows());
  Eigen::MatrixXd& x = workspace.frames;
  Eigen::MatrixXd& y = workspace.bands;
  for (Index first = 0; first < input.rows(); first += kBlockFrames) {
    const Index frames = std::min(kBlockFrames, input.rows() - first);
    x = input.asEigen().middleRows(first, frames).transpose();
    if (magNorm) x *= mMagnitudeScale;
    if (usePower)
      y.noalias() = mFilters.leftCols(mProductBins) * x.topRows(mProductBins).cwiseAbs2();
    else
      y.noalias() = mFilters.leftCols(mProductBins) * x.topRows(mProductBins);
    if (magNorm) {
      // One gain per frame. The sum runs over all rows of x, including the bins left out of the
      // product, to match processFrame.
      Eigen::RowVectorXd gains =
          (x.colwise().sum() * mSumScale).array() / y.colwise().sum().array().max(kEpsilon);
      y *= gains.asDiagonal();
    }
    if (logOutput) y = 20.0 * y.array().max(kEpsilon).log10();
    for (Index f = 0; f < frames; ++f)
      for (Index i = 0; i < count; ++i)
        output(first + f, i) = y(i, f);
  }
}

} // namespace vesk::algorithm
