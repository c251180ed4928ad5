#include "algorithm/engines/MeshRoam.hpp"

#include "algorithm/distance/AutomaticThreshold.hpp"
#include "algorithm/graph/FrameAnalysis.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace vesk::algorithm {

double MeshRoam::analysisBytes(Index numSamples, FrameSizes sizes) {
  return FrameAnalysis::bytes(numSamples, sizes);
}

void MeshRoam::init(FrameAnalysis analysis, double threshold) {
  mBins = analysis.sizes.bins();
  mThreshold = threshold;
  keep(std::move(analysis));

  mCall = 0;
  mBarred.reset(kBarredPairsPerFrame * numFrames() + kBarredPairsMinimum);
  mBarredTargets.assign(static_cast<std::size_t>(mBarred.capacity()), 0);
  markInitialized();
}

void MeshRoam::init(VeskTensorView<const double, 1> source, std::int64_t sampleRate,
                    FrameSizes sizes, Index numBands, DistanceFuncs::Distance distance,
                    double threshold) {
  init(FrameAnalysis::of({source, sampleRate, sizes, numBands, distance}), threshold);
}

Index MeshRoam::neighbourCount(Index f) const {
  // The distance matrix is symmetric, so column f holds the distances from f; columns are
  // contiguous in memory.
  return distanceMatrix().countBelow(f, 0, numFrames(), mThreshold);
}

void MeshRoam::processFrame(VeskTensorView<std::complex<double>, 1> frameOut, double start,
                            double threshold, Index minDur, Index minDist, Index forget,
                            VeskTensorView<double, 1> position, double maxLevel) {
  playFrame(asRow(frameOut), {start, threshold, minDur, minDist, forget, maxLevel}, position);
}

void MeshRoam::playFrame(ComplexMatrixView out, const Controls& controls,
                         VeskTensorView<double, 1> position) {
  const auto& [start, threshold, minDur, minDist, forget, maxLevel, floor, align, noRepeat] =
      controls;
  const Index frames = numFrames();
  ++mCall;
  mMaxLevel = maxLevel;
  mFloor = floor;
  // Adjacency is derived from the distances and this value, so a new threshold takes effect
  // without touching the walk.
  mThreshold = threshold;

  // A walk starts on a whole frame: a half-padded one is half silence, which a new engine
  // taking over from another would let be heard as a drop-out.
  const Index s =
      std::clamp(frameAtPosition(start, frames - 1), firstWholeFrame(), wholeFramesEnd() - 1);

  if (s != mLastStartFrame) {
    mLastStartFrame = s;
    // With a threshold above 0, s is its own neighbour (its distance to itself is 0), so the
    // walk lands on s. With a threshold of 0 or below no frame has a neighbour at all, and
    // the walk stays at s instead of searching for one.
    // With a floor, the first frame from s on above it.
    Index f = s;
    for (Index tried = 0; tried < frames && !aboveFloor(f, floor); ++tried)
      f = (f + 1) % frames;
    mCurrentFrame = static_cast<std::int32_t>(aboveFloor(f, floor) ? f : s);
    mRunCounter = 0;
    mShift = 0;
  } else if (mRunCounter < minDur) {
    mCurrentFrame = static_cast<std::int32_t>((mCurrentFrame + 1) % frames);
    ++mRunCounter;
  } else {
    // Barring a jump for the sound's length rules out any cycle through it that is shorter.
    const Index barFor = noRepeat ? std::max(forget, frames) : forget;
    mCurrentFrame = static_cast<std::int32_t>(jump(mCurrentFrame, minDist, barFor, align));
  }

  const Index centre = mCurrentFrame * hopSize() + mShift;
  copySpectra(spectrumAt(centre), out);
  position(0) = static_cast<double>(centre) / static_cast<double>(hopSize());
}

double MeshRoam::automaticThreshold(Index minDist) const {
  return algorithm::automaticThreshold(distanceMatrix(), std::max<Index>(minDist, 0) + 1, 0,
                                       numFrames());
}

