/*
 * Checks the forward and inverse short-time transforms against sums written out in the tests and
 * against each other. Sizes are given as {window, hop, transform length}. A signal goes through
 * spectrogram(), which makes one row per frame and one column per bin, and single rows then go to
 * the inverse, which returns time samples weighted by both windows. Overlap-adding these and
 * dividing by the summed window products must restore the signal. Other tests cover refused sizes,
 * partial frame ranges, copies and allocation.
 */
#include "algorithm/spectral/STFT.hpp"
#include "support/AllocationCounter.hpp"

#include "support/Signals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

using namespace vesk;
using vesk::algorithm::ISTFT;
using vesk::algorithm::STFT;
using Complex = std::complex<double>;

namespace {

constexpr double kTwoPi = 6.283185307179586;

using test::noise;

// Sizes the output from the transform itself, because process() refuses a matrix of the wrong
// shape.
ComplexMatrix spectrogram(STFT& stft, const RealVector& x) {
  ComplexMatrix out(stft.numFrames(x.size()), stft.bins());
  stft.process(x.view(), out.view());
  return out;
}

} // namespace

TEST(STFT, FrameCountIsFloorOfNPlusHopOverHop) {
  struct Case {
    Index n, hop, frames;
  };
  for (auto c :
       {Case{0, 2, 1}, Case{2, 2, 2}, Case{4, 2, 3}, Case{5, 2, 3}, Case{44100, 512, 87}}) {
    // The division is an integer one: 5 samples at hop 2 give (5 + 2) / 2 = 3 frames, and 44100 at
    // hop 512 give 44612 / 512 = 87.
    EXPECT_EQ((FrameSizes{1, c.hop, 1}.numFrames(c.n)), c.frames)
        << "n=" << c.n << " H=" << c.hop;
  }
}

TEST(STFT, EmptySignalGivesOneSilentFrame) {
  STFT stft({4, 2, 8});
  RealVector x(0);
  ComplexMatrix out = spectrogram(stft, x);
  ASSERT_EQ(out.rows(), 1);
  for (Index k = 0; k < out.cols(); ++k)
    EXPECT_EQ(out(0, k), Complex{});
}

TEST(STFT, FramesAreCentredOnMultiplesOfTheHop) {
  // Each frame must be the DFT of window * (samples lH - W/2 ... lH - W/2 + W - 1), zeros outside.
  struct Case {
    Index w, n, h, length;
  };
  // The cases cover a window as long as the transform, an odd window, and a transform padded well
  // beyond the window. For the odd one W / 2 is 2, so frame 0 takes samples -2 to 2.
  for (auto c : {Case{4, 4, 2, 4}, Case{5, 8, 2, 11}, Case{6, 16, 3, 20}}) {
    STFT stft({c.w, c.h, c.n});
    RealVector x = noise(c.length, 1);
    ComplexMatrix out = spectrogram(stft, x);
    ASSERT_EQ(out.rows(), (c.length + c.h) / c.h);
    for (Index l = 0; l < out.rows(); ++l) {
      for (Index k = 0; k < out.cols(); ++k) {
        Complex expected{};
        for (Index i = 0; i < c.w; ++i) {
          const Index s = l * c.h - c.w / 2 + i;
          const double v = (s >= 0 && s < c.length) ? x(s) : 0.0;
          // The phase counts from the window's first sample, i, and not from the signal position
          // s. Taking s here would turn the phase of each bin from frame to frame.
          expected +=
              v * stft.window()(i) *
              std::polar(1.0, -kTwoPi * static_cast<double>(k * i) / static_cast<double>(c.n));
        }
        EXPECT_NEAR(std::abs(out(l, k) - expected), 0.0, 1e-12)
            << "W=" << c.w << " N=" << c.n << " H=" << c.h << " frame " << l << " bin " << k;
      }
    }
  }
}

