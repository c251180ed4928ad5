#pragma once

#include "algorithm/distance/DistanceFuncs.hpp"
#include "algorithm/distance/FrameDistances.hpp"
#include "algorithm/graph/BarredMoves.hpp"
#include "algorithm/graph/FrameGraph.hpp"
#include "algorithm/graph/RandomDraws.hpp"
#include "core/FrameSizes.hpp"
#include "core/VeskTensor.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace vesk::algorithm {

// Replays a sound by walking the graph of its own STFT frames: runs of consecutive frames,
// then jumps to a distant frame that sounds alike.
//
// Two frames f and g are neighbours when distance(f, g) is strictly below the threshold in
// use; the adjacency is read from the distance matrix on demand, so a threshold change costs
// nothing. Barred jumps are kept as expiry stamps in a small table of live pairs instead of
// a counter per ordered pair: a per-frame call costs O(F) at most.
class MeshRoam : public FrameGraph {
public:
  // Size of the live barred-pair table per source frame (plus a fixed floor). Holding at most
  // one new pair per call, the table is exact as long as forget times stay below its capacity.
  static constexpr Index kBarredPairsPerFrame = 8;
  static constexpr Index kBarredPairsMinimum = 1024;

  MeshRoam() = default;
  // Engines are seeded from the random device, or explicitly for reproducible walks.
  explicit MeshRoam(std::uint32_t seed) : mDraws(seed) {}

  // The record of a frame: the frame played, and a 0.
  static constexpr Index kRecordSize = 2;

  // Keeps `analysis` and readies the walk.
  void init(FrameAnalysis analysis, double threshold);
  // The same, analysing the source on the calling thread.
  void init(VeskTensorView<const double, 1> source, std::int64_t sampleRate, FrameSizes sizes,
            Index numBands, DistanceFuncs::Distance distance, double threshold);

  // What steers the walk, frame by frame. maxLevel is the level rule of the jumps
  // (FrameGraph::levelAllowed), floor their level floor (FrameGraph::aboveFloor), which a
  // start change keeps to as well. align shifts each jump's target by up to half a hop to
  // the sample that best continues the signal (FrameGraph::bestShift); its run plays on from
  // there. noRepeat bars every jump for as long as the sound lasts at least, so the walk
  // cannot settle in a cycle shorter than the sound.
  struct Controls {
    double start = 0.0;
    double threshold = 0.0;
    Index minDur = 1;
    Index minDist = 1;
    Index forget = 1;
    double maxLevel = 0.0;
    double floor = 0.0;
    bool align = false;
    bool noRepeat = false;
  };

  // Picks the next source frame of the walk, copies its spectra into the rows of out (one
  // per played channel) and its index into position[0]: its centre sample over the hop,
  // fractional when aligned. Allocates nothing.
  void playFrame(ComplexMatrixView out, const Controls& controls,
                 VeskTensorView<double, 1> position);
  // The same for one channel.
  void playFrame(ComplexVectorView frameOut, const Controls& controls,
                 VeskTensorView<double, 1> position) {
    playFrame(asRow(frameOut), controls, position);
  }
  // The same for one channel, the controls one by one.
  void processFrame(VeskTensorView<std::complex<double>, 1> frameOut, double start,
                    double threshold, Index minDur, Index minDist, Index forget,
                    VeskTensorView<double, 1> position, double maxLevel = 0.0);

  // The automatic threshold of this walk's distances (automaticThreshold, a
  // frame's partners being the frames more than minDist away). Needs an initialised engine.
  double automaticThreshold(Index minDist) const;

  Index currentFrame() const { return mCurrentFrame; }
  // Frames closer to f than the threshold in use (f among them while the threshold is above 0).
  bool isNeighbour(Index f, Index g) const { return distanceMatrix()(f, g) < mThreshold; }
  Index neighbourCount(Index f) const;

  // Bytes an analysis of `numSamples` samples needs at its peak.
  static double analysisBytes(Index numSamples, FrameSizes sizes);

private:
  // A neighbour g of f that the level rule and the floor in use let f jump to.
  bool isTarget(Index f, Index g, double distance) const {
    return distance < mThreshold && levelAllowed(f, g, mMaxLevel) && aboveFloor(g, mFloor);
  }
  // Targets of f among rows [begin, end), barred or not.
  Index countTargets(Index f, Index begin, Index end) const;
  Index nthCandidate(Index f, Index n, Index leftEnd, Index rightBegin, Index barred) const;
  Index jump(Index f, Index minDist, Index forget, bool align);

  RandomDraws mDraws;
  Index mBins = 0;
  std::int32_t mCurrentFrame = 0;
  Index mLastStartFrame = -1;
  double mThreshold = 0.0;
  double mMaxLevel = 0.0;
  double mFloor = 0.0;
  Index mRunCounter = 0;
  Index mShift = 0; // samples the frames of the current run lie off the hop grid

  // Storage below is sized by init and never grows, so the walk allocates nothing.
  std::int64_t mCall = 0; // number of processFrame calls so far
  BarredMoves mBarred;
  std::vector<Index> mBarredTargets; // targets barred from the frame of one jump attempt
};

static_assert(GraphEngine<MeshRoam>);

} // namespace vesk::algorithm
