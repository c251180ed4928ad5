#pragma once

// What every graph engine holds of its analysed sound: the frame sizes, the sound whose frames
// it plays, the distances its walk reads and the level of every frame, with the accessors the
// clients and tests use; and what every walk shares: its whole frames, the level rule, the
// level floor, splice alignment and the threshold the analysis may choose. And what makes a
// class a graph engine (GraphEngine).

#include "algorithm/distance/DistanceFuncs.hpp"
#include "algorithm/distance/FrameDistances.hpp"
#include "algorithm/graph/FrameAnalysis.hpp"
#include "algorithm/spectral/STFT.hpp"
#include "core/FrameSizes.hpp"
#include "core/VeskTensor.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace vesk::algorithm {

class FrameGraph {
public:
  // The pairs of frames an engine's analysis keeps (an engine that reads only the lower
  // triangle says so).
  static constexpr FrameDistances::Layout kDistanceLayout = FrameDistances::Layout::kWhole;

  bool initialized() const { return mInitialized; }
  const FrameSizes& frameSizes() const { return mSizes; }
  Index windowSize() const { return mSizes.windowSize; }
  Index hopSize() const { return mSizes.hopSize; }
  Index fftSize() const { return mSizes.fftSize; }
  Index numFrames() const { return mSizes.numFrames(mSource.size()); }
  Index numSamples() const { return mSource.size(); }
  // The channels a walk plays: one, the analysed sound, or each of FrameAnalysis::channels.
  Index playedChannels() const { return mChannels.rows() > 0 ? mChannels.rows() : 1; }
  const FrameDistances& distanceMatrix() const { return mDistances; }
  // The spectra of frame f on every played channel, made from the sound as the analysis made
  // it (a row of bins per channel, valid until the next call): what a walk plays. Allocates
  // nothing. A spectrum is made when it is played rather than kept for every frame, which
  // would take more memory than the distances of a short sound.
  ComplexMatrix::ConstView frameSpectrum(Index f) { return spectrumAt(f * mSizes.hopSize); }
  // The same for a frame centred on any sample: what an aligned walk plays.
  ComplexMatrix::ConstView spectrumAt(Index centre) {
    if (mChannels.rows() == 0) {
      mSTFT->processAt(mSource.view(), centre, mFrameSpectrum.row(0));
    } else {
      for (Index c = 0; c < mChannels.rows(); ++c)
        mSTFT->processAt(mChannels.row(c), centre, mFrameSpectrum.row(c));
    }
    return mFrameSpectrum.view();
  }
  // Copies gain times each row of `spectra` into the row of `frames` of the same channel, as
  // far as both reach.
  static void copySpectra(ComplexMatrix::ConstView spectra, ComplexMatrixView frames,
                          double gain = 1.0) {
    const Index rows = std::min(spectra.rows(), frames.rows());
    const Index bins = std::min(spectra.cols(), frames.cols());
    for (Index c = 0; c < rows; ++c)
      for (Index k = 0; k < bins; ++k)
        frames(c, k) = gain * spectra(c, k);
  }
  // A spectrum as the one row of a matrix, for the engines' one-channel calls.
  static ComplexMatrixView asRow(ComplexVectorView spectrum) {
    return ComplexMatrixView(spectrum.data(), spectrum.start(), spectrum.size(),
                             {1, spectrum.size()},
                             {spectrum.size() * spectrum.stride(0), spectrum.stride(0)});
  }
  // Every frame's spectrum, made anew: for a reader outside the walk.
  ComplexMatrix spectrogram() const {
    ComplexMatrix all(numFrames(), mSizes.bins());
    STFT(mSizes).process(mSource.view(), all.view());
    return all;
  }
  // Level of frame f in dB (FrameAnalysis::levelOf).
  double level(Index f) const { return mLevels[static_cast<std::size_t>(f)]; }
  // Every frame's level relative to the loudest frame's (0 dB), floored as the levels are:
  // what a reader of the analysis or a picture of it is shown.
  std::vector<double> levelsBelowLoudest() const {
    std::vector<double> relative(mLevels.size());
    for (std::size_t f = 0; f < mLevels.size(); ++f)
      relative[f] = std::max(mLevels[f] - mLoudest, FrameAnalysis::kLevelFloor);
    return relative;
  }

  // The frames [first, end) whose analysis windows lie wholly within a sound of numSamples
  // samples; all frames when none does. A frame beyond them is partly silence.
  static std::pair<Index, Index> wholeFrames(Index numSamples, FrameSizes sizes);
  // Those of this sound.
  Index firstWholeFrame() const { return mWholeBegin; }
  Index wholeFramesEnd() const { return mWholeEnd; }

