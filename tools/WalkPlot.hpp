#pragma once

// --plot for any client: collects the frame records of a render as a listener (passing them
// on to another listener, such as --record's), then asks the object's RenderTraits what to
// draw (AnalysisPicture, its WalkDrawing, and walkStep for what each record says was played)
// and writes the picture (Plot).

#include "client/Result.hpp"
#include "client/VeskClient.hpp"
#include "client/WalkPicture.hpp"
#include "tools/Plot.hpp"
#include "tools/RenderTraits.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vesk::tools {

// The tools drive the clients and objects, in their terms.
using namespace client;
using namespace objects;

template <typename Client>
class WalkPlot : public FrameRecordListener {
  using Engine = typename Client::Engine;
  using Traits = RenderTraits<Client>;
  static constexpr Index kRecordSize = Client::kRecordSize;

public:
  // `frames`: synthesised frames to expect, so that recording them allocates nothing more.
  WalkPlot(std::string path, FrameRecordListener* next, Index frames)
      : mPath(std::move(path)), mNext(next) {
    mTimes.reserve(static_cast<std::size_t>(frames));
    mRecords.reserve(static_cast<std::size_t>(frames * kRecordSize));
  }

  // Frames starting at or after this output time are not part of the render.
  void setEnd(Index endTime) { mEnd = endTime; }

  void frameRecord(Index outputTime, VeskTensorView<const double, 1> record) override {
    if (mNext) mNext->frameRecord(outputTime, record);
    if (mEnd >= 0 && outputTime >= mEnd) return;
    mTimes.push_back(outputTime);
    for (Index i = 0; i < kRecordSize; ++i)
      mRecords.push_back(i < record.size() ? record(i) : 0.0);
  }

  // Draws, not yet in place, the render of `engine` (the one played) under `params`, of `source` by
  // `object`.
  template <typename Params>
  void write(const Engine& engine, const Params& params, const std::string& object,
             const std::string& source, double sampleRate, Index renderLength) {
    PlotScene scene;
    scene.title = makeMessage(object, " on ", std::filesystem::path(source).filename().string(),
                              ": ", engine.numFrames(), " frames, ",
                              static_cast<double>(renderLength) / sampleRate, " s played");
    scene.drawing = Traits::kWalkDrawing;
    scene.sampleRate = sampleRate;
    scene.hopSize = engine.hopSize();
    scene.numFrames = engine.numFrames();
    scene.renderLength = renderLength;
    scene.picture.maxBlocks = PlotLayout::kMatrix;
    Traits::describePicture(engine, params, scene.picture);
    scene.frameLevels = engine.levelsBelowLoudest();
    scene.stepTimes = mTimes;
    WalkStep previous;
    for (std::size_t k = 0; k < mTimes.size(); ++k) {
      const VeskTensorView<const double, 1> record(mRecords.data() + k * kRecordSize, 0,
                                                   {kRecordSize});
      const VeskTensorView<const double, 1> before(k ? mRecords.data() + (k - 1) * kRecordSize
                                                     : mRecords.data(),
                                                   0, {k ? kRecordSize : Index{0}});
      if constexpr (requires { Traits::walkStep(engine, previous.frame, before, record); })
        previous = Traits::walkStep(engine, previous.frame, before, record);
      else
        previous = {static_cast<Index>(record(0)), -1};
      scene.steps.push_back(previous);
    }
    mFile = drawPlot(mPath, scene);
  }

  void finish() { mFile->finish(); }
  void commit() { mFile->commit(); }

private:
  std::string mPath;
  FrameRecordListener* mNext;
  Index mEnd = -1;
  std::vector<Index> mTimes;
  std::vector<double> mRecords;
  std::unique_ptr<PendingFile> mFile;
};

} // namespace vesk::tools
