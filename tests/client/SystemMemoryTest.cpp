/*
 * Checks how much memory cgroupMemoryRoomBytes reports as left to a process under its Linux
 * control groups. Each case writes a small copy of the proc and sys files into a fresh temporary
 * directory, passes that directory as the root in place of "/", and compares the answer in
 * megabytes. The room expected for a group is its limit less its usage plus its inactive file
 * cache, but not less than zero, and the tightest group on the way up to the mount decides. Cases
 * without a usable limit expect infinity.
 */
#include "client/SystemMemory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace vesk::client;
namespace fs = std::filesystem;

namespace {

// Dividing by this power of two is exact, so comparing in megabytes loses no precision.
constexpr double kMB = 1024.0 * 1024.0;

// A file tree standing for "/": each path (relative) with its text.
using Tree = std::map<std::string, std::string>;

// Returns an empty path if the directory cannot be made, so the caller has to check before using
// it as a root. Removing the tree is also left to the caller.
fs::path writeTree(const Tree& tree) {
  std::string pattern = (fs::temp_directory_path() / "vesk-cgroup-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so pattern must be writable and holds
  // the real path afterwards.
  if (!::mkdtemp(pattern.data())) return {};
  const fs::path root = pattern;
  for (const auto& [path, text] : tree) {
    fs::create_directories((root / path).parent_path());
    // The temporary stream closes at the end of this statement, so the text is flushed before the
    // tested code opens the file.
    std::ofstream(root / path) << text;
  }
  return root;
}

const std::string kV2Mount =
    "30 25 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 "
    "rw,nsdelegate,memory_recursiveprot\n";
// Only the last line's options name the memory controller, so its mount point is the one the v1
// cases put their limit files under.
const std::string kV1Mounts =
    "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
    "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";
// This is 2^63 - 4096: v1 has no word like v2's "max", so the absence of a limit must be
// recognised from a huge number.
const std::string kV1Unlimited = "9223372036854771712\n";

} // namespace

TEST(SystemMemory, ControlGroupLimitsLeaveTheirRoomLessTheUsageTheKernelCannotDrop) {
  struct Case {
    const char* what;
    Tree tree;
    double roomMB; // NaN: no limit
  };
  const double none = NAN;
  // In the first case app.scope has no limit, so its parent decides: 1024 - 256 + 64 = 832 MB. In
  // the second the group leaves 512 - 128 = 384 MB but its parent only 768 - 600 = 168 MB, which
  // wins. The first v1 case counts total_inactive_file and not the inactive_file of 1 byte: 2048 -
  // 1536 + 100 = 612 MB.
  const std::vector<Case> cases = {
      {"v2, the limit two groups up, with dropped cache",
       {{"proc/self/cgroup", "0::/user.slice/app.scope\n"},
        {"proc/self/mountinfo", kV2Mount},
        {"sys/fs/cgroup/user.slice/app.scope/memory.max", "max\n"},
        {"sys/fs/cgroup/user.slice/app.scope/memory.current", "104857600\n"},
        {"sys/fs/cgroup/user.slice/memory.max", "1073741824\n"},
        {"sys/fs/cgroup/user.slice/memory.current", "268435456\n"},
        {"sys/fs/cgroup/user.slice/memory.stat", "anon 201326592\ninactive_file 67108864\n"}},
       1024.0 - 256.0 + 64.0},
      {"v2, the least room of the group and its parent",
       {{"proc/self/cgroup", "0::/a/b\n"},
        {"proc/self/mountinfo", kV2Mount},
        {"sys/fs/cgroup/a/b/memory.max", "536870912\n"},
        {"sys/fs/cgroup/a/b/memory.current", "134217728\n"},
        {"sys/fs/cgroup/a/memory.max", "805306368\n"},
        {"sys/fs/cgroup/a/memory.current", "629145600\n"}},
       768.0 - 600.0},
      {"v2 in a container: the group is the mount's root",
       {{"proc/self/cgroup", "0::/\n"},
        {"proc/self/mountinfo", kV2Mount},
        {"sys/fs/cgroup/memory.max", "2147483648\n"},
        {"sys/fs/cgroup/memory.current", "1073741824\n"}},
       1024.0},
      {"v2 with no limit", // the machine's own group
       {{"proc/self/cgroup", "0::/init.scope\n"},
        {"proc/self/mountinfo", kV2Mount},
        {"sys/fs/cgroup/init.scope/memory.max", "max\n"},
        {"sys/fs/cgroup/init.scope/memory.current", "5000000\n"}},
       none},
      {"v1, its memory controller among others",
       {{"proc/self/cgroup", "5:cpu,cpuacct:/\n4:memory:/docker/abc\n0::/\n"},
        {"proc/self/mountinfo", kV1Mounts},
        {"sys/fs/cgroup/memory/docker/abc/memory.limit_in_bytes", "2147483648\n"},
        {"sys/fs/cgroup/memory/docker/abc/memory.usage_in_bytes", "1610612736\n"},
        {"sys/fs/cgroup/memory/docker/abc/memory.stat",
         "cache 1000\ninactive_file 1\ntotal_inactive_file 104857600\n"},
        {"sys/fs/cgroup/memory/docker/memory.limit_in_bytes", kV1Unlimited},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes", kV1Unlimited}},
       2048.0 - 1536.0 + 100.0},
      {"v1 mounted at the group itself",
       {{"proc/self/cgroup", "4:memory:/docker/abc\n"},
        {"proc/self/mountinfo",
         "40 36 0:36 /docker/abc /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n"},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes", "1073741824\n"},
        {"sys/fs/cgroup/memory/memory.usage_in_bytes", "536870912\n"}},
       512.0},
      {"v1 with no limit",
       {{"proc/self/cgroup", "4:memory:/user\n"},
        {"proc/self/mountinfo", kV1Mounts},
        {"sys/fs/cgroup/memory/user/memory.limit_in_bytes", kV1Unlimited},
        {"sys/fs/cgroup/memory/user/memory.usage_in_bytes", "152092672\n"}},
       none},
      {"usage beyond the limit leaves nothing",
       {{"proc/self/cgroup", "0::/\n"},
        {"proc/self/mountinfo", kV2Mount},
        {"sys/fs/cgroup/memory.max", "104857600\n"},
        {"sys/fs/cgroup/memory.current", "209715200\n"}},
       0.0},
      {"no control group files", {}, none},
      {"a broken limit file counts as none",
       {{"proc/self/cgroup", "0::/\n"},
        {"proc/self/mountinfo", kV2Mount},
        {"sys/fs/cgroup/memory.max", "lots\n"},
        {"sys/fs/cgroup/memory.current", "1\n"}},
       none},
  };
  for (const auto& c : cases) {
    const fs::path root = writeTree(c.tree);
    ASSERT_FALSE(root.empty());
    const double room = cgroupMemoryRoomBytes(root);
    // NaN compares unequal even to itself, so the cases without a limit need their own branch.
    if (std::isnan(c.roomMB))
      EXPECT_TRUE(std::isinf(room)) << c.what << ": no limit, got " << room / kMB << " MB";
    else
      EXPECT_DOUBLE_EQ(room / kMB, c.roomMB) << c.what;
    fs::remove_all(root);
  }
}
