#include "client/ProcessState.hpp"

#include <cstdio>
#include <cstdlib>
#include <type_traits>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#if defined(__APPLE__)
#include <sys/sysctl.h>
#endif
#if defined(__linux__)
#include <dirent.h>
#endif
#endif

namespace vesk::client {

static_assert(std::is_standard_layout_v<ProcessState> && std::is_trivially_copyable_v<ProcessState>,
              "the state is a plain page that every copy reads in place");
static_assert(sizeof(ProcessState) == 40, "the fields of layout 1 never move");

namespace {

constexpr std::size_t kPageBytes = 4096;
static_assert(sizeof(ProcessState) <= kPageBytes);

#if defined(_WIN32)

// A named mapping of the paging file: made zero-filled by the first copy, opened by the others
// (the call does one or the other atomically), and gone with the process's last handle.
ProcessState* attachShared() {
  wchar_t name[64];
  std::swprintf(name, 64, L"Local\\vesk-state%d-%lu", ProcessState::kLayout,
                static_cast<unsigned long>(GetCurrentProcessId()));
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      static_cast<DWORD>(kPageBytes), name);
  if (!mapping) return nullptr;
  void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kPageBytes);
  if (!view) {
    CloseHandle(mapping);
    return nullptr;
  }
  return static_cast<ProcessState*>(view); // the handle stays open for the process's life
}

#else

} // namespace

// Field 22 of /proc/<pid>/stat on Linux. The process may end while it is read: the read then
// fails, and 0 says so, as for any process that does not run.
unsigned long long impl::processStartTime(long pid) {
#if defined(__linux__)
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  // The name is at most 64 bytes and the 52 numbers that follow are short.
  char text[2048];
  std::size_t size = 0;
  while (size < sizeof text - 1) {
    const ssize_t got = ::read(fd, text + size, sizeof text - 1 - size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) size = 0;
      break;
    }
    size += static_cast<std::size_t>(got);
  }
  ::close(fd);
  text[size] = '\0';
  // Fields counted after the command name's closing parenthesis.
  const char* close = std::strrchr(text, ')');
  if (!close) return 0;
  const char* at = close + 1;
  for (int field = 3; field < 22 && *at; ++field) {
    while (*at == ' ')
      ++at;
    while (*at && *at != ' ')
      ++at;
  }
  return std::strtoull(at, nullptr, 10);
#elif defined(__APPLE__)
  int query[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, static_cast<int>(pid)};
  kinfo_proc info{};
  std::size_t size = sizeof info;
  if (sysctl(query, 4, &info, &size, nullptr, 0) != 0) return 0;
  return static_cast<unsigned long long>(info.kp_proc.p_starttime.tv_sec) * 1000000ULL +
         static_cast<unsigned long long>(info.kp_proc.p_starttime.tv_usec);
#else
  (void)pid;
  return 0;
#endif
}

namespace {

using impl::processStartTime;

constexpr const char* kNameFormat = "vesk%d-%lx-%llx";

// The objects of processes that ended without removing theirs (killed, or crashed), where
// the system lists them (Linux, in /dev/shm).
void removeObjectsOfEndedProcesses() {
#if defined(__linux__)
  DIR* folder = opendir("/dev/shm");
  if (!folder) return;
  while (const dirent* entry = readdir(folder)) {
    int layout = 0;
    unsigned long pid = 0;
    unsigned long long started = 0;
    if (std::sscanf(entry->d_name, kNameFormat, &layout, &pid, &started) != 3 ||
        layout != ProcessState::kLayout || static_cast<pid_t>(pid) == getpid())
      continue;
    if (processStartTime(static_cast<pid_t>(pid)) != started)
      shm_unlink((std::string("/") + entry->d_name).c_str());
  }
  closedir(folder);
#endif
}

// The name of the object while this process made it, and made by which process (a child
// forked without exec shares the page, and leaves the name alone).
char gOwnName[40];
pid_t gOwner = 0;

void unlinkOwnName() {
  if (getpid() == gOwner) shm_unlink(gOwnName);
}

// A POSIX shared memory object: the first copy makes it (exclusively) and sizes it, which
// fills it with zeros; the others open it once it has its size. The name goes at exit. A
// process killed or crashed leaves its page behind, which the start time in the name keeps
// from any later process; where the system lists the objects, the next process to make one
// removes it.
ProcessState* attachShared() {
  char name[sizeof gOwnName] = "/";
  // At most 31 characters, for macOS.
  std::snprintf(name + 1, sizeof name - 1, kNameFormat, ProcessState::kLayout,
                static_cast<unsigned long>(getpid()), processStartTime(getpid()));
  int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
  const bool made = fd >= 0;
  if (made) {
    if (ftruncate(fd, static_cast<off_t>(kPageBytes)) != 0) {
      close(fd);
      shm_unlink(name);
      return nullptr;
    }
  } else {
    if (errno != EEXIST || (fd = shm_open(name, O_RDWR, 0)) < 0) return nullptr;
    // Only a page of this user's is this process's: another user's, made under the same
    // name beforehand, is not trusted (each copy then keeps its own state).
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_uid != geteuid()) {
      close(fd);
      return nullptr;
    }
    // Another copy made it a moment ago and may not have sized it yet.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (fstat(fd, &info) == 0 && info.st_size < static_cast<off_t>(kPageBytes)) {
      if (std::chrono::steady_clock::now() > giveUp) {
        close(fd);
        return nullptr;
      }
      std::this_thread::yield();
    }
  }
  void* page = mmap(nullptr, kPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (page == MAP_FAILED) {
    if (made) shm_unlink(name);
    return nullptr;
  }
  if (made) {
    std::snprintf(gOwnName, sizeof gOwnName, "%s", name);
    gOwner = getpid();
    std::atexit(&unlinkOwnName);
    removeObjectsOfEndedProcesses();
  }
  return static_cast<ProcessState*>(page);
}

#endif

ProcessState* attach() {
  if (ProcessState* shared = attachShared()) return shared;
  static ProcessState own{};
  return &own;
}

} // namespace

ProcessState& processState() {
  static ProcessState* const state = attach();
  return *state;
}

} // namespace vesk::client
