#pragma once

// Strided, non-owning views (VeskTensorView) and their owning counterpart (VeskTensor),
// in one or two dimensions. Element (i) lies at start + i * stride0, element (i, j) at
// start + i * stride0 + j * stride1, counted in elements from the data pointer.

#include <Eigen/Core>

#include <algorithm>
#include <array>
#include <cassert>
#include <complex>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace vesk {

using Index = std::int64_t;

// A sub-range of one dimension: `count` elements from `start`, every `step`-th.
// A negative count means "up to the end".
struct Slice {
  Index start = 0;
  Index count = -1;
  Index step = 1;
  Slice(Index s = 0, Index c = -1, Index st = 1) : start(s), count(c), step(st) {}
};

template <typename T, int N>
class VeskTensorView {
  static_assert(N == 1 || N == 2, "views have one or two dimensions");

public:
  using value_type = std::remove_const_t<T>;
  using Extents = std::array<Index, N>;

  VeskTensorView() = default;

  // A contiguous row-major view of the given extents.
  VeskTensorView(T* data, Index start, Extents extents)
      : mData(data), mStart(start), mExtents(extents) {
    if constexpr (N == 1) {
      mStrides = {1};
    } else {
      mStrides = {extents[1], 1};
    }
    mSize = elementCount(extents);
  }

  VeskTensorView(T* data, Index start, Index size, Extents extents, Extents strides)
      : mData(data), mStart(start), mSize(size), mExtents(extents), mStrides(strides) {}

  // A one-dimensional view of `length` elements with `stride`.
  static VeskTensorView strided(T* data, Index start, Index length, Index stride) requires(N == 1) {
    return VeskTensorView(data, start, length, {length}, {stride});
  }

  // A const view of the same elements.
  operator VeskTensorView<const value_type, N>() const requires(!std::is_const_v<T>) {
    return VeskTensorView<const value_type, N>(mData, mStart, mSize, mExtents, mStrides);
  }

  T* data() const { return mData; }
  Index start() const { return mStart; }
  Index size() const { return mSize; }
  Index extent(int d) const { return mExtents[d]; }
  Index stride(int d) const { return mStrides[d]; }
  const Extents& extents() const { return mExtents; }
  const Extents& strides() const { return mStrides; }
  Index rows() const requires(N == 2) { return mExtents[0]; }
  Index cols() const requires(N == 2) { return mExtents[1]; }
  bool empty() const { return mSize == 0; }

  // Pointer to the first element of the view.
  T* ptr() const { return mData + mStart; }

  T& operator()(Index i) const requires(N == 1) {
    assert(i >= 0 && i < mExtents[0]);
    return mData[mStart + i * mStrides[0]];
  }
  T& operator[](Index i) const requires(N == 1) { return (*this)(i); }

  T& operator()(Index i, Index j) const requires(N == 2) {
    assert(i >= 0 && i < mExtents[0] && j >= 0 && j < mExtents[1]);
    return mData[mStart + i * mStrides[0] + j * mStrides[1]];
  }

  VeskTensorView<T, 1> row(Index i) const requires(N == 2) {
    assert(i >= 0 && i < mExtents[0]);
    return VeskTensorView<T, 1>(mData, mStart + i * mStrides[0], mExtents[1], {mExtents[1]},
                                {mStrides[1]});
  }

  VeskTensorView<T, 1> col(Index j) const requires(N == 2) {
    assert(j >= 0 && j < mExtents[1]);
    return VeskTensorView<T, 1>(mData, mStart + j * mStrides[1], mExtents[0], {mExtents[0]},
                                {mStrides[0]});
  }

  VeskTensorView transpose() const requires(N == 2) {
    return VeskTensorView(mData, mStart, mSize, {mExtents[1], mExtents[0]},
                          {mStrides[1], mStrides[0]});
  }

  // A sub-range along the first dimension (N == 1) ...
  VeskTensorView operator()(Slice s) const requires(N == 1) {
    auto [start, count] = resolve(s, mExtents[0]);
    return VeskTensorView(mData, mStart + start * mStrides[0], count, {count},
                          {mStrides[0] * s.step});
  }

  // ... or along both dimensions (N == 2).
  VeskTensorView operator()(Slice r, Slice c) const requires(N == 2) {
    auto [rs, rc] = resolve(r, mExtents[0]);
    auto [cs, cc] = resolve(c, mExtents[1]);
    return VeskTensorView(mData, mStart + rs * mStrides[0] + cs * mStrides[1], rc * cc, {rc, cc},
                          {mStrides[0] * r.step, mStrides[1] * c.step});
  }

