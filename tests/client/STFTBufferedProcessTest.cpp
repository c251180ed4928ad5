/*
 * Streams spectra through STFTBufferedProcess and checks when frames fall due and what comes out.
 * Most tests analyse noise with STFT, hand the rows back from the processOutput callback and
 * expect the same signal, delayed by half a window. Since the process keeps its ring and frame
 * position between calls, the tests change block size, hop or window midway and check what
 * survives. The rest cover odd output views, broken spectra, unusable sizes, progress and
 * cancelling, allocation, and settings read from a real ParameterSet.
 */
#include "client/STFTBufferedProcess.hpp"
#include "algorithm/spectral/STFT.hpp"
#include "client/ParameterSet.hpp"
#include "support/AllocationCounter.hpp"

#include "support/Signals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <map>
#include <random>
#include <vector>

using namespace vesk;
using namespace vesk::client;
using vesk::algorithm::STFT;

namespace {

// Stands in for the FFT settings of a parameter set: the same derived accessors.
struct Settings {
  // The -1 leaves the FFT size automatic, so it follows the window unless a test sets it.
  Index window = 2048, hop = 512, fft = -1;
  Index winSize() const { return window; }
  Index hopSize() const { return hop >= 1 ? hop : window >> 1; }
  // Doubles from 1 until the window fits: 1000 gives 1024, and 2048 stays 2048. An explicit size,
  // 0 included, is returned without a check.
  Index fftSize() const {
    if (fft >= 0) return fft;
    Index p = 1;
    while (p < window)
      p <<= 1;
    return p;
  }
};

// Offers the one thing the process needs from a parameter set, get<I>(). The process is
// instantiated with index 0 below, and any other index fails to compile.
struct Params {
  Settings fftSettings;
  template <std::size_t I>
  const Settings& get() const {
    static_assert(I == 0);
    return fftSettings;
  }
};

using Process = STFTBufferedProcess<Params, 0>;

using test::noise;

// A run of equal blocks under one window and hop. Consecutive segments feed the same process, so a
// boundary between them is a change in mid-stream.
struct Segment {
  Index blocks, blockSize, window, hop;
};

// Streams spectra analysed from x, frame after frame, and collects the output. Frame k of the
// stream is pushed at output sample P_k (P_0 = 0, P_{k+1} = P_k + hop in force) and carries
// the spectrum of x over [P_k - delay, P_k - delay + W), so the output should be x delayed by
// `delay`. The analysis hop must divide every such frame centre.
struct Streamer {
  Streamer(const RealVector& signal, Index outputDelay, Index hop)
      : x(signal), delay(outputDelay), analysisHop(hop) {}

  // Held by reference, so the signal has to outlive the Streamer.
  const RealVector& x;
  Index delay;
  Index analysisHop;
  Index maxFFTSize = 4096;
  std::map<Index, ComplexMatrix> spectrograms; // by window size
  std::vector<Index> ringClears;               // output samples where the block size changed
  // Set inside the callback and checked by the test after the run. A frame centre between two
  // analysis rows would otherwise be served the wrong row and look like a fault in the
  // resynthesis.
  bool misaligned = false;

  // Analyses the whole signal once per window size and keeps the result. The returned reference
  // stays good when other windows are added later, because a map does not move its elements.
  const ComplexMatrix& spectrogram(Index window) {
    auto it = spectrograms.find(window);
    if (it != spectrograms.end()) return it->second;
    // Uses the analysis hop and not the hop of the segment. One fine grid of rows can then serve
    // every stream hop that is a multiple of it.
    Settings s{window, analysisHop, -1};
    STFT stft({window, analysisHop, s.fftSize()});
    ComplexMatrix m(stft.numFrames(x.size()), stft.bins());
    stft.process(x.view(), m.view());
    return spectrograms.emplace(window, std::move(m)).first->second;
  }

