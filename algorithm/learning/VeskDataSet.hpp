#pragma once

#include "core/VeskTensor.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

namespace vesk {

// A table of fixed-length points, each filed under a unique id, kept in insertion order.
// Row r of data() is the point added r-th and ids()(r) its id.
template <typename IdType, typename DataType, int PointRank>
class VeskDataSet {
  static_assert(PointRank == 1, "points are one-dimensional");

public:
  explicit VeskDataSet(Index dims = 0)
      : mData(0, std::max<Index>(dims, 0)), mDims(std::max<Index>(dims, 0)) {
    mIndex.max_load_factor(1.0f);
  }

  // Adds a point under a new id. Returns false, leaving the set unchanged, when the id is
  // already present (the first point stored under an id wins). A point longer than dims is
  // cut; a shorter one is padded with zeros.
  bool add(IdType id, VeskTensorView<const DataType, 1> point) {
    if (mIndex.find(id) != mIndex.end()) return false;
    const Index r = size();
    try {
      mData.resizeOuter(r + 1);
      mIds.resizeOuter(r + 1);
      mIndex.emplace(id, r);
    } catch (...) {
      // Index, ids and data must keep describing the same rows.
      mData.resizeOuter(r);
      mIds.resizeOuter(r);
      throw;
    }
    const Index count = std::min(mDims, point.size());
    for (Index j = 0; j < count; ++j)
      mData(r, j) = point(j);
    mIds(r) = std::move(id);
    return true;
  }

  Index size() const { return mData.rows(); }
  Index dims() const { return mDims; }
  const VeskTensor<DataType, 2>& data() const { return mData; }
  const VeskTensor<IdType, 1>& ids() const { return mIds; }

  // Row of the point stored under id, or -1 when there is none.
  Index rowOf(const IdType& id) const {
    auto it = mIndex.find(id);
    return it == mIndex.end() ? -1 : it->second;
  }

private:
  std::unordered_map<IdType, Index> mIndex;
  VeskTensor<IdType, 1> mIds;
  VeskTensor<DataType, 2> mData;
  Index mDims;
};

using StringDataSet = VeskDataSet<std::string, double, 1>;

} // namespace vesk
