#pragma once

#include "algorithm/distance/DistanceFuncs.hpp"
#include "algorithm/distance/DistanceSummary.hpp"
#include "algorithm/distance/FrameDistances.hpp"
#include "algorithm/graph/FrameGraph.hpp"
#include "algorithm/graph/LoopCandidates.hpp"
#include "core/FrameSizes.hpp"
#include "core/VeskTensor.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <utility>
#include <vector>

namespace vesk::algorithm {

// Finds seamless loops in a sound and plays the one nearest to a requested loop.
//
// A candidate loop is a pair of frames (i, j), i < j, that sound alike (distance below the
// threshold), so that playback can return from frame j - 1 to frame i without a seam. With
// quantizing, loop lengths are multiples of the sound's period, and every such pair that
// starts at an onset is a candidate too. Only whole frames, whose windows lie within the
// sound, make loops: a half-padded frame is half silence, and a wrap through it drops out.
// The sound's own loop, from its first whole frame to its last, is a candidate whatever the
// threshold and the period. With a level rule, a loop whose wrap (from frame j - 1 to frame i)
// changes the level by more than maxLevel dB is no candidate, and with a level floor neither is
// a loop whose start frame lies below it (FrameGraph::aboveFloor). The candidates are kept one bit
// a pair of frames (LoopCandidates), so their memory is known before the distances are made.
//
// The F x F distances are needed only until the candidates are collected, and only their
// lower triangle is read (each candidate (i, j) down column i, the lag profile along the
// columns), so only it is kept; a fitted engine holds the spectrogram, the onset flags, the
// candidates and, when asked for, a summary of the distances at a resolution of at most
// kSummaryBlocks blocks per side, for looking at.
//
// Playback moves a centre sample on by a hop per frame. A loop (i, j) plays from sample i H
// up to its end sample, j H, or with alignment the sample within half a hop of it whose
// wrap best continues the signal (FrameGraph::bestShift): the loop is then cut to the sample,
// and its frames may lie off the hop grid.
class MeshCycle : public FrameGraph {
public:
  static constexpr FrameDistances::Layout kDistanceLayout = FrameDistances::Layout::kLower;
  static constexpr Index kRecordSize = 4; // loop start, loop end, period, candidate count
  static constexpr Index kSummaryBlocks = 512;

  // What a wrap must keep to for its loop to be a candidate: the level rule (maxLevel dB, 0:
  // off) and the level floor of its landing frame (dB below the loudest frame, 0: off).
  struct WrapRules {
    double maxLevel = 0.0;
    double floorDb = 0.0;
    WrapRules(double maxLevelDb = 0.0, double floorBelowLoudest = 0.0)
        : maxLevel(maxLevelDb), floorDb(floorBelowLoudest) {}
  };

  MeshCycle() = default;
  // Finding a loop draws nothing at random; the seed is taken so that every engine is made
  // the same way.
  explicit MeshCycle(std::uint32_t) {}

  // The whole analysis: analyse, then fit, then writes the status record into `status`.
  void init(VeskTensorView<const double, 1> source, std::int64_t sampleRate, FrameSizes sizes,
            Index numBands, DistanceFuncs::Distance distance, double threshold, bool quantize,
            VeskTensorView<double, 1> status, WrapRules rules = {});

  // Its steps, for a caller that checks the candidates' memory before fitting. analyse makes
  // the spectrogram, the distances, the period and the onsets, and sets the loop to the
  // whole sound.
  void analyse(FrameAnalysis analysis, const AnalysisProgress& progress = {});
  void analyse(VeskTensorView<const double, 1> source, std::int64_t sampleRate, FrameSizes sizes,
               Index numBands, DistanceFuncs::Distance distance);
  // Candidates that fit would collect (needs the distances, so before fit).
  Index countCandidates(double threshold, bool quantize, WrapRules rules = {}) const;
  // Collects the candidates (spread over `threads` threads, 0: every core available), then
  // releases the distances, keeping their summary if `summarise`. `progress` may stop it
  // before the threads start (AnalysisStopped).
  void fit(double threshold, bool quantize, WrapRules rules = {}, bool summarise = false,
           Index threads = 0, const AnalysisProgress& progress = {});
  // The automatic threshold of the loops' distances (automaticThreshold over
  // the whole frames, a frame's partners being those at least a shortest loop away: the
  // period when quantizing, else 1 frame). Needs the distances, so before fit.
  double automaticThreshold(bool quantize) const;

  Index firstLoopFrame() const { return firstWholeFrame(); }
  Index loopFramesEnd() const { return wholeFramesEnd(); }