  std::vector<double> run(const std::vector<Segment>& segments) {
    Process process(maxFFTSize, 0, 1);
    Params params;
    VeskContext context;
    std::vector<double> out;
    // The output position of the next frame. It lives outside the segment loop, as frames continue
    // across changes of block size, hop and window.
    Index nextFrame = 0;
    // -1 means that no block has been sent yet, so the first block is not recorded as a change.
    Index lastBlock = -1;
    for (const auto& seg : segments) {
      params.fftSettings = {seg.window, seg.hop, -1};
      const ComplexMatrix& spec = spectrogram(seg.window);
      RealVector block(seg.blockSize);
      std::vector<RealVectorView> outputs{block.view()};
      for (Index b = 0; b < seg.blocks; ++b) {
        // Runs before the block is appended, so the size of out is the position of the first
        // sample with the new block size.
        if (lastBlock >= 0 && seg.blockSize != lastBlock)
          ringClears.push_back(static_cast<Index>(out.size()));
        lastBlock = seg.blockSize;
        process.processOutput(params, outputs, context, [&](ComplexMatrixView spectra) {
          // Row l of the analysis is centred on sample l * analysisHop, so the centre picks the
          // row. With delay 1024 and window 2048, frame 0 has centre 0 and takes row 0; the frame
          // at 512 has centre 512 and, with an analysis hop of 256, takes row 2.
          const Index centre = nextFrame - delay + seg.window / 2;
          nextFrame += seg.hop;
          if (centre % analysisHop != 0) misaligned = true;
          const Index l = centre / analysisHop;
          auto row = spectra.row(0);
          // A frame centred outside the analysed signal is sent as silence, in line with
          // expectedAt, which gives 0 there.
          if (l >= 0 && l < spec.rows())
            row.copyFrom(spec.row(l));
          else
            row.fill({});
        });
        out.insert(out.end(), block.data(), block.data() + seg.blockSize);
      }
    }
    return out;
  }
};

double expectedAt(const RealVector& x, Index j, Index delay) {
  const Index s = j - delay;
  return (s >= 0 && s < x.size()) ? x(s) : 0.0;
}

} // namespace

TEST(STFTBufferedProcess, FramesFallDueOneHopApartAcrossBlocks) {
  struct Case {
    Index blockSize;
    std::vector<std::vector<Index>> framesPerBlock; // frame times seen in the first blocks
  };
  // Times are offsets within the block. Frames lie at 0, 512, 1024 and so on, so with blocks of 64
  // one falls due every eighth block. The second block of 1000 starts at sample 1000 and meets
  // 1024 at 24 and 1536 at 536. With blocks of 100, frame 512 waits for the sixth block, at offset
  // 12.
  const std::vector<Case> cases = {
      {64, {{0}, {}, {}, {}, {}, {}, {}, {}, {0}, {}, {}, {}, {}, {}, {}, {}, {0}}},
      {1000, {{0, 512}, {24, 536}, {48, 560}}},
      {100, {{0}, {}, {}, {}, {}, {12}}},
  };
  for (const auto& c : cases) {
    Process process(4096, 0, 1);
    Params params; // window 2048, hop 512
    VeskContext context;
    RealVector block(c.blockSize);
    std::vector<RealVectorView> outputs{block.view()};
    for (std::size_t b = 0; b < c.framesPerBlock.size(); ++b) {
      std::vector<Index> times;
      process.processOutput(params, outputs, context, [&](ComplexMatrixView spectra) {
        EXPECT_EQ(spectra.rows(), 1);
        // A real signal of FFT size 2048 has 2048 / 2 + 1 bins.
        EXPECT_EQ(spectra.cols(), 1025);
        times.push_back(process.bufferedProcess().frameTime());
      });
      EXPECT_EQ(times, c.framesPerBlock[b]) << "block size " << c.blockSize << ", block " << b;
    }
  }
}

