#pragma once

// The F x F distances between the frames of a sound (made by DistanceFuncs::distances),
// stored as 16-bit codes: a distance d in
// [0, range] is kept as round(d / step), step = range / 65534, so every stored value is
// within step / 2 of the distance it codes (for Jensen-Shannon distances, whose range is
// sqrt(ln 2), within 6.36e-6). A distance of exactly 0 stays exactly 0, and a
// not-a-number distance keeps a code of its own that is never below any threshold.
//
// Every reader takes the decoded value, so a comparison with a threshold gives the same
// answer wherever it is made. The whole symmetric matrix is kept, column-major, so the
// distances from one frame are one contiguous column.

#include "core/AlignedMemory.hpp"
#include "core/VeskTensor.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

namespace vesk::algorithm {

class FrameDistances {
public:
  using Code = std::uint16_t;
  static constexpr Code kNotANumber = 0xFFFF;
  static constexpr Code kLargest = 0xFFFE;

  FrameDistances() = default;
  // An F x F matrix of codes for distances in [0, range], not yet written: the threads that
  // fill it are the first to touch its pages.
  FrameDistances(Index frames, double range);
  // The codes of a matrix of doubles (its largest finite value sets the range if none given).
  FrameDistances(const FrameDistances& other);
  FrameDistances& operator=(const FrameDistances& other);
  FrameDistances(FrameDistances&&) noexcept = default;
  FrameDistances& operator=(FrameDistances&&) noexcept = default;
  ~FrameDistances() = default;

  static FrameDistances fromArray(const Eigen::ArrayXXd& distances, double range = 0.0);

  Index rows() const { return mFrames; }
  Index cols() const { return mFrames; }
  Index size() const { return mFrames * mFrames; }
  double range() const { return mRange; }
  // Largest difference between a stored value and the distance it codes.
  double bound() const { return 0.5 * mStep; }

  Code encode(double distance) const {
    if (distance != distance) return kNotANumber;
    if (!(distance > 0.0)) return 0;
    const double code = distance * mInverseStep + 0.5;
    return code >= kLargest ? kLargest : static_cast<Code>(code);
  }
  // 1 / step, by which encode multiplies (for encoders of many distances at once, which
  // must give encode's codes).
  double inverseStep() const { return mInverseStep; }
  double decode(Code code) const {
    return code == kNotANumber ? std::numeric_limits<double>::quiet_NaN()
                               : static_cast<double>(code) * mStep;
  }

  double operator()(Index row, Index col) const { return decode(codes(col)[row]); }
  Code* codes(Index col) { return mCodes.get() + col * mFrames; }
  const Code* codes(Index col) const { return mCodes.get() + col * mFrames; }

  // The distances from one frame (column `col`, contiguous).
  class Column {
  public:
    Column(const FrameDistances& m, Index col) : mMatrix(&m), mCodes(m.codes(col)) {}
    double operator()(Index row) const { return mMatrix->decode(mCodes[row]); }
    Index size() const { return mMatrix->rows(); }

  private:
    const FrameDistances* mMatrix;
    const Code* mCodes;
  };
  Column col(Index col) const { return Column(*this, col); }

  // How many of rows [begin, end) of column `col` hold a distance below `threshold`: the
  // same count as comparing each decoded value, without decoding them.
  Index countBelow(Index col, Index begin, Index end, double threshold) const;

  void zeroDiagonal();
  Eigen::ArrayXXd decoded() const;

  static double bytes(Index frames) {
    return static_cast<double>(frames) * static_cast<double>(frames) * sizeof(Code);
  }

private:
  // The first code whose value is not below `threshold` (65535 when all are below).
  Index codeLimit(double threshold) const;

  struct Free {
    void operator()(Code* p) const { freeAligned(p); }
  };
  Index mFrames = 0;
  double mRange = 0.0;
  double mStep = 0.0;
  double mInverseStep = 0.0;
  std::unique_ptr<Code[], Free> mCodes;
};

} // namespace vesk::algorithm