  // The level rule: a move from f to g may change the level by at most maxLevel dB. A
  // maxLevel of 0 or below (or not a number) turns the rule off.
  static bool levelRuleOn(double maxLevel) { return maxLevel > 0.0; }
  bool levelAllowed(Index f, Index g, double maxLevel) const {
    return !levelRuleOn(maxLevel) || std::abs(level(g) - level(f)) <= maxLevel;
  }

  // The level floor: no walk lands on a frame more than -floorDb dB below the loudest frame.
  // A floor of 0 or above (or not a number) turns it off.
  static bool floorOn(double floorDb) { return floorDb < 0.0; }
  bool aboveFloor(Index f, double floorDb) const {
    return !floorOn(floorDb) || level(f) - mLoudest >= floorDb;
  }

  // Splice alignment: the shift within [-H/2, H/2] (and within [lowest, highest]) by which a
  // frame centred on `target` best continues a walk whose next frame would have been centred
  // on `continuation`: the greatest correlation of the window's samples around the two,
  // normalised by the shifted segment's energy. Costs W (H + 1) products; allocates nothing.
  Index bestShift(Index continuation, Index target,
                  Index lowest = std::numeric_limits<Index>::min(),
                  Index highest = std::numeric_limits<Index>::max()) const;

  // The threshold the analysis chose (automaticThreshold), held until the threshold setting
  // changes: the threshold in force for `setting` is the chosen one while the setting is the
  // one it was chosen under, and the setting from the first change on. Not a number when
  // none was chosen.
  double chosenThreshold() const { return mChosenThreshold; }
  void chooseThreshold(double threshold, double setting) {
    mChosenThreshold = threshold;
    mChosenUnder = setting;
  }
  double thresholdFor(double setting) const {
    return !std::isnan(mChosenThreshold) && setting == mChosenUnder ? mChosenThreshold : setting;
  }
  // The same, letting the chosen threshold go at the first change of the setting.
  double thresholdInForce(double setting) {
    if (!(setting == mChosenUnder)) mChosenThreshold = std::numeric_limits<double>::quiet_NaN();
    return thresholdFor(setting);
  }

protected:
  // The engine's init keeps its analysis; the engine is uninitialised until markInitialized.
  void keep(FrameAnalysis analysis) {
    mInitialized = false;
    mSizes = analysis.sizes;
    mSource = std::move(analysis.source);
    mChannels = std::move(analysis.channels);
    mSTFT.emplace(mSizes);
    mFrameSpectrum = ComplexMatrix(playedChannels(), mSizes.bins());
    mDistances = std::move(analysis.distances);
    mLevels = std::move(analysis.levels);
    std::tie(mWholeBegin, mWholeEnd) = wholeFrames(mSource.size(), mSizes);
    mLoudest = FrameAnalysis::kLevelFloor;
    for (double l : mLevels)
      mLoudest = std::max(mLoudest, l);
    mChosenThreshold = std::numeric_limits<double>::quiet_NaN();
  }
  void markInitialized() { mInitialized = true; }
  // For an engine that needs the distances only during its init.
  void releaseDistances() { mDistances = FrameDistances(); }

private:
  FrameSizes mSizes;
  RealVector mSource;
  RealMatrix mChannels;         // FrameAnalysis::channels
  std::optional<STFT> mSTFT;    // makes the spectra of the frames played
  ComplexMatrix mFrameSpectrum; // the last of them, a row per played channel
  FrameDistances mDistances;
  std::vector<double> mLevels;
  double mLoudest = FrameAnalysis::kLevelFloor; // of mLevels
  Index mWholeBegin = 0;                        // whole frames: [mWholeBegin, mWholeEnd)
  Index mWholeEnd = 0;
  bool mInitialized = false;
  double mChosenThreshold = std::numeric_limits<double>::quiet_NaN();
  double mChosenUnder = 0.0;
};

// A graph engine: a FrameGraph that is a plain value (made empty or from a seed, moved whole
// between threads), says what its analysis will need before it is made, and plays one frame
// at a time in one shape: playFrame(frames, controls, record) writes the spectra of the next
// frame of its walk into the rows of `frames` (one per played channel, as far as it reaches)
// and kRecordSize values saying what it played into `record`,
// from what its Controls hold, allocating nothing.
template <typename E>
concept GraphEngine = std::derived_from<E, FrameGraph> && std::default_initializable<E> &&
    std::constructible_from<E, std::uint32_t> && std::movable<E> &&
    std::copy_constructible<typename E::Controls> &&
    requires(E engine, Index samples, FrameSizes sizes, const typename E::Controls& controls,
             ComplexMatrixView frames, VeskTensorView<double, 1> record) {
  { E::kRecordSize } -> std::convertible_to<Index>;
  { E::analysisBytes(samples, sizes) } -> std::convertible_to<double>;
  engine.playFrame(frames, controls, record);
};

} // namespace vesk::algorithm