TEST(STFTBufferedProcess, ResynthesisOfAnalysedSpectraReturnsTheInput) {
  struct Case {
    const char* what;
    std::vector<Segment> segments;
    Index analysisHop;
  };
  // The last number of each case is the analysis hop. It has to divide every frame centre, which
  // is why the cases that mix hops of 256, 512 and 1024 use 256.
  const std::vector<Case> cases = {
      {"block 64", {{700, 64, 2048, 512}}, 512},
      {"block 100", {{450, 100, 2048, 512}}, 512},
      {"block 512", {{90, 512, 2048, 512}}, 512},
      {"block 1000", {{45, 1000, 2048, 512}}, 512},
      {"block 1000, hop 256", {{45, 1000, 1024, 256}}, 256},
      {"block-size changes 64 > 100 > 1000 > 512",
       {{150, 64, 2048, 512}, {97, 100, 2048, 512}, {13, 1000, 2048, 512}, {20, 512, 2048, 512}},
       512},
      {"hop changes 512 > 256 > 1024",
       {{100, 100, 2048, 512}, {100, 100, 2048, 256}, {150, 100, 2048, 1024}},
       256},
      {"window changes 2048 > 1024 > 4096 (ring kept)",
       {{100, 100, 2048, 512}, {100, 100, 1024, 256}, {150, 100, 4096, 1024}},
       256},
  };
  for (const auto& c : cases) {
    Index total = 0, firstHop = c.segments.front().hop;
    for (const auto& s : c.segments)
      total += s.blocks * s.blockSize;
    // The surplus keeps late frames inside the signal. The furthest reach is a 4096 window
    // starting 1024 before the output position, so 3072 samples past the end would already do.
    RealVector x = noise(total + 8192, 17);
    // Taken from the first window and kept for the whole stream. A later window of another size is
    // centred so that the delay does not change.
    const Index delay = c.segments.front().window / 2;
    Streamer streamer(x, delay, c.analysisHop);
    std::vector<double> out = streamer.run(c.segments);
    ASSERT_FALSE(streamer.misaligned) << c.what;

    // Skip the start-up, where only one frame covers the output, and the same after each
    // block-size change, which clears the ring.
    auto skipped = [&](Index j) {
      if (j < firstHop) return true;
      // The stretch left out after a change is 2048 samples, one full window in the case that
      // changes the block size.
      for (Index clear : streamer.ringClears)
        if (j >= clear && j < clear + 2 * 1024) return true;
      return false;
    };
    double worst = 0.0;
    Index worstAt = -1, checked = 0;
    for (Index j = 0; j < static_cast<Index>(out.size()); ++j) {
      if (skipped(j)) continue;
      ++checked;
      const double err = std::abs(out[j] - expectedAt(x, j, delay));
      if (err > worst) {
        worst = err;
        worstAt = j;
      }
    }
    // Guards against a skip rule that leaves out so much that the comparison below says little.
    EXPECT_GT(checked, total / 2) << c.what;
    EXPECT_LT(worst, 1e-9) << c.what << ": output must be the input delayed by " << delay
                           << "; worst error at output sample " << worstAt;
  }
}

TEST(STFTBufferedProcess, StartUpDividesTheFirstFrameByItsWindow) {
  // During the first hop only frame 0 sounds: y / w, which for the analysed spectrum is the
  // analysed signal itself; sample 0, where the window is 0, stays 0.
  Process process(4096, 0, 1);
  Params params;
  params.fftSettings = {1024, 256, -1};
  VeskContext context;
  RealVector x = noise(4096, 5);
  STFT stft({1024, 256, 1024});
  ComplexMatrix spec(stft.numFrames(x.size()), stft.bins());
  stft.process(x.view(), spec.view());
  RealVector block(256);
  std::vector<RealVectorView> outputs{block.view()};
  // Row 2 is centred on sample 512, so its window of 1024 starts at sample 0 of x. That is the 2 *
  // 256 - 512 in the comparison below.
  Index frame = 2; // a frame that lies inside the signal, so the start-up region is not silent
  // A block of 256 with a hop of 256 holds one frame, so the increment does not reach a second row
  // in this call.
  process.processOutput(params, outputs, context,
                        [&](ComplexMatrixView s) { s.row(0).copyFrom(spec.row(frame++)); });
  EXPECT_EQ(block(0), 0.0);
  double worst = 0.0;
  for (Index j = 16; j < 256; ++j) // far enough from the window's zero for round-off
    worst = std::max(worst, std::abs(block(j) - x(2 * 256 - 512 + j)));
  EXPECT_LT(worst, 1e-9) << "the first hop must be frame 0's signal";
}

