#pragma once

// The F x F distances between the frames of a sound (made by DistanceFuncs::distances),
// stored as 16-bit codes: a distance d in
// [0, range] is kept as round(d / step), step = range / 65534, so every stored value is
// within step / 2 of the distance it codes (for Jensen-Shannon distances, whose range is
// sqrt(ln 2), within 6.36e-6). A distance of exactly 0 stays exactly 0, and a
// not-a-number distance keeps a code of its own that is never below any threshold.
//
// Every reader takes the decoded value, so a comparison with a threshold gives the same
// answer wherever it is made. The matrix is column-major, in one of two layouts:
// - kWhole keeps the whole symmetric matrix, so the distances from one frame are one
//   contiguous column (a walk that scans a frame's column at every jump needs this);
// - kLower keeps only the lower triangle, column c from row c down, in half the memory: the
//   distances from frame c to the frames after it are contiguous, those to the frames before
//   it lie across the earlier columns (row c of each).

#include "algorithm/parallel/AnalysisProgress.hpp"
#include "core/AlignedMemory.hpp"
#include "core/VeskTensor.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>

namespace vesk::algorithm {

class FrameDistances {
public:
  using Code = std::uint16_t;
  static constexpr Code kNotANumber = 0xFFFF;
  static constexpr Code kLargest = 0xFFFE;

  enum class Layout { kWhole, kLower };

  FrameDistances() = default;
  // An F x F matrix of codes for distances in [0, range], not yet written: the threads that
  // fill it are the first to touch its pages.
  FrameDistances(Index frames, double range, Layout layout = Layout::kWhole);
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
  Layout layout() const { return mLayout; }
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

  double operator()(Index row, Index col) const {
    if (mLayout == Layout::kLower && row < col) std::swap(row, col);
    return decode(codes(col)[row]);
  }
  // Column `col`, indexed by row: rows col and below in either layout, every row in kWhole.
  Code* codes(Index col) { return mCodes.get() + columnStart(col); }
  const Code* codes(Index col) const { return mCodes.get() + columnStart(col); }

  // Before the codes are first written: has the system back them with memory now, on
  // `threads` threads, where it has a way to that costs less than a page fault at the first
  // write of each page (Linux: MADV_POPULATE_WRITE, 2 MB at a time; elsewhere nothing).
  // Between stretches `progress` hears that no pair is done yet; once it answers false the
  // rest is left and AnalysisStopped thrown on the calling thread.
  void populate(Index threads, const AnalysisProgress& progress);
  // Once the lower triangle is written: in kWhole, copies it to the upper one.
  void mirror(Index threads);

  // The distances from one frame (column `col`, contiguous; in kLower rows col and below).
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

  // How many of rows [begin, end) of column `col` hold a distance below `threshold` (in
  // kLower, begin >= col): the same count as comparing each decoded value, without decoding
  // them.
  Index countBelow(Index col, Index begin, Index end, double threshold) const;

  void zeroDiagonal();
  Eigen::ArrayXXd decoded() const;

  static double bytes(Index frames, Layout layout = Layout::kWhole) {
    return static_cast<double>(storedCodes(frames, layout)) * sizeof(Code);
  }

private:
  // Codes kept for F frames: F x F, or F (F + 1) / 2 of the lower triangle.
  static Index storedCodes(Index frames, Layout layout) {
    return layout == Layout::kWhole ? frames * frames : frames * (frames + 1) / 2;
  }
  // Where column `col` would hold row 0: the earlier columns hold F, F - 1, ... codes in
  // kLower, so row r of column c lies at c F - c (c + 1) / 2 + r, never before the start.
  Index columnStart(Index col) const {
    return mLayout == Layout::kWhole ? col * mFrames : col * mFrames - col * (col + 1) / 2;
  }

  // The first code whose value is not below `threshold` (65535 when all are below).
  Index codeLimit(double threshold) const;

  struct Free {
    void operator()(Code* p) const { freeAligned(p); }
  };
  Index mFrames = 0;
  Layout mLayout = Layout::kWhole;
  double mRange = 0.0;
  double mStep = 0.0;
  double mInverseStep = 0.0;
  std::unique_ptr<Code[], Free> mCodes;
};

} // namespace vesk::algorithm