TEST(STFT, ConstantInputThroughFourPointHann) {
  // The window is 0, 0.5, 1, 0.5, and frame 1 starts at 2 - 2 = 0, so it sees all four ones. Bin 0
  // is their sum, 2; in bin 1 the two halves cancel and leave -1; bin 2 is -0.5 + 1 - 0.5 = 0.
  STFT stft({4, 2, 4});
  RealVector ones(4);
  ones.fill(1.0);
  ComplexMatrix out = spectrogram(stft, ones);
  ASSERT_EQ(out.rows(), 3);
  EXPECT_NEAR(std::abs(out(1, 0) - Complex(2.0, 0.0)), 0.0, 1e-15);
  EXPECT_NEAR(std::abs(out(1, 1) - Complex(-1.0, 0.0)), 0.0, 1e-15);
  EXPECT_NEAR(std::abs(out(1, 2)), 0.0, 1e-15);
}

TEST(STFT, RejectsBadSizesAndMisshapenOutput) {
  EXPECT_THROW(STFT({0, 2, 8}), std::invalid_argument);
  EXPECT_THROW(STFT({8, 0, 8}), std::invalid_argument);
  // A window of 16 does not fit a transform of 8.
  EXPECT_THROW(STFT({16, 4, 8}), std::invalid_argument);
  EXPECT_THROW(ISTFT({16, 4, 8}), std::invalid_argument);
  EXPECT_THROW(ISTFT({-1, 4, 8}), std::invalid_argument);
  STFT stft({4, 2, 4});
  RealVector x(4);
  // Four samples at hop 2 need 3 frames of 3 bins, so this matrix is one row short.
  ComplexMatrix wrong(2, 3);
  EXPECT_THROW(stft.process(x.view(), wrong.view()), std::invalid_argument);
}

TEST(STFT, FrameRangesMadeApartAreRowsOfTheWholeSpectrogram) {
  STFT stft({64, 16, 128});
  const RealVector x = noise(1000, 9);
  const ComplexMatrix whole = spectrogram(stft, x);
  const Index frames = whole.rows();
  // 1000 samples at hop 16 make 63 frames; the last range is rows 60 to 62 and ends exactly at the
  // final frame.
  for (const auto& [first, count] : {std::pair<Index, Index>{0, 5}, {7, 13}, {frames - 3, 3}}) {
    ComplexMatrix part(count, stft.bins());
    stft.process(x.view(), first, part.view());
    for (Index r = 0; r < count; ++r)
      for (Index k = 0; k < stft.bins(); ++k)
        EXPECT_EQ(part(r, k), whole(first + r, k)) << "frame " << first + r << " bin " << k;
  }
  ComplexMatrix beyond(2, stft.bins());
  // Two rows from the last frame on would reach one frame past the end.
  EXPECT_THROW(stft.process(x.view(), frames - 1, beyond.view()), std::invalid_argument);
  EXPECT_THROW(stft.process(x.view(), -1, beyond.view()), std::invalid_argument);
}

TEST(ISTFT, FrameComesBackTimesTheSquaredWindow) {
  const Index w = 12, n = 16, h = 3;
  STFT stft({w, h, n});
  ISTFT istft({w, h, n});
  RealVector x = noise(40, 2);
  ComplexMatrix spec = spectrogram(stft, x);
  // Four extra samples hold a marker value that shows whether anything is written past the
  // window's length.
  RealVector frame(w + 4);
  frame.fill(-7.0);
  // Frame 6 covers samples 18 - 6 = 12 to 23, well inside the 40, so x(s) below needs no bounds
  // check.
  const Index l = 6;
  istft.processFrame(spec.row(l), frame.view());
  for (Index i = 0; i < w; ++i) {
    const Index s = l * h - w / 2 + i;
    // One factor is the analysis window, the other the synthesis window. There is no factor N, so
    // the inverse is already scaled.
    const double expected = x(s) * stft.window()(i) * istft.window()(i);
    EXPECT_NEAR(frame(i), expected, 1e-13) << "sample " << i;
  }
  for (Index i = w; i < w + 4; ++i)
    EXPECT_EQ(frame(i), -7.0) << "only W samples are written";

  RealVector shortOut(5);
  istft.processFrame(spec.row(l), shortOut.view());
  for (Index i = 0; i < 5; ++i)
    EXPECT_NEAR(shortOut(i), frame(i), 1e-15) << "a short view gets its own length";
}