TEST(STFTBufferedProcess, BlockSizeChangeClearsTheRingButSizeChangesKeepIt) {
  struct Case {
    const char* what;
    Settings after;
    Index blockAfter;
    bool expectTails;
  };
  // Just the first case changes the block size, from 64 to 100. The others keep blocks of 64 and
  // change only the settings.
  const std::vector<Case> cases = {
      {"new block size", {2048, 512, -1}, 100, false},
      {"new hop", {2048, 256, -1}, 64, true},
      {"new window and FFT size", {1024, 512, 2048}, 64, true},
  };
  for (const auto& c : cases) {
    Process process(4096, 0, 1);
    Params params;
    VeskContext context;
    RealVector x = noise(2048, 3);
    STFT stft({2048, 512, 2048});
    // Row 2 is centred on sample 1024, so a window of 2048 covers the whole signal and the row is
    // not silent.
    ComplexMatrix spec(stft.numFrames(x.size()), stft.bins());
    stft.process(x.view(), spec.view());
    RealVector block(64);
    std::vector<RealVectorView> outputs{block.view()};
    // 40 blocks make 2560 samples, so the latest frame started at 2048 and reaches to 4096. If the
    // ring is kept, it still has 1536 samples to sound, more than the blocks read afterwards.
    for (int b = 0; b < 40; ++b)
      process.processOutput(params, outputs, context,
                            [&](ComplexMatrixView s) { s.row(0).copyFrom(spec.row(2)); });
    // From now on every new frame is silent: whatever sounds is left in the ring.
    params.fftSettings = c.after;
    RealVector after(c.blockAfter);
    std::vector<RealVectorView> afterOutputs{after.view()};
    double energy = 0.0;
    for (int b = 0; b < 4; ++b) {
      process.processOutput(params, afterOutputs, context,
                            [](ComplexMatrixView s) { s.row(0).fill({}); });
      for (Index j = 0; j < after.size(); ++j)
        energy += after(j) * after(j);
    }
    // The cleared case can ask for exactly 0: an empty ring that receives silent frames has
    // nothing that could leave even a rounding error.
    if (c.expectTails)
      EXPECT_GT(energy, 1e-3) << c.what << ": earlier frames keep sounding";
    else
      EXPECT_EQ(energy, 0.0) << c.what << ": the ring must start empty";
  }
}

TEST(STFTBufferedProcess, TwoChannelsCarryTheirOwnSpectra) {
  Process process(4096, 0, 2);
  Params params;
  params.fftSettings = {1024, 256, -1};
  VeskContext context;
  // Different seeds give the channels different signals, so swapped or mixed channels would show
  // up as an error.
  RealVector x0 = noise(20000, 1), x1 = noise(20000, 2);
  STFT stft({1024, 256, 1024});
  ComplexMatrix s0(stft.numFrames(20000), stft.bins()), s1(stft.numFrames(20000), stft.bins());
  stft.process(x0.view(), s0.view());
  stft.process(x1.view(), s1.view());
  RealVector a(128), b(128);
  std::vector<RealVectorView> outputs{a.view(), b.view()};
  Index frame = 0;
  std::vector<double> out0, out1;
  for (int blk = 0; blk < 100; ++blk) {
    process.processOutput(params, outputs, context, [&](ComplexMatrixView s) {
      // Each channel has its own row, in the order of the output views.
      ASSERT_EQ(s.rows(), 2);
      s.row(0).copyFrom(s0.row(frame));
      s.row(1).copyFrom(s1.row(frame));
      ++frame;
    });
    out0.insert(out0.end(), a.data(), a.data() + 128);
    out1.insert(out1.end(), b.data(), b.data() + 128);
  }
  double worst = 0.0;
  // Starts after the first hop, where a single frame sounds. 512 is half the window of 1024, the
  // delay that comes from sending row k as frame k.
  for (Index j = 256; j < 12800; ++j) {
    worst = std::max(worst, std::abs(out0[j] - expectedAt(x0, j, 512)));
    worst = std::max(worst, std::abs(out1[j] - expectedAt(x1, j, 512)));
  }
  EXPECT_LT(worst, 1e-9);
}