  // Copies the elements of another view of the same extents into this one.
  template <typename U>
  void copyFrom(VeskTensorView<U, N> other) const {
    assert(other.extents() == mExtents);
    if constexpr (N == 1) {
      for (Index i = 0; i < mExtents[0]; ++i)
        (*this)(i) = other(i);
    } else {
      for (Index i = 0; i < mExtents[0]; ++i)
        for (Index j = 0; j < mExtents[1]; ++j)
          (*this)(i, j) = other(i, j);
    }
  }

  void fill(value_type v) const {
    if constexpr (N == 1) {
      for (Index i = 0; i < mExtents[0]; ++i)
        (*this)(i) = v;
    } else {
      for (Index i = 0; i < mExtents[0]; ++i)
        for (Index j = 0; j < mExtents[1]; ++j)
          (*this)(i, j) = v;
    }
  }

  // The view as an Eigen map (a column vector for N == 1, a matrix of extents (rows, cols)
  // for N == 2). Writes through the map reach the viewed elements.
  auto asEigen() const {
    using Scalar = value_type;
    if constexpr (N == 1) {
      using Vec = Eigen::Matrix<Scalar, Eigen::Dynamic, 1>;
      using MapT = Eigen::Map<std::conditional_t<std::is_const_v<T>, const Vec, Vec>,
                              Eigen::Unaligned, Eigen::InnerStride<Eigen::Dynamic>>;
      return MapT(ptr(), mExtents[0], Eigen::InnerStride<Eigen::Dynamic>(mStrides[0]));
    } else {
      using Mat = Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic>;
      using StrideT = Eigen::Stride<Eigen::Dynamic, Eigen::Dynamic>;
      using MapT = Eigen::Map<std::conditional_t<std::is_const_v<T>, const Mat, Mat>,
                              Eigen::Unaligned, StrideT>;
      // Eigen's column-major map: inner stride walks down a column (our first Index),
      // outer stride walks across columns (our second Index).
      return MapT(ptr(), mExtents[0], mExtents[1], StrideT(mStrides[1], mStrides[0]));
    }
  }

  // The same map seen as an Eigen array, for element-wise arithmetic.
  auto asEigenArray() const { return asEigen().array(); }

private:
  static Index elementCount(const Extents& e) {
    Index n = 1;
    for (Index x : e)
      n *= x;
    return n;
  }

  static std::pair<Index, Index> resolve(const Slice& s, Index extent) {
    assert(s.step >= 1);
    Index start = std::clamp<Index>(s.start, 0, extent);
    Index available = (extent - start + s.step - 1) / s.step;
    Index count = s.count < 0 ? available : std::min(s.count, available);
    return {start, count};
  }

  T* mData = nullptr;
  Index mStart = 0;
  Index mSize = 0;
  Extents mExtents{};
  Extents mStrides{};
};

// The storage of VeskTensor: std::allocator's, except that elements of plain types made
// without a value are left unwritten (resizeForOverwrite); all others are made as
// std::allocator makes them.
template <typename T>
struct TensorAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = TensorAllocator<U>;
  };
  TensorAllocator() = default;
  template <typename U>
  TensorAllocator(const TensorAllocator<U>&) noexcept {}

  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0 && std::is_trivially_copyable_v<U> &&
                  std::is_trivially_destructible_v<U>)
      return;
    else
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// A contiguous row-major array that owns its elements and hands out views of itself.
template <typename T, int N>
class VeskTensor {
  static_assert(N == 1 || N == 2, "tensors have one or two dimensions");

public:
  using Extents = std::array<Index, N>;
  using View = VeskTensorView<T, N>;
  using ConstView = VeskTensorView<const T, N>;

  VeskTensor() = default;
  explicit VeskTensor(Index n) requires(N == 1) { resize(n); }
  VeskTensor(Index rows, Index cols) requires(N == 2) { resize(rows, cols); }

  // A copy of the elements of any view of the same rank.
  template <typename U>
  explicit VeskTensor(VeskTensorView<U, N> v) {
    Extents e = v.extents();
    if constexpr (N == 1)
      resize(e[0]);
    else
      resize(e[0], e[1]);
    view().copyFrom(v);
  }

