#pragma once

// What every graph engine holds of its analysed sound: the frame sizes, the spectrogram it
// plays from and the distances its walk reads, with the accessors the clients and tests use.

#include "algorithm/DistanceFuncs.hpp"
#include "algorithm/FrameAnalysis.hpp"
#include "algorithm/FrameDistances.hpp"
#include "algorithm/FrameSizes.hpp"
#include "client/VeskTensor.hpp"

#include <cstdint>
#include <utility>

namespace vesk::algorithm {

class FrameGraph {
public:
  bool initialized() const { return mInitialized; }
  const FrameSizes& frameSizes() const { return mSizes; }
  Index windowSize() const { return mSizes.windowSize; }
  Index hopSize() const { return mSizes.hopSize; }
  Index fftSize() const { return mSizes.fftSize; }
  Index numFrames() const { return mSpectrogram.rows(); }
  const FrameDistances& distanceMatrix() const { return mDistances; }
  ComplexMatrix::ConstView spectrogram() const { return mSpectrogram.view(); }

protected:
  // Analyses `source` in frames of `sizes` and keeps its spectrogram and distances.
  void keepAnalysisOf(VeskTensorView<const double, 1> source, std::int64_t sampleRate,
                      FrameSizes sizes, Index numBands, DistanceFuncs::Distance distance) {
    mSizes = sizes;
    FrameAnalysis analysis = FrameAnalysis::of(source, sampleRate, sizes, numBands, distance);
    mSpectrogram = std::move(analysis.spectrogram);
    mDistances = std::move(analysis.distances);
  }

  FrameSizes mSizes;
  ComplexMatrix mSpectrogram;
  FrameDistances mDistances;
  bool mInitialized = false;
};

} // namespace vesk::algorithm