TEST(STFTBufferedProcess, OutputViewsShorterOrWithoutStorageAreServedSafely) {
  Process process(4096, 0, 2);
  Params params;
  VeskContext context;
  RealVector shortOut(10);
  // -1 marks samples that were never written. It works for both buffers, as even a silent output
  // sample would replace it with 0.
  shortOut.fill(-1.0);
  RealVector guard(74); // the first 64 are the block, the rest must not be touched
  guard.fill(-1.0);
  // Channel 0 is a full block view; channel 1 is shorter; a third view without storage.
  std::vector<RealVectorView> outputs{RealVectorView(guard.data(), 0, {64}), shortOut.view(),
                                      RealVectorView()};
  for (int b = 0; b < 3; ++b)
    process.processOutput(params, outputs, context, [](ComplexMatrixView s) {
      s.fill({});
      // A value in bin 0 alone is a constant signal, so both channels carry sound and not just
      // zeros.
      s(0, 0) = {2048.0, 0.0};
      s(1, 0) = {2048.0, 0.0};
    });
  for (Index j = 64; j < 74; ++j)
    EXPECT_EQ(guard(j), -1.0) << "wrote past the block";
  for (Index j = 0; j < 10; ++j)
    EXPECT_NE(shortOut(j), -1.0) << "short view gets its length";
}

TEST(STFTBufferedProcess, BrokenSpectraAndUnusableSizesNeitherHangNorReachTheOutput) {
  Process process(2048, 0, 1);
  Params params;
  VeskContext context;
  RealVector block(64);
  std::vector<RealVectorView> outputs{block.view()};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 40 blocks reach past one full window of 2048, so the check also covers samples where several
  // broken frames overlap.
  for (int b = 0; b < 40; ++b) {
    process.processOutput(params, outputs, context, [&](ComplexMatrixView s) {
      s.fill({1.0, 0.0});
      // One NaN bin spreads over every sample of an inverse transform, so the whole frame is
      // affected and not one frequency.
      s(0, 7) = {nan, nan};
    });
    for (Index j = 0; j < 64; ++j)
      ASSERT_TRUE(std::isfinite(block(j))) << "block " << b;
  }
  // Window 1 with an automatic hop resolves to hop 0; window 4096 exceeds the maximum.
  for (Settings s : {Settings{1, -1, -1}, Settings{4096, 512, -1}, Settings{0, 1, -1}}) {
    params.fftSettings = s;
    int calls = 0;
    for (int b = 0; b < 40; ++b)
      process.processOutput(params, outputs, context, [&](ComplexMatrixView) { ++calls; });
    // For such sizes the callback is not called at all, so client code never sees a spectrum of an
    // unusable size.
    EXPECT_EQ(calls, 0) << "window " << s.window << " makes no frames";
  }
  // Valid sizes bring frames back.
  params.fftSettings = {512, 128, -1};
  int calls = 0;
  for (int b = 0; b < 4; ++b)
    process.processOutput(params, outputs, context, [&](ComplexMatrixView) { ++calls; });
  // 4 blocks of 64 make 256 samples, which hold two frame positions 128 apart wherever the first
  // one falls.
  EXPECT_EQ(calls, 2);
}

