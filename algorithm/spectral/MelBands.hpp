#pragma once

// A bank of overlapping triangular filters, equally spaced on the mel scale, that reduces a
// magnitude spectrum of nBins bins to nBands band energies.

#include "core/VeskTensor.hpp"

#include <Eigen/Core>

namespace vesk::algorithm {

class MelBands {
public:
  // Filters of up to maxBands bands over the bins of maxFFTSize, all zero until init.
  MelBands(Index maxBands, Index maxFFTSize);

  // Builds the filters for nBands triangles between lowFreq and highFreq (Hz) over nBins
  // spectrum bins (FFT size 2 * nBins - 2) at sampleRate, and the level scales for a
  // window of windowSize samples. May be called again with other settings. Throws
  // std::invalid_argument for settings that would give no usable filters (nBins < 2,
  // nBands < 0, lowFreq >= highFreq, windowSize < 1, sampleRate not positive and finite).
  void init(double lowFreq, double highFreq, Index nBands, Index nBins, double sampleRate,
            Index windowSize);

  // Band energies of one magnitude spectrum of nBins bins. The output receives the first
  // min(output length, nBands) bands.
  void processFrame(VeskTensorView<const double, 1> input, VeskTensorView<double, 1> output,
                    bool magNorm, bool usePower, bool logOutput) const;

  // processFrame for every row of `input` (frames x nBins) into the same row of `output`
  // (one row per frame; as in processFrame, only min(columns, nBands) values are written),
  // computed as one matrix product per block of kBlockFrames frames: blocks keep the working
  // copies small beside a long sound's spectrogram.
  static constexpr Index kBlockFrames = 512;
  void processFrames(VeskTensorView<const double, 2> input, VeskTensorView<double, 2> output,
                     bool magNorm, bool usePower, bool logOutput) const;
  // The working copies of processFrames, kept by a caller that calls it many times so that
  // their memory is made once.
  struct Workspace {
    Eigen::MatrixXd frames, bands;
  };
  void processFrames(VeskTensorView<const double, 2> input, VeskTensorView<double, 2> output,
                     bool magNorm, bool usePower, bool logOutput, Workspace& workspace) const;

  Index numBands() const { return mFilters.rows(); }
  Index numBins() const { return mFilters.cols(); }
  double magnitudeScale() const { return mMagnitudeScale; }
  double sumScale() const { return mSumScale; }
  // Row i holds the weights of band i over the spectrum bins.
  const Eigen::MatrixXd& filters() const { return mFilters; }

  static double hzToMel(double hz);
  static double melToHz(double mel);

private:
  double mMagnitudeScale = 1.0;
  double mSumScale = 1.0;
  Eigen::MatrixXd mFilters;
  Index mProductBins = 0; // the bins the band product of processFrames takes (see init)
};

} // namespace vesk::algorithm
