#include "tools/ClientRender.hpp"

#include <cmath>
#include <iostream>

namespace vesk::client::impl {

void printWarning(const Result& result) {
  // A warning without text (a hop of 0 made automatic) has nothing to tell.
  if (result.status() == Result::kWarning && !result.message().empty())
    std::cerr << "vesk-render: warning: " << result.message() << '\n';
}

Index renderLength(const RenderOptions& options, const SoundData& sound) {
  if (!options.seconds) return sound.frames;
  // Far beyond any use, and safe from overflow.
  constexpr double kMaxSamples = 1099511627776.0; // 2^40
  const double samples = std::round(*options.seconds * sound.sampleRate);
  if (!(samples <= kMaxSamples))
    throw usageError(makeMessage("--seconds ", *options.seconds, " is too long to render"));
  if (samples < 1 && sound.frames > 0 && sound.sampleRate > 0)
    throw usageError(makeMessage("--seconds ", *options.seconds, " is less than one sample at ",
                                 sound.sampleRate, " Hz"));
  return static_cast<Index>(samples);
}

} // namespace vesk::client::impl