TEST(STFTBufferedProcess, TaskReceivesProgressAndCancelStopsTheFrameLoop) {
  Process process(4096, 0, 1);
  Params params; // 2048 / 512
  VeskTask task(4);
  task.setDone(1);
  VeskContext context(&task);
  RealVector block(1000);
  std::vector<RealVectorView> outputs{block.view()};
  int calls = 0;
  process.processOutput(params, outputs, context, [&](ComplexMatrixView) { ++calls; });
  EXPECT_EQ(calls, 2);
  // One of four steps is already done, which gives 1/4. The finished block of 1000 samples counts
  // as one more step, 1000 / (4 * 1000), so the progress is 0.5.
  EXPECT_DOUBLE_EQ(task.progress(), 1.0 / 4 + 1000.0 / 4000.0);
  task.cancel();
  calls = 0;
  process.processOutput(params, outputs, context, [&](ComplexMatrixView) { ++calls; });
  // The second block would hold frames at 24 and 536. The cancel is seen after the first, so the
  // second is not asked for.
  EXPECT_EQ(calls, 1) << "a cancel leaves the loop after the frame in hand";
}

TEST(STFTBufferedProcess, SteadyStateAllocatesNothing) {
  for (Index blockSize : {64, 100, 512, 1000}) {
    Process process(16384, 0, 1);
    Params params;
    VeskContext context;
    RealVector x = noise(30000, 9);
    STFT stft({2048, 512, 2048});
    ComplexMatrix spec(stft.numFrames(x.size()), stft.bins());
    stft.process(x.view(), spec.view());
    RealVector block(blockSize);
    std::vector<RealVectorView> outputs{block.view()};
    Index frame = 0;
    // Runs inside the counted stretch, so it copies into storage that already exists and allocates
    // nothing itself.
    auto callback = [&](ComplexMatrixView s) {
      s.row(0).copyFrom(spec.row(frame));
      frame = (frame + 1) % spec.rows();
    };
    // Warm-up: with the smallest block this is 1280 samples, enough for frames at 0, 512 and 1024.
    // Whatever is allocated on first use happens before the counter is made.
    for (int b = 0; b < 20; ++b)
      process.processOutput(params, outputs, context, callback);
    test::AllocationCounter counter;
    for (int b = 0; b < 2000; ++b)
      process.processOutput(params, outputs, context, callback);
    EXPECT_EQ(counter.count(), 0u) << "block size " << blockSize << ": the audio path allocated";
    // Shows that the callback did run; a process that made no frames would pass the allocation
    // check without proving anything.
    EXPECT_GT(frame, 0);
  }
}

TEST(STFTBufferedProcess, ReadsTheFFTSettingsOfAParameterSet) {
  // The streaming parameters of a client: FFT settings first, the maximum FFT size second.
  static constexpr auto table = defineParameters(
      FFTParam<1>("fftSettings", "FFT Settings", 1024, -1, -1),
      LongParam<Fixed<true>>("maxFFTSize", "Maximum FFT Size", 16384, Min(4), PowerOfTwo{}));
  ParameterSet<std::remove_cvref_t<decltype(table)>> params(table);
  // Index 0 is the place of the FFT settings in the table, and 16384 matches the default of
  // maxFFTSize.
  STFTBufferedProcess<decltype(params), 0> process(16384, 0, 1);
  VeskContext context;
  RealVector block(700);
  std::vector<RealVectorView> outputs{block.view()};
  std::vector<Index> times;
  auto record = [&](ComplexMatrixView s) {
    EXPECT_EQ(s.cols(), process.sizes().fftSize / 2 + 1);
    times.push_back(process.bufferedProcess().frameTime());
  };
  process.processOutput(params, outputs, context, record);
  EXPECT_EQ(times, (std::vector<Index>{0, 512})) << "automatic hop is half the window";
  EXPECT_EQ(process.sizes().fftSize, 1024) << "automatic FFT size is the window's power of two";

  // The next frame was already due at 1024, one old hop after 512. The second block starts at 700,
  // so it appears at 324. The new hop of 256 applies from there and gives 580; the one after, 836,
  // lies beyond the block.
  params.set<0>(FFTParams(1024, 256, 4096));
  times.clear();
  process.processOutput(params, outputs, context, record);
  EXPECT_EQ(times, (std::vector<Index>{324, 580})) << "frames continue one old hop later";
  EXPECT_EQ(process.sizes().fftSize, 4096);
}