TEST(ISTFT, ImaginaryPartsAtDCAndNyquistHaveNoEffect) {
  ISTFT istft({8, 2, 8});
  // A transform of 8 has 5 bins, and bins 0 and 4 are the two that must be real for a real signal.
  ComplexVector spectrum(5);
  RealVector noisy = noise(10, 4);
  for (Index k = 0; k < 5; ++k)
    spectrum(k) = {noisy(2 * k), noisy(2 * k + 1)};
  RealVector a(8), b(8);
  istft.processFrame(spectrum.view(), a.view());
  spectrum(0).imag(0.0);
  spectrum(4).imag(0.0);
  istft.processFrame(spectrum.view(), b.view());
  for (Index i = 0; i < 8; ++i)
    EXPECT_EQ(a(i), b(i)) << "sample " << i;
}

TEST(ISTFT, OverlapAddOfAnalysedFramesDividedBySquaredWindowsRestoresTheSignal) {
  struct Case {
    Index w, n, h;
  };
  for (auto c :
       {Case{1024, 1024, 256}, Case{1000, 1024, 250}, Case{512, 2048, 128}, Case{64, 64, 32}}) {
    const Index length = 5000;
    STFT stft({c.w, c.h, c.n});
    ISTFT istft({c.w, c.h, c.n});
    RealVector x = noise(length, 3);
    ComplexMatrix spec = spectrogram(stft, x);
    // Frame l begins at sample l * H - W / 2 but is added at l * H, which keeps indices from going
    // negative; sample s is therefore found at s + W / 2.
    const Index offset = c.w / 2;
    // The last frame starts at or before index length, so its W samples stay within these sizes.
    RealVector sum(length + c.w + c.h), norm(length + c.w + c.h), frame(c.w);
    for (Index l = 0; l < spec.rows(); ++l) {
      istft.processFrame(spec.row(l), frame.view());
      for (Index i = 0; i < c.w; ++i) {
        sum(l * c.h + i) += frame(i);
        // Summing the same products that weight the frames makes the division exact for any hop
        // where they do not vanish, without a constant-overlap condition.
        norm(l * c.h + i) += stft.window()(i) * istft.window()(i);
      }
    }
    double worst = 0.0;
    for (Index s = 1; s < length; ++s) { // sample 0 sits where the first window is 0
      const Index p = s + offset;
      worst = std::max(worst, std::abs(sum(p) / norm(p) - x(s)));
    }
    EXPECT_LT(worst, 1e-9) << "W=" << c.w << " N=" << c.n << " H=" << c.h;
  }
}

TEST(ISTFT, ProcessFrameAllocatesNothing) {
  ISTFT istft({2048, 512, 2048});
  ComplexVector spectrum(1025);
  spectrum(3) = {1.0, 2.0};
  RealVector out(2048);
  // Counting starts after the transform and both buffers exist, so only processFrame itself is
  // measured.
  test::AllocationCounter counter;
  for (int i = 0; i < 20; ++i)
    istft.processFrame(spectrum.view(), out.view());
  EXPECT_EQ(counter.count(), 0u);
}

TEST(STFT, TransformsAreCopyableValues) {
  STFT a({8, 4, 16});
  STFT b = a;
  ISTFT c({8, 4, 16});
  ISTFT d({4, 2, 4});
  // The target was built with smaller sizes, so the assignment has to replace its window and its
  // transform as well.
  d = c;
  RealVector x = noise(30, 8);
  ComplexMatrix sa = spectrogram(a, x), sb = spectrogram(b, x);
  RealVector fc(8), fd(8);
  c.processFrame(sa.row(2), fc.view());
  d.processFrame(sb.row(2), fd.view());
  for (Index i = 0; i < 8; ++i)
    EXPECT_EQ(fc(i), fd(i));
}