  // Sizes that are negative or whose element count overflows throw
  // std::bad_array_new_length (a std::bad_alloc), as new[] does.
  void resize(Index n) requires(N == 1) {
    mData.assign(elementCount(n, 1), T{});
    mExtents = {n};
  }
  void resize(Index rows, Index cols) requires(N == 2) {
    mData.assign(elementCount(rows, cols), T{});
    mExtents = {rows, cols};
  }

  // The same extents as resize gives, with the elements left unwritten: for a caller that
  // writes every one of them before any is read, and chooses which thread first touches
  // their memory.
  void resizeForOverwrite(Index n) requires(N == 1) {
    makeUnwritten(elementCount(n, 1));
    mExtents = {n};
  }
  void resizeForOverwrite(Index rows, Index cols) requires(N == 2) {
    makeUnwritten(elementCount(rows, cols));
    mExtents = {rows, cols};
  }

  // Changes the first extent and keeps the elements of the leading rows (or elements) that
  // remain; new ones are value-initialised. Storage grows geometrically, so growing one row
  // at a time costs amortised constant time per row.
  void resizeOuter(Index extent0) {
    Index inner = 1;
    for (int d = 1; d < N; ++d)
      inner *= mExtents[d];
    mData.resize(elementCount(extent0, inner), T{});
    mExtents[0] = extent0;
  }

  Index size() const { return static_cast<Index>(mData.size()); }
  Index extent(int d) const { return mExtents[d]; }
  const Extents& extents() const { return mExtents; }
  Index rows() const requires(N == 2) { return mExtents[0]; }
  Index cols() const requires(N == 2) { return mExtents[1]; }
  T* data() { return mData.data(); }
  const T* data() const { return mData.data(); }

  T& operator()(Index i) requires(N == 1) { return mData[static_cast<std::size_t>(i)]; }
  const T& operator()(Index i) const requires(N == 1) { return mData[static_cast<std::size_t>(i)]; }
  T& operator[](Index i) requires(N == 1) { return (*this)(i); }
  const T& operator[](Index i) const requires(N == 1) { return (*this)(i); }
  T& operator()(Index i, Index j) requires(N == 2) {
    return mData[static_cast<std::size_t>(i * mExtents[1] + j)];
  }
  const T& operator()(Index i, Index j) const requires(N == 2) {
    return mData[static_cast<std::size_t>(i * mExtents[1] + j)];
  }

  View view() { return View(mData.data(), 0, mExtents); }
  ConstView view() const { return ConstView(mData.data(), 0, mExtents); }
  operator View() { return view(); }
  operator ConstView() const { return view(); }

  auto row(Index i) { return view().row(i); }
  auto row(Index i) const { return view().row(i); }
  auto col(Index j) { return view().col(j); }
  auto col(Index j) const { return view().col(j); }
  auto transpose() { return view().transpose(); }
  auto transpose() const { return view().transpose(); }
  auto asEigen() { return view().asEigen(); }
  auto asEigen() const { return view().asEigen(); }
  auto asEigenArray() { return view().asEigenArray(); }
  auto asEigenArray() const { return view().asEigenArray(); }

  void fill(T v) { std::fill(mData.begin(), mData.end(), v); }

private:
  // Storage for `count` elements, none of them written (see TensorAllocator).
  void makeUnwritten(std::size_t count) {
    mData.clear();
    mData.resize(count);
  }

  static std::size_t elementCount(Index a, Index b) {
    const auto limit = static_cast<Index>(std::vector<T, TensorAllocator<T>>().max_size());
    if (a < 0 || b < 0 || (b != 0 && a > limit / b)) throw std::bad_array_new_length();
    return static_cast<std::size_t>(a * b);
  }

  std::vector<T, TensorAllocator<T>> mData;
  Extents mExtents{};
};

using RealVectorView = VeskTensorView<double, 1>;
using RealMatrixView = VeskTensorView<double, 2>;
using ComplexVectorView = VeskTensorView<std::complex<double>, 1>;
using ComplexMatrixView = VeskTensorView<std::complex<double>, 2>;
using RealVector = VeskTensor<double, 1>;
using RealMatrix = VeskTensor<double, 2>;
using ComplexVector = VeskTensor<std::complex<double>, 1>;
using ComplexMatrix = VeskTensor<std::complex<double>, 2>;

} // namespace vesk
