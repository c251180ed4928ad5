/*
 * Joins a prefix to a running counter: start 0 and limit 2 give 0, 1, 2, 0.
 */
#include "algorithm/learning/DataSetIdSequence.hpp"

namespace vesk {

std::string DataSetIdSequence::next() {
  std::string id = mPrefix + std::to_string(mCounter);
  ++mCounter;
  if (mWrapLimit > 0 && mCounter > mWrapLimit) mCounter = mStart;
  return id;
}

} // namespace vesk
