// vesk-maxhost runs the built plug-ins in the stand-in host: with the same seed and settings
// it writes the same samples and the same frame record as vesk-render, byte for byte, for
// every object, from a 16-bit source and from the renderer's own 24-bit and float files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode so that comparisons are byte for byte. A file that cannot be opened reads
// as an empty string, so two missing files would compare equal; callers that compare two outputs
// also check for a minimum size.
std::string bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class VeskMaxHost : public ::testing::Test {
protected:
  void SetUp() override {
    // The test's name is part of the folder's name, so tests of this fixture running side by side
    // in separate processes do not share or delete each other's files.
    mDir =
        fs::temp_directory_path() /
        ("vesk-maxhost-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(mDir);
  }
  void TearDown() override { fs::remove_all(mDir); }

  // Runs a program with arguments (paths made here, so plain quoting is enough).
  static int run(const std::string& program, const std::vector<std::string>& args) {
    std::string command = "\"" + program + "\"";
    for (const std::string& a : args)
      command += " \"" + a + "\"";
    // The result is the raw wait status of the shell, not an exit code. It is 0 exactly when the
    // program succeeded; for any other expected code the caller must unpack it with WEXITSTATUS.
    return std::system((command + " 2>/dev/null").c_str());
  }

  // Starts vesk-maxhost in the test's folder with the plug-ins built here, its standard error
  // into stderr.txt there.
  pid_t spawnHost(std::vector<std::string> args) const {
    // The program's path goes first because it serves twice in the child: as the file to execute
    // and as the conventional argv[0]. The list is taken by value, so the caller's arguments stay
    // as they were.
    args.insert(args.begin(), VESK_MAXHOST_PATH);
    args.insert(args.end(), {"--externals", VESK_PLUGIN_DIR});
    const pid_t pid = ::fork();
    // The parent leaves here with the child's pid, or with -1 if the fork failed. Everything below
    // runs in the child only, which must end in execv or _exit and never return into the test
    // framework.
    if (pid != 0) return pid;
    std::vector<char*> argv;
    for (std::string& a : args)
      argv.push_back(a.data());
    // execv finds the end of the arguments by this null pointer. The other pointers refer into the
    // strings of args, which stay alive until the program is replaced.
    argv.push_back(nullptr);
    const int err = ::open((mDir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // After the change of folder, relative names such as "out.wav" in a test's arguments refer to
    // the test's own folder. _exit skips the exit handlers and buffered output copied from the
    // parent, and 127 matches none of the statuses the tests expect (0, 1 and 2).
    if (::chdir(mDir.c_str()) != 0 || err < 0) ::_exit(127);
    ::dup2(err, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }

  struct Ended {
    int status = -1; // the exit status; -1 when a signal ended it
    std::string err;
  };
  Ended waitFor(pid_t pid) const {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Standard error is read only after waitpid has returned, when the child can write no more.
    // The file is truncated at each spawn, so it holds the messages of the latest run alone.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, bytesOf(mDir / "stderr.txt")};
  }
  Ended runHost(const std::vector<std::string>& args) const { return waitFor(spawnHost(args)); }

  // What the folder holds beside `expected` and the captured standard error.
  std::vector<std::string> strayFiles(std::vector<std::string> expected) const {
    // Only the top level of the folder is listed, by name. A subfolder the test made has to be in
    // the expected list itself, and what lies inside it is not looked at.
    expected.push_back("stderr.txt");
    std::vector<std::string> stray;
    for (const auto& entry : fs::directory_iterator(mDir))
      if (std::find(expected.begin(), expected.end(), entry.path().filename()) == expected.end())
        stray.push_back(entry.path().filename().string());
    return stray;
  }

  fs::path mDir;
};

TEST_F(VeskMaxHost, WritesWhatTheRendererWritesForEveryObject) {
  const fs::path source16 = VESK_EXAMPLE_SOUND;
  const fs::path source24 = mDir / "source24.wav";
  const fs::path sourceFloat = mDir / "sourcefloat.wav";
  // The renderer's own files as sources: 24-bit PCM, and float samples beyond full scale.
  ASSERT_EQ(run(VESK_RENDER_PATH, {"meshroam", source16.string(), "-o", source24.string(),
                                   "--seconds", "2", "--seed", "1", "-q"}),
            0);
  ASSERT_EQ(
      run(VESK_RENDER_PATH, {"meshroam", source16.string(), "-o", sourceFloat.string(), "--seconds",
                             "2", "--seed", "1", "--float", "--gain", "8", "-q"}),
      0);
  struct Case {
    const char* object;
    fs::path source;
    std::vector<std::string> settings;
  };
  const std::vector<Case> cases = {
      {"meshroam", source16, {"--seed", "7"}},
      {"meshmote", source16, {"--seed", "7", "--phase", "Original", "--nclusters", "5"}},
      {"meshcycle", source16, {"--seed", "7"}},
      {"meshroam", source24, {"--seed", "3", "--fftsettings", "512", "128"}},
      {"meshmote", sourceFloat, {"--seed", "3", "--maxfftsize", "4096", "--fftsettings", "1024"}},
      {"meshcycle", sourceFloat, {"--seed", "3"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.object) + " " + c.source.filename().string());
    // Each case gets its own number, so the first writes render0.wav and host0.wav and the next
    // render1.wav and host1.wav. No comparison can then read a file left by an earlier case.
    const std::string tag = std::to_string(n++);
    const fs::path renderWav = mDir / ("render" + tag + ".wav");
    const fs::path renderCsv = mDir / ("render" + tag + ".csv");
    const fs::path hostWav = mDir / ("host" + tag + ".wav");
    const fs::path hostCsv = mDir / ("host" + tag + ".csv");
    // Both programs receive these same arguments after their own paths, so seed, length and
    // settings cannot drift apart between the two runs. The host's command differs only in its
    // output names, the plug-in folder and the missing -q.
    std::vector<std::string> common = {"--seconds", "3"};
    common.insert(common.end(), c.settings.begin(), c.settings.end());
    std::vector<std::string> render = {c.object,   c.source.string(),  "-o", renderWav.string(),
                                       "--record", renderCsv.string(), "-q"};
    std::vector<std::string> host = {c.object,   c.source.string(), "-o",          hostWav.string(),
                                     "--record", hostCsv.string(),  "--externals", VESK_PLUGIN_DIR};
    render.insert(render.end(), common.begin(), common.end());
    host.insert(host.end(), common.begin(), common.end());
    ASSERT_EQ(run(VESK_RENDER_PATH, render), 0);
    ASSERT_EQ(run(VESK_MAXHOST_PATH, host), 0);
    const std::string samples = bytesOf(renderWav);
    // The bound is 44 + 3 * 22050 = 66194 bytes, the 44 being a plain WAV header. Without it two
    // empty or truncated outputs would pass as equal; the line count of the record below serves
    // the same end.
    EXPECT_GT(samples.size(), 44u + 3u * 22050u);
    // Compared as a plain condition, so that a mismatch does not print two whole binary files into
    // the log, as EXPECT_EQ would.
    EXPECT_TRUE(samples == bytesOf(hostWav)) << "the samples differ";
    const std::string record = bytesOf(renderCsv);
    EXPECT_GT(std::count(record.begin(), record.end(), '\n'), 100);
    EXPECT_EQ(record, bytesOf(hostCsv));
  }
}

TEST_F(VeskMaxHost, RefusesWhatItCannotRunWithoutWritingAnything) {
  const fs::path out = mDir / "out.wav";
  const std::string source = VESK_EXAMPLE_SOUND;
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // Status 2 stands for a command line that is refused: an unknown attribute, the source given as
  // an attribute, an unknown object. Status 1 stands for an accepted command whose run then fails.
  const std::vector<Case> cases = {
      {{"meshroam", source, "-o", out.string(), "--nosuchattribute", "1"}, 2},
      {{"meshroam", source, "-o", out.string(), "--source", "x"}, 2},
      {{"nosuchobject", source, "-o", out.string()}, 2},
      {{"meshroam", (mDir / "missing.wav").string(), "-o", out.string()}, 1},
      {{"meshroam", source, "-o", out.string(), "--numbands", "0"}, 1}, // the analysis fails
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--externals", VESK_PLUGIN_DIR});
    EXPECT_EQ(WEXITSTATUS(run(VESK_MAXHOST_PATH, args)), c.status);
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(VeskMaxHost, OutputsNeverReplaceTheSourceOrEachOtherHoweverSpelt) {
  fs::copy_file(VESK_EXAMPLE_SOUND, mDir / "s.wav");
  // The link's target is relative and is resolved from the link's own folder, so soft.wav leads to
  // the s.wav beside it. Comparing the names as text would not reveal that they are one file.
  fs::create_symlink("s.wav", mDir / "soft.wav");
  const std::string before = bytesOf(mDir / "s.wav");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"meshroam", "s.wav", "-o", "s.wav"}, "-o and SOURCE name the same file"},
      {{"meshroam", "s.wav", "-o", "./s.wav"}, "-o and SOURCE name the same file"},
      {{"meshroam", "s.wav", "-o", "soft.wav"}, "-o and SOURCE name the same file"},
      {{"meshroam", "s.wav", "-o", "o.wav", "--record", "s.wav"},
       "--record and SOURCE name the same file"},
      // Files yet to be made, by two spellings.
      {{"meshroam", "s.wav", "-o", "o2.wav", "--record", "./o2.wav"},
       "--record and -o name the same file"},
      {{"meshroam", "s.wav", "-o", "sub/../o3.wav", "--record", "o3.wav"},
       "--record and -o name the same file"},
  };
  // The folder has to exist for "sub/../o3.wav" to resolve on disk to the same place as "o3.wav".
  fs::create_directory(mDir / "sub");
  for (const auto& c : cases) {
    const Ended r = runHost(c.args);
    EXPECT_EQ(r.status, 2) << c.args[3] << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(bytesOf(mDir / "s.wav"), before);
  EXPECT_TRUE(fs::is_symlink(mDir / "soft.wav"));
  // None of the output names o.wav, o2.wav and o3.wav is in the list, so a refused run that had
  // already created one of them would show up here.
  EXPECT_TRUE(strayFiles({"s.wav", "soft.wav", "sub"}).empty());
}

TEST_F(VeskMaxHost, ALinkIsWrittenThroughAndAFailedRunReplacesNothing) {
  fs::create_directory(mDir / "real");
  std::ofstream(mDir / "real" / "target.wav") << "earlier";
  fs::create_symlink("real/target.wav", mDir / "link.wav");
  std::ofstream(mDir / "out.wav") << "earlier";
  const std::vector<std::string> common = {"--seconds", "1", "--seed", "1"};
  auto args = [&](std::vector<std::string> extra) {
    std::vector<std::string> all = {"meshroam", VESK_EXAMPLE_SOUND};
    all.insert(all.end(), extra.begin(), extra.end());
    all.insert(all.end(), common.begin(), common.end());
    return all;
  };
  Ended r = runHost(args({"-o", "link.wav"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(mDir / "link.wav"));
  // A WAV file starts with "RIFF", so the old text "earlier" was replaced in the target itself
  // while link.wav stayed a link.
  EXPECT_EQ(bytesOf(mDir / "real" / "target.wav").substr(0, 4), "RIFF");

  // A record into a folder that does not exist fails before anything is put in place.
  r = runHost(args({"-o", "out.wav", "--record", "missing/r.csv"}));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("cannot write 'missing/r.csv'"), std::string::npos) << r.err;
  EXPECT_EQ(bytesOf(mDir / "out.wav"), "earlier");

  // A full disk, as a file size limit makes it: nothing left, nothing replaced.
  struct rlimit previous {};
  ::getrlimit(RLIMIT_FSIZE, &previous);
  struct rlimit limited = previous;
  // Only the soft limit is lowered, which lets the test raise it again without privileges. The
  // child inherits the limit at the fork and keeps it through execv, so the parent can restore its
  // own as soon as spawnHost returns.
  limited.rlim_cur = 20000;
  ::setrlimit(RLIMIT_FSIZE, &limited);
  const pid_t pid = spawnHost(args({"-o", "out.wav", "--record", "r.csv"}));
  ::setrlimit(RLIMIT_FSIZE, &previous);
  r = waitFor(pid);
  // Going over the limit also raises SIGXFSZ, which by default ends the process and would give -1
  // here. Status 1 with the message shows that the host met the failed write as an ordinary error.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("cannot write 'out.wav': File too large"), std::string::npos) << r.err;
  EXPECT_EQ(bytesOf(mDir / "out.wav"), "earlier");
  const std::vector<std::string> stray = strayFiles({"real", "link.wav", "out.wav"});
  // The streamed message is evaluated only when the expectation fails, so front() is never called
  // on an empty list.
  EXPECT_TRUE(stray.empty()) << "left " << stray.front();
}

TEST_F(VeskMaxHost, AnInterruptedRunLeavesNothingBehind) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    // 3000 seconds of output are requested so that the run is still going when the signal arrives
    // 1.5 seconds later.
    const pid_t pid = spawnHost({"meshroam", VESK_EXAMPLE_SOUND, "-o", "out.wav", "--record",
                                 "r.csv", "--seconds", "3000"});
    // A failed fork must stop the test here, because kill with a pid of -1 would signal every
    // process the user may signal.
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ::kill(pid, signal);
    const Ended r = waitFor(pid);
    // Status 1 means the program caught the signal and exited by itself; had the signal's default
    // action ended it, waitFor would report -1.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    const std::vector<std::string> stray = strayFiles({});
    EXPECT_TRUE(stray.empty()) << "left " << stray.front();
  }
}

} // namespace
} // namespace vesk::test
