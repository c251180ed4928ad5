#pragma once

// Aligned heap blocks on every platform: std::aligned_alloc has no Windows version (its
// blocks could not be given to free there), so Windows uses its own pair of calls.

#include <cstddef>
#include <cstdlib>
#if defined(_WIN32)
#include <malloc.h>
#endif

namespace vesk {

// A block of at least `bytes` bytes at a multiple of `alignment` (a power of two), or null
// when memory is short. Release it with freeAligned only.
inline void* allocateAligned(std::size_t alignment, std::size_t bytes) {
  if (alignment < alignof(std::max_align_t)) alignment = alignof(std::max_align_t);
  const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
  if (rounded < bytes) return nullptr; // overflow
#if defined(_WIN32)
  return _aligned_malloc(rounded == 0 ? alignment : rounded, alignment);
#else
  return std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
#endif
}

inline void freeAligned(void* p) noexcept {
#if defined(_WIN32)
  _aligned_free(p);
#else
  std::free(p);
#endif
}

} // namespace vesk
