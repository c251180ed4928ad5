#pragma once

// Ring accumulator for overlap-add: frames are summed in place into a channels x L ring,
// L = maxSize + host block size, and each block is read out (and cleared) from the read
// counter on.

#include "core/VeskTensor.hpp"

#include <algorithm>

namespace vesk {

template <typename T>
class VeskSink {
public:
  // maxSize bounds the frame length; a channel count of 0 keeps the previous one.
  // Clears the ring.
  void maxSize(Index maxSize, Index channels) {
    mMaxSize = maxSize;
    if (channels > 0) mChannels = channels;
    reset();
  }

  // A new host block size re-makes (and clears) the ring.
  void setHostBufferSize(Index n) {
    mHostSize = n;
    reset();
  }

  // Adds a frame (rows beyond the channel count are ignored) so that its first column lands
  // on sample t of the current host block. A frame that would not fit is dropped.
  void push(VeskTensorView<const T, 2> frame, Index t) {
    const Index length = ringLength();
    const Index w = frame.cols();
    if (t < 0 || t + w > length) return;
    Index p = t + mReadCounter;
    if (p >= length) p -= length;
    const Index first = std::min(w, length - p);
    const Index rows = std::min(frame.rows(), mChannels);
    for (Index r = 0; r < rows; ++r) {
      T* ring = mRing.data() + r * length;
      const auto src = frame.row(r);
      for (Index i = 0; i < first; ++i)
        ring[p + i] += src(i);
      for (Index i = first; i < w; ++i)
        ring[i - first] += src(i);
    }
  }

  // Copies ring columns offset .. offset + count - 1 of the selected rows into the first count
  // columns of output (row for row), zeroes them, and with update set moves the read counter
  // to offset + count. A count of 0 does nothing at all.
  void outAndZero(VeskTensorView<T, 2> output, Index offset, Index count, Slice channels,
                  bool update) {
    if (count <= 0) return;
    const Index length = ringLength();
    offset = std::clamp<Index>(offset, 0, length);
    count = std::min({count, length - offset, output.cols()});
    auto rows = mRing.view()(channels, Slice(offset, count));
    const Index outRows = std::min(rows.rows(), output.rows());
    for (Index r = 0; r < outRows; ++r) {
      auto src = rows.row(r);
      auto dst = output.row(r);
      for (Index i = 0; i < count; ++i) {
        dst(i) = src(i);
        src(i) = T{};
      }
    }
    if (update) mReadCounter = offset + count;
  }

  Index ringLength() const { return mMaxSize + mHostSize; }
  Index readCounter() const { return mReadCounter; }
  Index channels() const { return mChannels; }
  Index maxSize() const { return mMaxSize; }
  Index hostBufferSize() const { return mHostSize; }

private:
  void reset() {
    mRing.resize(mChannels, ringLength());
    mReadCounter = 0;
  }

  VeskTensor<T, 2> mRing;
  Index mReadCounter = 0;
  Index mMaxSize = 0;
  Index mChannels = 0;
  Index mHostSize = 0;
};

} // namespace vesk
