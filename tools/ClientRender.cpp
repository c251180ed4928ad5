/*
 * Turns the requested length into a checked number of samples, and words the warnings a render
 * prints on stderr.
 */
#include "tools/ClientRender.hpp"

#include <cmath>
#include <iostream>

namespace vesk::tools::impl {

void printWarning(const Result& result) {
  // A warning without text (a hop of 0 made automatic) has nothing to tell.
  if (result.status() == Result::kWarning && !result.message().empty())
    std::cerr << "vesk-render: warning: " << inOptionWords(result.message()) << '\n';
}

Index renderLength(const RenderOptions& options, const SoundData& sound) {
  if (!options.seconds) return sound.frames;
  const double samples = std::round(*options.seconds * sound.sampleRate);
  // The comparison is negated so that NaN is refused too, before the cast to Index.
  if (!(samples <= static_cast<double>(kMaxRenderSamples)))
    throw usageError(makeMessage("--seconds ", *options.seconds, " at ", sound.sampleRate,
                                 " Hz is more than a render writes (", kMaxRenderSamples,
                                 " samples)"));
  if (samples < 1 && sound.frames > 0 && sound.sampleRate > 0)
    throw usageError(makeMessage("--seconds ", *options.seconds, " is less than one sample at ",
                                 sound.sampleRate, " Hz"));
  return static_cast<Index>(samples);
}

void ClipMeter::add(double x) {
  const double size = std::fabs(x);
  mPeak = std::max(mPeak, size);
  if (size > 1.0) ++mClipped;
}

void ClipMeter::report(Index total) const {
  if (mClipped == 0) return;
  // Something clipped, so the peak is above 1 and its level above 0 dB. The suggested gain is
  // rounded up to a tenth of a decibel to be surely enough: a peak of 1.5 is 3.52 dB over, and the
  // warning says --gain -3.6.
  const double peakDecibels = 20.0 * std::log10(mPeak);
  std::cerr << "vesk-render: warning: " << mClipped << " of " << total << " samples ("
            << readableNumber(100.0 * static_cast<double>(mClipped) / static_cast<double>(total))
            << " %) clipped at full scale, peak " << readableNumber(mPeak, 6, 1) << " (+"
            << readableNumber(peakDecibels) << " dBFS); --gain "
            << -std::ceil(peakDecibels * 10) / 10
            << " avoids it, or --float keeps them in a .wav or .aif\n";
}

} // namespace vesk::tools::impl