  // What steers playback, frame by frame: the loop asked for; whether its end is aligned;
  // whether a new loop is entered at the next frame rather than when playback reaches it.
  struct Controls {
    Index startFrame = 0;
    Index endFrame = 0;
    bool align = false;
    bool immediate = false;
  };
  // Playback, once per frame: the playFrame below, then the status record into `status`.
  // Allocates nothing.
  void playFrame(ComplexMatrixView frames, const Controls& controls,
                 VeskTensorView<double, 1> status);
  // The same for one channel.
  void playFrame(ComplexVectorView frameOut, const Controls& controls,
                 VeskTensorView<double, 1> status) {
    playFrame(asRow(frameOut), controls, status);
  }
  // Asks for the loop (startFrame, endFrame), searching the nearest candidate only when the
  // request (or the alignment) changed; then copies the current frame's spectra into the rows
  // of frames (one per played channel) and moves on, back into the loop at its end (by the
  // loop's length, so that an aligned loop repeats to the sample). A frame outside the loop,
  // past it or (immediate) anywhere outside it, returns
  // to the loop's start. Allocates nothing.
  void playFrame(Index startFrame, Index endFrame, ComplexMatrixView frames, bool align = false,
                 bool immediate = false);
  // The same for one channel.
  void playFrame(Index startFrame, Index endFrame, ComplexVectorView frameOut, bool align = false,
                 bool immediate = false) {
    playFrame(startFrame, endFrame, asRow(frameOut), align, immediate);
  }
  // Sets the loop to the candidate nearest to the requested loop (unchanged when there is no
  // candidate), its end aligned when asked for.
  void findLoop(bool align = false);
  void writeStatus(VeskTensorView<double, 1> status) const;

  Index period() const { return mPeriod; }
  Index loopStart() const { return mLoopStart; }
  Index loopEnd() const { return mLoopEnd; }
  // The frame played next, the one whose centre is nearest at or before its centre sample.
  Index currentFrame() const { return mPosition / hopSize(); }
  Index currentSample() const { return mPosition; }
  // The sample the loop ends on: loopEnd() H, or the aligned end.
  Index loopEndSample() const { return mLoopEndSample; }
  Index candidateCount() const { return mCandidates.size(); }
  Index requestedStart() const { return mRequestedStart; }
  Index requestedEnd() const { return mRequestedEnd; }
  // Loop searches made by playFrame so far.
  Index loopSearches() const { return mSearches; }
  const LoopCandidates& candidates() const { return mCandidates; }
  const std::vector<std::int32_t>& onsets() const { return mOnsets; }
  const std::vector<double>& lagProfile() const { return mProfile; }
  // Empty once fitted: distanceSummary() remains (empty unless fit was asked to keep it).
  const DistanceSummary& distanceSummary() const { return mSummary; }

  // Bytes the analysis holds at its peak: the distances with the candidates beside them.
  static double analysisBytes(Index numSamples, FrameSizes sizes);
  // Bytes the candidates of `frames` frames take, however many they are. A loop may end at
  // frame F itself (the sound's own loop when every frame is whole).
  static double candidateBytes(Index frames) { return LoopCandidates::bytes(frames + 1); }

  // The mean similarity (1 - distance) of frames j apart, for every lag j < F.
  static std::vector<double> lagProfileOf(const Eigen::ArrayXXd& distances);
  static std::vector<double> lagProfileOf(const FrameDistances& distances,
                                          const AnalysisProgress& progress = {});
  // The smallest lag among the three highest peaks of profile[1 .. F/2], or 1 when the
  // profile has no peak there.
  static Index periodOf(const std::vector<double>& profile);
  // 1 at each frame i where the distance to frame i + 1 rises above its running median by
  // more than 0.1 and peaks there.
  static std::vector<std::int32_t> onsetsOf(const Eigen::ArrayXXd& distances);
  static std::vector<std::int32_t> onsetsOf(const FrameDistances& distances);

private:
  // visit(j) for every candidate (i, j) of start frame i, in order of j.
  template <typename Visit>
  void forEachCandidateFrom(Index i, double threshold, bool quantize, WrapRules rules,
                            Visit&& visit) const;

  DistanceSummary mSummary;
  std::vector<double> mProfile;
  std::vector<std::int32_t> mOnsets;
  LoopCandidates mCandidates;
  Index mPeriod = 1;
  Index mLoopStart = 0;
  Index mLoopEnd = 0;
  Index mLoopEndSample = 0;
  Index mPosition = 0;        // centre sample of the frame played next
  Index mRequestedStart = -1; // no request yet: the first one always counts as a change
  Index mRequestedEnd = -1;
  bool mAligned = false; // whether the loop found was aligned
  Index mSearches = 0;
};

static_assert(GraphEngine<MeshCycle>);

} // namespace vesk::algorithm
