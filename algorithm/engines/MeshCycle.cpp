#include "algorithm/engines/MeshCycle.hpp"

#include "algorithm/distance/AutomaticThreshold.hpp"
#include "algorithm/graph/FrameAnalysis.hpp"
#include "algorithm/parallel/ParallelFor.hpp"
#include "algorithm/spectral/MedianFilter.hpp"
#include "algorithm/spectral/PeakDetection.hpp"

#include <algorithm>
#include <utility>

namespace vesk::algorithm {

double MeshCycle::analysisBytes(Index numSamples, FrameSizes sizes) {
  return FrameAnalysis::bytes(numSamples, sizes, kDistanceLayout) +
         candidateBytes(sizes.numFrames(numSamples));
}

void MeshCycle::init(VeskTensorView<const double, 1> source, std::int64_t sampleRate,
                     FrameSizes sizes, Index numBands, DistanceFuncs::Distance distance,
                     double threshold, bool quantize, VeskTensorView<double, 1> status,
                     WrapRules rules) {
  analyse(source, sampleRate, sizes, numBands, distance);
  fit(threshold, quantize, rules);
  writeStatus(status);
}

void MeshCycle::analyse(VeskTensorView<const double, 1> source, std::int64_t sampleRate,
                        FrameSizes sizes, Index numBands, DistanceFuncs::Distance distance) {
  analyse(FrameAnalysis::of({source, sampleRate, sizes, numBands, distance, kDistanceLayout}));
}

void MeshCycle::analyse(FrameAnalysis analysis, const AnalysisProgress& progress) {
  keep(std::move(analysis));
  mProfile = lagProfileOf(distanceMatrix(), progress);
  mPeriod = periodOf(mProfile);
  mOnsets = onsetsOf(distanceMatrix());
  mCandidates = LoopCandidates();
  mLoopStart = firstWholeFrame();
  mLoopEnd = wholeFramesEnd();
  mLoopEndSample = mLoopEnd * hopSize();
  // Playback starts on the first whole frame: a half-padded one is half silence, which a new
  // engine taking over from another would let be heard as a drop-out.
  mPosition = firstWholeFrame() * hopSize();
}

double MeshCycle::automaticThreshold(bool quantize) const {
  return algorithm::automaticThreshold(distanceMatrix(), quantize ? mPeriod : 1, firstWholeFrame(),
                                       wholeFramesEnd());
}

namespace {

template <typename Distances>
std::vector<double> lagProfileFrom(const Distances& distances, const AnalysisProgress& progress) {
  const Index frames = distances.rows();
  std::vector<double> profile(static_cast<std::size_t>(frames), 0.0);
  // Pairs (j, i), j >= i, read down column i from the diagonal: the lower triangle, which is
  // contiguous in either layout. Each lag's sum takes its pairs in order of i.
  for (Index i = 0; i < frames; ++i) {
    progress.stopIfAsked();
    for (Index j = i; j < frames; ++j)
      profile[static_cast<std::size_t>(j - i)] += 1.0 - distances(j, i);
  }
  for (Index j = 0; j < frames; ++j)
    profile[static_cast<std::size_t>(j)] /= static_cast<double>(frames - j);
  return profile;
}

} // namespace

Index MeshCycle::periodOf(const std::vector<double>& profile) {
  const auto count = static_cast<Index>(profile.size()) / 2;
  if (count < 1) return 1;
  const auto peaks = PeakDetection().process(
      VeskTensorView<const double, 1>(profile.data(), 1, {count}), 3, 0.0, false, true);
  // Without a peak every length is a multiple of the period, so quantizing keeps all of them.
  Index period = 0;
  for (const auto& peak : peaks) {
    const Index lag = static_cast<Index>(peak.first) + 1;
    period = period == 0 ? lag : std::min(period, lag);
  }
  return std::max<Index>(period, 1);
}

namespace {

template <typename Distances>
std::vector<std::int32_t> onsetsFrom(const Distances& distances) {
  const Index frames = distances.rows();
  std::vector<std::int32_t> onsets(static_cast<std::size_t>(frames), 0);
  if (frames < 2) return onsets;
  std::vector<double> novelty(static_cast<std::size_t>(frames - 1));
  MedianFilter median;
  median.init(5);
  for (Index i = 0; i + 1 < frames; ++i) {
    const double d = distances(i + 1, i);
    novelty[static_cast<std::size_t>(i)] = d - median.processSample(d);
  }
  const auto peaks = PeakDetection().process(
      VeskTensorView<const double, 1>(novelty.data(), 0, {frames - 1}), 0, 0.1, false, false);
  for (const auto& peak : peaks)
    onsets[static_cast<std::size_t>(peak.first)] = 1;
  return onsets;
}

} // namespace

std::vector<double> MeshCycle::lagProfileOf(const Eigen::ArrayXXd& distances) {
  return lagProfileFrom(distances, {});
}
std::vector<double> MeshCycle::lagProfileOf(const FrameDistances& distances,
                                            const AnalysisProgress& progress) {
  return lagProfileFrom(distances, progress);
}
std::vector<std::int32_t> MeshCycle::onsetsOf(const Eigen::ArrayXXd& distances) {
  return onsetsFrom(distances);
}
std::vector<std::int32_t> MeshCycle::onsetsOf(const FrameDistances& distances) {
  return onsetsFrom(distances);
}

template <typename Visit>
void MeshCycle::forEachCandidateFrom(Index i, double threshold, bool quantize, WrapRules rules,
                                     Visit&& visit) const {
  if (i < firstWholeFrame() || i >= wholeFramesEnd() || !aboveFloor(i, rules.floorDb)) return;
  const Index step = quantize ? mPeriod : 1;
  // Loop (i, j) plays frames i .. j - 1 and wraps from j - 1 to i.
  auto wrapAllowed = [&](Index j) { return levelAllowed(j - 1, i, rules.maxLevel); };
  // Distances from frame i, read down its column (the matrix is symmetric).
  const auto fromI = distanceMatrix().col(i);
  const bool onset = quantize && mOnsets[static_cast<std::size_t>(i)];
  for (Index j = i + step; j < wholeFramesEnd(); j += step)
    if ((onset || fromI(j) < threshold) && wrapAllowed(j)) visit(j);
  // The sound's own loop, last of its start frame's.
  if (i == firstWholeFrame() && wrapAllowed(wholeFramesEnd())) visit(wholeFramesEnd());
}

Index MeshCycle::countCandidates(double threshold, bool quantize, WrapRules rules) const {
  Index count = 0;
  for (Index i = firstWholeFrame(); i < wholeFramesEnd(); ++i)
    forEachCandidateFrom(i, threshold, quantize, rules, [&](Index) { ++count; });
  return count;
}

void MeshCycle::fit(double threshold, bool quantize, WrapRules rules, bool summarise, Index threads,
                    const AnalysisProgress& progress) {
  // Loops end at frame F at the latest, so the candidates have a row and a column more.
  const Index rows = numFrames() + 1;
  LoopCandidates candidates(rows);
  // A stop is taken before the threads start: none may throw while the others run.
  progress.stopIfAsked();
  // Rows of early start frames are the longest: claimed first.
  parallelFor(rows, threads > 0 ? threads : availableCores(), [&](Index i) {
    forEachCandidateFrom(i, threshold, quantize, rules, [&](Index j) { candidates.add(i, j); });
    candidates.finishRow(i);
  });
  candidates.finish();
  mSummary = summarise ? DistanceSummary::of(distanceMatrix(), kSummaryBlocks) : DistanceSummary();
  releaseDistances();
  mCandidates = std::move(candidates);
  markInitialized();
}

void MeshCycle::findLoop(bool align) {
  LoopCandidates::Loop loop;
  if (!mCandidates.nearest(static_cast<double>(mRequestedStart), static_cast<double>(mRequestedEnd),
                           loop))
    return;
  const Index hop = hopSize();
  const Index endSample = loop.end * hop;
  Index shift = 0;
  if (align) {
    // The frame that would follow the loop's last, centred on its end, against the loop's
    // first shifted: the end moves back by the shift. The loop keeps a sample at least, and
    // its frames stay within the whole ones.
    const Index lowest = endSample - wholeFramesEnd() * hop;
    const Index highest = (loop.end - loop.start) * hop - 1;
    shift = bestShift(endSample, loop.start * hop, lowest, highest);
  }
  mLoopStart = loop.start;
  mLoopEnd = loop.end;
  mLoopEndSample = endSample - shift;
}

void MeshCycle::playFrame(Index startFrame, Index endFrame, ComplexMatrixView frames, bool align,
                          bool immediate) {
  const Index hop = hopSize();
  // Turning the alignment on or off cuts the loop again.
  if (startFrame != mRequestedStart || endFrame != mRequestedEnd || align != mAligned) {
    mRequestedStart = startFrame;
    mRequestedEnd = endFrame;
    mAligned = align;
    ++mSearches;
    findLoop(align);
    const Index loopStart = mLoopStart * hop;
    if (immediate && (mPosition < loopStart || mPosition >= mLoopEndSample)) {
      // Into the loop now, aligned as a wrap is, and no earlier than the first whole frame.
      const Index shift =
          align ? bestShift(mPosition, loopStart, (firstWholeFrame() - mLoopStart) * hop,
                            mLoopEndSample - loopStart - 1)
                : 0;
      mPosition = loopStart + shift;
    }
  }
  copySpectra(spectrumAt(mPosition), frames);
  // Play on to the loop's end, then cycle. A frame past the end returns to the loop's start
  // at once, as does the end of the sound.
  const Index loopStart = mLoopStart * hop;
  const Index next = mPosition + hop;
  if (next >= mLoopEndSample || next >= numFrames() * hop) {
    const bool inLoop = mPosition >= loopStart && mPosition < mLoopEndSample;
    mPosition = inLoop ? loopStart + (next - loopStart) % (mLoopEndSample - loopStart) : loopStart;
  } else {
    mPosition = next;
  }
}

void MeshCycle::playFrame(ComplexMatrixView frames, const Controls& controls,
                          VeskTensorView<double, 1> status) {
  playFrame(controls.startFrame, controls.endFrame, frames, controls.align, controls.immediate);
  writeStatus(status);
}

void MeshCycle::writeStatus(VeskTensorView<double, 1> status) const {
  status(0) = static_cast<double>(mLoopStart);
  // The end sample in frames: fractional when aligned.
  status(1) = static_cast<double>(mLoopEndSample) / static_cast<double>(hopSize());
  status(2) = static_cast<double>(mPeriod);
  status(3) = static_cast<double>(candidateCount());
}

} // namespace vesk::algorithm
