#include "algorithm/engines/MeshMote.hpp"

#include "algorithm/distance/AutomaticThreshold.hpp"
#include "algorithm/graph/FrameAnalysis.hpp"
#include "algorithm/learning/SpectralEmbedding.hpp"
#include "algorithm/spectral/STFT.hpp"

#include <algorithm>
#include <cmath>

namespace vesk::algorithm {

namespace {

// The random phases draw from their own stream, so that switching the phase mode never
// changes the walk.
std::uint32_t phaseSeed(std::uint32_t seed) {
  return seed ^ 0x85EBCA6Bu;
}

// The gain that brings frames of unrelated phases, overlap-added, to the level of a sound
// played on: frames windowed twice (analysis and synthesis) and divided by their summed squared
// windows lose sum(w^4) / sum(w^2)^2 of their power when their phases do not agree, as the
// recorded phases of frames far apart do not (about 3 dB with four frames overlapping).
double incoherentGain(FrameSizes sizes) {
  const STFT stft(sizes);
  const auto w = stft.window();
  double power = 0.0;
  for (Index j = 0; j < sizes.hopSize; ++j) {
    double squares = 0.0, fourths = 0.0;
    for (Index i = j; i < sizes.windowSize; i += sizes.hopSize) {
      squares += w(i) * w(i);
      fourths += w(i) * w(i) * w(i) * w(i);
    }
    power += fourths > 0.0 ? fourths / (squares * squares) : 1.0;
  }
  return std::sqrt(static_cast<double>(sizes.hopSize) / power);
}

} // namespace

MeshMote::MeshMote() : MeshMote(RandomDraws::randomDeviceSeed()) {}

MeshMote::MeshMote(std::uint32_t seed)
    : mDraws(seed), mClustering(seed), mPhases(phaseSeed(seed)) {}

Index MeshMote::minimumFrames(Index nClusters) {
  if (nClusters == 1) return 1;
  return SpectralEmbedding::minimumNodes(nClusters > 0 ? nClusters
                                                       : SpectralClustering::kMaxAutoDimensions);
}

double MeshMote::analysisBytes(Index numSamples, FrameSizes sizes) {
  const double frames = static_cast<double>(sizes.numFrames(numSamples));
  // Beside the analysis: four per-frame lists.
  return FrameAnalysis::bytes(numSamples, sizes) + frames * 4 * sizeof(std::int64_t);
}

void MeshMote::init(VeskTensorView<const double, 1> source, std::int64_t sampleRate,
                    FrameSizes sizes, Index numBands, DistanceFuncs::Distance distance,
                    double threshold, Index nClusters, const SpectralClustering::Check& check) {
  init(FrameAnalysis::of({source, sampleRate, sizes, numBands, distance}), threshold, nClusters,
       check);
}

void MeshMote::init(FrameAnalysis analysis, double threshold, Index nClusters,
                    const SpectralClustering::Check& check, const AnalysisProgress& progress) {
  mThreshold = threshold;
  const FrameSizes sizes = analysis.sizes;
  keep(std::move(analysis));
  const Index frames = numFrames();

  // Onsets: peaks of the distance between consecutive frames.
  Eigen::ArrayXd novelty(std::max<Index>(frames - 1, 0));
  for (Index i = 0; i + 1 < frames; ++i)
    novelty(i) = distanceMatrix()(i, i + 1);
  mOnset = mOnsets.onsetFrames(novelty, frames, kOnsetRadius);

  mLabels = VeskTensor<std::int64_t, 1>(frames);
  mLabels.fill(0);
  if (nClusters != 1)
    mLabels = mClustering.cluster(distanceMatrix(), nClusters, check, 0, progress);

  mGroup.assign(static_cast<std::size_t>(frames), 0);
  for (Index f = 0; f < frames; ++f)
    mGroup[static_cast<std::size_t>(f)] =
        mOnset[static_cast<std::size_t>(f)] ? kNoGroup : mLabels(f);

  mPhases.init(sizes.fftSize);
  mFrameMagnitudes = RealMatrix(1, sizes.bins());
  mGenerated = ComplexMatrix(1, sizes.bins());
  mRecordedPhaseGain = incoherentGain(sizes);
  mPreviousCentre = -1;
  mPhaseFrame = -1;
  mPhaseShift = 0;
  mShift = 0;

  mCall = 0;
  mBarred.reset(std::min(frames * frames, kBarredPairsPerFrame * frames + kBarredPairsMinimum));
  mMark = 0;
  mBarredMark.assign(static_cast<std::size_t>(frames), 0);
  mCandidates.assign(static_cast<std::size_t>(frames), Candidate{0.0, 0});
  markInitialized();
}

void MeshMote::processFrame(VeskTensorView<std::complex<double>, 1> frameOut, double start,
                            double threshold, Index forgetfulness, double randomness, Index phase,
                            VeskTensorView<double, 1> record, double maxLevel) {
  playFrame(asRow(frameOut), {start, threshold, forgetfulness, randomness, phase, maxLevel},
            record);
}

void MeshMote::playFrame(ComplexMatrixView out, const Controls& controls,
                         VeskTensorView<double, 1> record) {
  const auto& [start, threshold, forgetfulness, randomness, phase, maxLevel, floor, align,
               noRepeat] = controls;
  const Index frames = numFrames();
  ++mCall;
  // The graph is derived from the distances and this value: a new threshold takes effect
  // without touching the walk.
  mThreshold = threshold;

  const Index s = frameAtPosition(start, frames - 1);

  if (s == mLastStartFrame) {
    const Index from = mCurrentFrame;
    mCurrentFrame = static_cast<std::int32_t>(selectRand(randomness, maxLevel, floor, noRepeat));
    // Barring a move for the sound's length rules out any cycle through it that is shorter.
    mBarred.bar(from, mCurrentFrame, noRepeat ? std::max(forgetfulness, frames) : forgetfulness,
                mCall);
    const Index hop = hopSize();
    const Index next = (from + 1) % frames;
    if (!align)
      mShift = 0;
    else if (mCurrentFrame != next)
      mShift = bestShift(next * hop + mShift, mCurrentFrame * hop);
  } else {
    mLastStartFrame = s;
    // The first frame from s on that has a neighbour (and lies above the floor); after one
    // full turn without any (a threshold of 0, or every frame in an onset region) the walk
    // starts at s itself.
    Index f = s;
    for (Index tried = 0; tried < frames && !(hasNeighbour(f) && aboveFloor(f, floor)); ++tried)
      f = (f + 1) % frames;
    mCurrentFrame = static_cast<std::int32_t>(f);
    mShift = 0;
  }

  Index sounding = mCurrentFrame;
  Index soundingShift = mShift;
  const Index centre = mCurrentFrame * hopSize() + mShift;
  if (phase > 0) {
    // The magnitudes are made one frame at a time: RTPGHI reads only the frame it is given.
    const bool mix = playedChannels() > 1;
    if (!mix) {
      FrameAnalysis::magnitudesOf(spectrumAt(centre), mFrameMagnitudes.view());
    } else {
      const auto spectra = spectrumAt(centre);
      for (Index k = 0; k < spectra.cols(); ++k) {
        std::complex<double> sum = 0.0;
        for (Index c = 0; c < spectra.rows(); ++c)
          sum += spectra(c, k);
        mFrameMagnitudes(0, k) = std::abs(sum) / static_cast<double>(spectra.rows());
      }
    }
    const ComplexVectorView generated = mix ? mGenerated.row(0) : out.row(0);
    // The first frame RTPGHI gives out is silence: the walk's first frame is given to it twice,
    // so that a new engine taking over from another sounds at once.
    for (int call = mPhaseFrame >= 0 ? 1 : 0; call < 2; ++call)
      mPhases.processFrame(mFrameMagnitudes.row(0), generated, windowSize(), fftSize(), hopSize(),
                           kPhaseTolerance);
    if (mPhaseFrame >= 0) {
      sounding = mPhaseFrame;
      soundingShift = mPhaseShift;
    }
    mPhaseFrame = mCurrentFrame;
    mPhaseShift = mShift;
    if (mix) turnChannels(sounding * hopSize() + soundingShift, out);
  } else {
    // A move away from the frame before loses the level of unrelated phases: made up for, so
    // that the recorded phases sound as loud as the generated ones, which agree. An aligned
    // move agrees with the frame before, as playing on does.
    const bool agrees = align || mPreviousCentre < 0 || centre == mPreviousCentre + hopSize();
    const double gain = agrees ? 1.0 : mRecordedPhaseGain;
    copySpectra(spectrumAt(centre), out, gain);
  }
  mPreviousCentre = centre;
  record(0) =
      static_cast<double>(sounding * hopSize() + soundingShift) / static_cast<double>(hopSize());
  record(1) = static_cast<double>(mLabels(sounding));
}

void MeshMote::turnChannels(Index centre, ComplexMatrixView out) {
  const auto spectra = spectrumAt(centre);
  const Index rows = std::min(spectra.rows(), out.rows());
  const Index bins = std::min(spectra.cols(), out.cols());
  for (Index k = 0; k < bins; ++k) {
    std::complex<double> mix = 0.0;
    for (Index c = 0; c < spectra.rows(); ++c)
      mix += spectra(c, k);
    const std::complex<double> g = mGenerated(0, k);
    const double a = std::abs(mix), b = std::abs(g);
    // Where the mix cancels, its phase says nothing: the generated one alone turns.
    const std::complex<double> turn =
        b > 0.0 ? (a > RTPGHI::kEpsilon ? g * std::conj(mix) / (a * b) : g / b) : 1.0;
    for (Index c = 0; c < rows; ++c)
      out(c, k) = turn * spectra(c, k);
  }
}

Index MeshMote::selectRand(double randomness, double maxLevel, double floor, bool noRepeat) {
  const Index a = mCurrentFrame;
  if (!hasNeighbour(a)) return handOver(a, floor, noRepeat);

  // Targets still barred from a, dropping lapsed moves on the way.
  ++mMark;
  mBarred.forEachBarredFrom(a, mCall,
                            [&](Index to) { mBarredMark[static_cast<std::size_t>(to)] = mMark; });

  const std::int64_t group = mGroup[static_cast<std::size_t>(a)];
  const auto distances = distanceMatrix().col(a); // the matrix is symmetric; columns are contiguous
  Index m = 0;
  for (Index g = 0; g < numFrames(); ++g) {
    if (g == a || mGroup[static_cast<std::size_t>(g)] != group || !(distances(g) < mThreshold) ||
        mBarredMark[static_cast<std::size_t>(g)] == mMark || !levelAllowed(a, g, maxLevel) ||
        !aboveFloor(g, floor))
      continue;
    mCandidates[static_cast<std::size_t>(m++)] = {distances(g), static_cast<std::int32_t>(g)};
  }

  Index index = 0;
  if (randomness != 0.0) { // a NaN draws too
    // Randomness outside [0, 1] (or NaN) is held to the candidates there are.
    const double scaled = static_cast<double>(m) * randomness;
    const Index c = scaled >= 0.0 ? std::min<Index>(std::lrint(std::min(scaled, 1e18)), m) : 0;
    const double u = mDraws.drawUniform();
    index = static_cast<Index>(u * static_cast<double>(c));
  }
  // Left with no candidate (a frame close only to itself, such as an attack, or all barred):
  // going back to frame 0 could return to the very frame the walk is on, for ever.
  if (m == 0) return handOver(a, floor, noRepeat);

  // Only the candidate at the drawn rank is needed, not the whole order.
  const auto first = mCandidates.begin();
  std::nth_element(first, first + index, first + m,
                   [](const Candidate& x, const Candidate& y) { return x.distance < y.distance; });
  return mCandidates[static_cast<std::size_t>(index)].frame;
}

double MeshMote::automaticThreshold() const {
  return algorithm::automaticThreshold(distanceMatrix(), 1, 0, numFrames());
}

Index MeshMote::handOver(Index a, double floor, bool noRepeat) {
  // Forgetting would let the walk take the same moves again at once, and so repeat a cycle.
  if (!noRepeat) mBarred.forgetFrom(a);
  const Index frames = numFrames();
  auto firstFrom = [&](auto&& accept) -> Index {
    for (Index step = 1; step < frames; ++step) {
      const Index g = (a + step) % frames;
      if (accept(g)) return g;
    }
    return -1;
  };
  Index g = firstFrom(
      [&](Index g) { return (noRepeat || mLabels(g) == mLabels(a)) && aboveFloor(g, floor); });
  // A cluster wholly below the floor is left for the next frame above it.
  if (g < 0 && floorOn(floor)) g = firstFrom([&](Index g) { return aboveFloor(g, floor); });
  return g >= 0 ? g : (a + frames - 1) % frames; // frame 0 when F is 1
}

} // namespace vesk::algorithm
