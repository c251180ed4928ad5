/*
 * Counts the heap allocations of a thread by intercepting the allocator itself. In a plain build
 * the malloc family and operator new are replaced and forward to glibc; in a sanitizer build a
 * hook reports them instead. Both routes end in noteAllocation, which raises a per-thread total
 * while at least one counter is alive on that thread. A counter remembers the total at its
 * construction and reports the difference, so it must be created, read and destroyed on one
 * thread.
 */
#include "support/AllocationCounter.hpp"

#include <cstddef>
#include <cstdlib>
#include <new>

// Every allocation is counted where all of them meet: in malloc and its relatives, which
// operator new, Eigen and the C libraries all reach. Under a sanitizer, whose allocator
// replaces malloc, its own hooks count them instead.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VESK_TEST_SANITIZER_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VESK_TEST_SANITIZER_HOOKS 1
#endif
#endif

namespace {
thread_local std::size_t tAllocations = 0;
// A depth rather than a flag, so that the end of an inner counter does not switch off an outer
// one.
thread_local int tCounting = 0;

// Runs inside malloc, so it must not allocate: it touches two thread-local integers and nothing
// else.
inline void noteAllocation() {
  if (tCounting > 0) ++tAllocations;
}
} // namespace

#if defined(VESK_TEST_SANITIZER_HOOKS)

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*,
                                                                  std::size_t),
                                                         void (*)(const volatile void*));

namespace {
void countAllocation(const volatile void*, std::size_t) {
  noteAllocation();
}
void ignoreFree(const volatile void*) {}
// The variable exists to make the call happen during static initialisation, before the tests run.
// Its value is not read, hence the attribute.
[[maybe_unused]] const int gHooks =
    __sanitizer_install_malloc_and_free_hooks(&countAllocation, &ignoreFree);
} // namespace

#else

// glibc's own entry points, which the replacements below forward to.
extern "C" {
// Forwarding to these names rather than to malloc keeps the replacements from calling themselves.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

extern "C" {
void* malloc(std::size_t size) {
  // Noted before the attempt, so a request that fails counts as well.
  noteAllocation();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  noteAllocation();
  return __libc_calloc(count, size);
}
// Counts once per call, even when the block shrinks or stays where it is.
void* realloc(void* p, std::size_t size) {
  noteAllocation();
  return __libc_realloc(p, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  noteAllocation();
  return __libc_memalign(alignment, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  noteAllocation();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  noteAllocation();
  // Errors come back as the return value and leave the caller's pointer untouched. The mask test
  // finds powers of two: 32 & 31 is 0 and passes, 24 & 23 is 16 and is refused.
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return 22; // EINVAL
  void* p = __libc_memalign(alignment, size);
  if (!p) return 12; // ENOMEM
  *out = p;
  return 0;
}
// Releases are not counted, so a total does not fall when memory is given back.
void free(void* p) {
  __libc_free(p);
}
}

// operator new goes through malloc, which counts it.
namespace {
void* allocate(std::size_t size) {
  // malloc may return null for a size of 0, which would look like a failure here, while operator
  // new must return a real pointer.
  if (size == 0) size = 1;
  if (void* p = std::malloc(size)) return p;
  throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t align) {
  const std::size_t a = static_cast<std::size_t>(align);
  // aligned_alloc is asked for a multiple of the alignment: 100 bytes at 64 become (100 + 63) / 64
  // * 64 = 128. A size of 0 stays 0 and is replaced by one alignment unit.
  const std::size_t rounded = (size + a - 1) / a * a;
  if (void* p = std::aligned_alloc(a, rounded == 0 ? a : rounded)) return p;
  throw std::bad_alloc();
}
} // namespace

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t a) {
  return allocateAligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return allocateAligned(size, a);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
// Each form of delete can end in free, because the plain and the aligned allocations both come
// from the malloc family.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}

#endif

namespace vesk::test {

// The start is the running total, not 0, so counters can nest: an outer one includes what an inner
// one saw.
AllocationCounter::AllocationCounter() : mStart(tAllocations) {
  ++tCounting;
}
AllocationCounter::~AllocationCounter() {
  --tCounting;
}
std::size_t AllocationCounter::count() const {
  return tAllocations - mStart;
}

} // namespace vesk::test
