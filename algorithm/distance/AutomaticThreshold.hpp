#pragma once

// The threshold that gives a typical frame a handful of neighbours, read from the stored
// distances between the frames of a sound.

#include "algorithm/distance/FrameDistances.hpp"
#include "core/VeskTensor.hpp"

namespace vesk::algorithm {

// The median over the frames f of [first, end) of the distance from f to its
// kAutoThresholdRank-th nearest frame g of [first, end) with |g - f| >= minApart (the mean of
// the middle two for an even count). Frames with fewer such frames are left out; not a
// number when every frame is. One pass over the stored distances, spread over `threads`
// threads (0: every core), with storage for one value per frame.
inline constexpr Index kAutoThresholdRank = 5;
double automaticThreshold(const FrameDistances& distances, Index minApart, Index first, Index end,
                          Index threads = 0);

} // namespace vesk::algorithm