Index MeshRoam::countTargets(Index f, Index begin, Index end) const {
  if (end <= begin) return 0;
  if (!levelRuleOn(mMaxLevel) && !floorOn(mFloor))
    return distanceMatrix().countBelow(f, begin, end, mThreshold);
  const auto distances = distanceMatrix().col(f);
  Index count = 0;
  for (Index g = begin; g < end; ++g)
    count += isTarget(f, g, distances(g));
  return count;
}

Index MeshRoam::nthCandidate(Index f, Index n, Index leftEnd, Index rightBegin,
                             Index barred) const {
  // Candidates are the targets of f in the two ranges, in increasing order, less the sorted
  // barred ones. Whole chunks are skipped by counting; one chunk is scanned.
  constexpr Index kChunk = 256;
  auto distances = distanceMatrix().col(f);
  Index b = 0; // first barred target not yet passed
  for (auto [begin, end] : {std::pair<Index, Index>{0, leftEnd}, {rightBegin, numFrames()}}) {
    for (Index c = begin; c < end; c += kChunk) {
      const Index stop = std::min(c + kChunk, end);
      Index barredHere = 0;
      while (b + barredHere < barred &&
             mBarredTargets[static_cast<std::size_t>(b + barredHere)] < stop)
        ++barredHere;
      const Index count = countTargets(f, c, stop) - barredHere;
      if (n >= count) {
        n -= count;
        b += barredHere;
        continue;
      }
      for (Index g = c; g < stop; ++g) {
        if (!isTarget(f, g, distances(g))) continue;
        if (b < barred && mBarredTargets[static_cast<std::size_t>(b)] == g) {
          ++b;
          continue;
        }
        if (n-- == 0) return g;
      }
    }
  }
  return 0; // not reached: n < the number of candidates
}

Index MeshRoam::jump(Index f, Index minDist, Index forget, bool align) {
  const Index frames = numFrames();
  Index next;
  if (neighbourCount(f) < 1) {
    // No neighbour to jump to: play on and try again on the next call.
    next = (f + 1) % frames;
  } else {
    auto distances = distanceMatrix().col(f);
    // Targets lie more than minDist frames away: [0, leftEnd) and [rightBegin, frames).
    Index leftEnd = frames, rightBegin = frames;
    if (minDist >= 0) {
      leftEnd = std::max<Index>(f - std::min(minDist, frames), 0);
      rightBegin = std::min(f + std::min(minDist, frames) + 1, frames);
    }
    auto inRange = [&](Index g) { return g < leftEnd || g >= rightBegin; };

    // Targets in range still barred from f, dropping lapsed entries on the way.
    Index barred = 0;
    mBarred.forEachBarredFrom(f, mCall, [&](Index to) {
      if (inRange(to) && isTarget(f, to, distances(to)))
        mBarredTargets[static_cast<std::size_t>(barred++)] = to;
    });
    std::sort(mBarredTargets.begin(), mBarredTargets.begin() + barred);

    const Index m = countTargets(f, 0, leftEnd) + countTargets(f, rightBegin, frames) - barred;
    // The draw is taken even when there is no candidate, so the random sequence does not
    // depend on the graph.
    const double u = mDraws.drawUniform();
    if (m > 0) {
      next = nthCandidate(f, static_cast<Index>(u * static_cast<double>(m)), leftEnd, rightBegin,
                          barred);
      mRunCounter = 0;
      if (next == f) next = (f + 1) % frames;
      // The target shifted to where it best continues the frame that would have followed f.
      if (align) mShift = bestShift((f + 1) % frames * hopSize() + mShift, next * hopSize());
    } else {
      // Neighbours, but none far enough away, within the level rule or free (frames of a
      // unique attack are close only to each other): play on and try again on the next call. Going
      // back to the start instead would replay the same frames and meet the same dead end forever.
      next = (f + 1) % frames;
    }
  }
  mBarred.bar(f, next, forget, mCall);
  return next;
}

} // namespace vesk::algorithm
