// The Linux externals carry the C++ runtime in them, whose std::random_device can draw from
// arc4random, a name only glibc 2.36 and later have. This one, from the kernel's getrandom
// (glibc 2.25), is what the runtime links to instead, so that the externals load on systems a
// little older too (Ubuntu 22.04 has glibc 2.35).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <sys/random.h>

extern "C" __attribute__((visibility("hidden"))) std::uint32_t arc4random() noexcept {
  std::uint32_t value = 0;
  for (;;) {
    const ssize_t n = getrandom(&value, sizeof value, 0);
    if (n == static_cast<ssize_t>(sizeof value)) return value;
    if (n < 0 && errno != EINTR) break;
  }
  // A kernel without getrandom (before 3.17).
  if (std::FILE* device = std::fopen("/dev/urandom", "rb")) {
    if (std::fread(&value, sizeof value, 1, device) != 1) value = 0;
    std::fclose(device);
  }
  return value;
}
