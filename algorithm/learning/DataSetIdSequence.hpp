#pragma once

#include "core/VeskTensor.hpp"

#include <string>
#include <utility>

namespace vesk {

// Hands out the ids prefix+start, prefix+(start+1), ... in turn; after the wrap limit (when
// it is above 0) the counter returns to start. The wrap limit itself is still handed out.
class DataSetIdSequence {
public:
  DataSetIdSequence(std::string prefix = "", Index start = 0, Index wrapLimit = 0)
      : mPrefix(std::move(prefix)), mStart(start), mWrapLimit(wrapLimit), mCounter(start) {}

  std::string next();

private:
  std::string mPrefix;
  Index mStart;
  Index mWrapLimit;
  Index mCounter;
};

} // namespace vesk
