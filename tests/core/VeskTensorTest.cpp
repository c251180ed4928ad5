/*
 * Checks row-major tensors that own their storage and the views laid over it. The view tests fill
 * a matrix so that element (i, j) holds i * 10 + j, then transpose, slice or map it to Eigen and
 * tell from a value which row and column was reached. Writes through a view are looked for in the
 * owner. The tensor tests cover deep copies, resizing and refused sizes.
 */
#include "core/VeskTensor.hpp"
#include "support/AllocationCounter.hpp"

#include <gtest/gtest.h>

using namespace vesk;

namespace {

RealMatrix counting(Index rows, Index cols) {
  RealMatrix m(rows, cols);
  for (Index i = 0; i < rows; ++i)
    for (Index j = 0; j < cols; ++j)
      m(i, j) = static_cast<double>(i * 10 + j);
  return m;
}

} // namespace

TEST(VeskTensorView, RowMajorLayoutRowsColumnsAndTranspose) {
  RealMatrix m = counting(3, 4);
  RealMatrixView v = m.view();
  EXPECT_EQ(v.stride(0), 4);
  EXPECT_EQ(v.stride(1), 1);
  EXPECT_EQ(v(2, 3), 23.0);

  auto r = v.row(1);
  EXPECT_EQ(r.size(), 4);
  EXPECT_EQ(r(3), 13.0);
  auto c = v.col(2);
  EXPECT_EQ(c.size(), 3);
  EXPECT_EQ(c.stride(0), 4);
  EXPECT_EQ(c(2), 22.0);

  auto t = v.transpose();
  EXPECT_EQ(t.rows(), 4);
  EXPECT_EQ(t.cols(), 3);
  EXPECT_EQ(t(3, 2), 23.0);
  t(0, 1) = -1.0; // views write through to the owner
  EXPECT_EQ(m(1, 0), -1.0);
}

TEST(VeskTensorView, SlicesAreViewsWithScaledStrides) {
  RealMatrix m = counting(5, 6);
  // The second Slice argument is a length counted before the stride: 3 rows from row 1 are 1..3,
  // and stride 2 leaves rows 1 and 3. So s(1, 3) is row 1 + 1 * 2, column 2 + 3, which holds 35.
  auto s = m.view()(Slice(1, 3, 2), Slice(2)); // rows 1, 3; columns 2..5
  EXPECT_EQ(s.rows(), 2);
  EXPECT_EQ(s.cols(), 4);
  EXPECT_EQ(s(0, 0), 12.0);
  EXPECT_EQ(s(1, 3), 35.0);

  RealVector v(10);
  for (Index i = 0; i < 10; ++i)
    v(i) = static_cast<double>(i);
  // A length of -1 runs to the end.
  auto every3 = v.view()(Slice(1, -1, 3)); // 1, 4, 7
  ASSERT_EQ(every3.size(), 3);
  EXPECT_EQ(every3(2), 7.0);
  auto clipped = v.view()(Slice(8, 5)); // only two left
  EXPECT_EQ(clipped.size(), 2);
}

TEST(VeskTensorView, EigenMapsFollowStrides) {
  RealMatrix m = counting(3, 4);
  auto e = m.view().asEigen();
  EXPECT_EQ(e.rows(), 3);
  EXPECT_EQ(e.cols(), 4);
  EXPECT_EQ(e(2, 1), 21.0);
  EXPECT_DOUBLE_EQ(e.row(1).sum(), 10 + 11 + 12 + 13);

  auto te = m.view().transpose().asEigen();
  EXPECT_EQ(te(1, 2), 21.0);

  auto colMap = m.view().col(3).asEigen();
  EXPECT_DOUBLE_EQ(colMap.sum(), 3 + 13 + 23);
  colMap *= 2.0;
  EXPECT_EQ(m(2, 3), 46.0);

  VeskTensorView<const double, 2> cv = m.view();
  EXPECT_EQ(cv.asEigen()(0, 3), 6.0);
}

TEST(VeskTensorView, MakingViewsAllocatesNothing) {
  RealMatrix m = counting(8, 8);
  double sum = 0;
  {
    // Built after the matrix, so the matrix's own storage is not counted.
    test::AllocationCounter counter;
    for (Index i = 0; i < 8; ++i)
      sum += m.view().transpose().row(i)(Slice(0, 4)).asEigen().sum();
    EXPECT_EQ(counter.count(), 0u);
  }
  EXPECT_GT(sum, 0.0);
}

TEST(VeskTensor, CopiesAreDeepAndViewsOfComplex) {
  ComplexMatrix a(2, 3);
  a(1, 2) = {1.0, -2.0};
  ComplexMatrix b = a;
  b(1, 2) = 0.0;
  EXPECT_EQ(a(1, 2), std::complex<double>(1.0, -2.0));
  // The matrix is a temporary that dies with this statement, so the vector must have copied the
  // row.
  RealVector fromView(counting(2, 3).view().row(1));
  EXPECT_EQ(fromView(2), 12.0);
}

TEST(VeskTensor, ResizeOuterKeepsLeadingRows) {
  RealMatrix m = counting(2, 3);
  m.resizeOuter(4);
  ASSERT_EQ(m.rows(), 4);
  EXPECT_EQ(m(1, 2), 12.0) << "existing rows survive growing";
  EXPECT_EQ(m(3, 0), 0.0) << "new rows are zero";
  m.resizeOuter(1);
  EXPECT_EQ(m.size(), 3);
  EXPECT_EQ(m(0, 1), 1.0);
}

TEST(VeskTensor, ImpossibleSizesThrowBadAllocAndKeepTheTensor) {
  RealMatrix m(2, 3);
  // The product is 2^102, which would wrap to 0 in 64 bits and look like a small request.
  EXPECT_THROW(m.resize(Index{1} << 62, Index{1} << 40), std::bad_alloc);
  EXPECT_THROW(m.resize(-1, 3), std::bad_alloc);
  EXPECT_EQ(m.rows(), 2);
  EXPECT_EQ(m.cols(), 3);
  RealVector v(4);
  EXPECT_THROW(v.resize(-5), std::bad_alloc);
  EXPECT_EQ(v.size(), 4);
}
