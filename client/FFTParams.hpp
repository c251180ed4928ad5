#pragma once

// The value of an FFT-settings parameter: window, hop and FFT size (hop and FFT size -1
// mean automatic), with a change record per field that the FFT-settings constraint uses
// to tell which fields a request changed and in which direction the FFT size moved.

#include "client/Result.hpp"
#include "core/FrameSizes.hpp"
#include "core/VeskTensor.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>

namespace vesk::client {

namespace impl {

// Smallest power of two not below x, 0 for x <= 0; 2^62, the largest an Index holds, for
// anything above it. Sizes too large for any transform stay too large, for the maximum FFT
// size to clip.
constexpr Index nextPow2(Index x) {
  if (x <= 0) return 0;
  Index p = 1;
  while (p < x && p < (Index{1} << 62))
    p <<= 1;
  return p;
}

// Largest power of two not above x (at least 1).
constexpr Index prevPow2(Index x) {
  Index p = 1;
  while (p <= x / 2)
    p <<= 1;
  return p;
}

constexpr bool isPow2(Index x) {
  return x > 0 && (x & (x - 1)) == 0;
}

} // namespace impl

class FFTParams {
public:
  struct ChangeRecord {
    std::int32_t direction = 0;
    Index previous = 0;

    // Remember v as the last seen value, with the sign of the change.
    constexpr void update(Index v) {
      direction = v < previous ? -1 : 1;
      previous = v;
    }
    constexpr bool operator==(const ChangeRecord&) const = default;
  };

  constexpr FFTParams(Index window = 1024, Index hop = -1, Index fft = -1)
      : mWindow(window), mHop(hop),
        mFFT(fft), mWindowRecord{0, window}, mHopRecord{0, hop}, mFFTRecord{0, fft} {}

  // The sizes users of the settings work with (automatic values resolved).
  constexpr Index winSize() const { return mWindow; }
  constexpr Index hopSize() const { return mHop >= 1 ? mHop : mWindow >> 1; }
  constexpr Index fftSize() const { return mFFT >= 0 ? mFFT : impl::nextPow2(mWindow); }
  constexpr FrameSizes frameSizes() const { return {winSize(), hopSize(), fftSize()}; }

  // The sizes as stored (-1 stays -1), as the host shows them.
  constexpr Index rawHopSize() const { return mHop; }
  constexpr Index rawFFTSize() const { return mFFT; }

  constexpr void setWinSize(Index w) { mWindow = w; }
  constexpr void setHopSize(Index h) { mHop = h; }
  constexpr void setFFTSize(Index f) { mFFT = f; }
  constexpr void setSizes(Index w, Index h, Index f) {
    mWindow = w;
    mHop = h;
    mFFT = f;
  }
  // Takes the three sizes of another value and keeps this value's change records.
  constexpr void setSizes(const FFTParams& other) {
    setSizes(other.mWindow, other.mHop, other.mFFT);
  }

  constexpr const ChangeRecord& windowRecord() const { return mWindowRecord; }
  constexpr const ChangeRecord& hopRecord() const { return mHopRecord; }
  constexpr const ChangeRecord& fftRecord() const { return mFFTRecord; }

  // Equal sizes; the change records are bookkeeping and do not take part.
  constexpr bool operator==(const FFTParams& o) const {
    return mWindow == o.mWindow && mHop == o.mHop && mFFT == o.mFFT;
  }

  // Keeps window, hop and FFT size consistent with each other and with the maximum FFT
  // size held by parameter M. Depends on this parameter's stored change records, which it
  // updates: the same request can give different results after different histories.
  template <std::size_t M>
  struct FFTSettingsConstraint {
    static constexpr bool kRelational = false;

    template <std::size_t I, typename Values, typename Descriptors>
    void clamp(FFTParams& v, Values& values, const Descriptors&, Result* r) const {
      FFTParams& stored = std::get<I>(values);
      stored.constrain(v, static_cast<Index>(std::get<M>(values)), r);
    }

    template <std::size_t I, typename Descriptors>
    std::string describe(const Descriptors& descriptors) const {
      return makeMessage("window and FFT size <= ", descriptors.template get<M>().name);
    }
  };

private:
  // The constraint's arithmetic; `this` is the stored value whose records are used.
  constexpr void constrain(FFTParams& candidate, Index maxFFT, Result* r) {
    using impl::nextPow2;
    using impl::prevPow2;
    Index w = candidate.mWindow, h = candidate.mHop, f = candidate.mFFT;
    const Index w0 = w, h0 = h, f0 = f;

    const bool windowChanged = w != mWindowRecord.previous;
    const bool fftChanged = f != mFFTRecord.previous;
    const bool hopChanged = h != mHopRecord.previous;
    const int direction = f < mFFTRecord.previous ? -1 : 1;
    mWindowRecord.update(w);
    mHopRecord.update(h);
    mFFTRecord.update(f);

    if (windowChanged) w = std::max<Index>(w, 4);

    if (fftChanged) {
      if (f < 0) {
        f = -1;
      } else {
        f = std::max<Index>(f, 4);
        if (!impl::isPow2(f)) f = direction > 0 ? nextPow2(f) : prevPow2(f);
        f = std::max(f, nextPow2(w));
      }
    } else if (windowChanged && f >= 0 && w > f) {
      w = f;
    }

    if (hopChanged && h <= 0) h = -1;

    const Index effective = f >= 0 ? f : nextPow2(w);
    const Index limit = std::max<Index>(std::min(effective, maxFFT), 4);
    bool clipped = false;
    if (f >= 0) {
      if (f != limit) {
        w = std::min(w, limit);
        f = limit;
        clipped = true;
      }
    } else if (nextPow2(w) != limit) {
      w = std::min(w, limit);
      clipped = true;
    }

    // A hop beyond the window would leave silent gaps between the frames.
    if (h > w) h = w;

    mWindowRecord.update(w);
    mHopRecord.update(h);
    mFFTRecord.update(f);

    if (r && (w != w0 || h != h0 || f != f0)) {
      r->set(Result::kWarning);
      const char* separator = "";
      auto note = [&](const auto&... parts) {
        r->addMessage(separator, parts...);
        separator = "; ";
      };
      if (w != w0) note("Window size constrained to ", w);
      if (h != h0 && h > 0) note("Hop size constrained to the window size (", h, ")");
      if (f != f0 && f < 0)
        note("FFT size adjusted to -1 (automatic: the window size rounded up "
             "to a power of two)");
      if (f != f0 && f >= 0) note("FFT size adjusted to ", f);
      if (clipped) note("FFT and / or window clipped to maximum (", limit, ")");
    }
    candidate.setSizes(w, h, f);
  }

  Index mWindow;
  Index mHop;
  Index mFFT;
  ChangeRecord mWindowRecord;
  ChangeRecord mHopRecord;
  ChangeRecord mFFTRecord;
};

} // namespace vesk::client
