// vesk-maxhost runs the built plug-ins in the stand-in host: with the same seed and settings
// it writes the same samples and the same frame record as vesk-render, byte for byte, for
// every object, from a 16-bit source and from the renderer's own 24-bit and float files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

std::string bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class VeskMaxHost : public ::testing::Test {
protected:
  void SetUp() override {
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
    return std::system((command + " 2>/dev/null").c_str());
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
    const std::string tag = std::to_string(n++);
    const fs::path renderWav = mDir / ("render" + tag + ".wav");
    const fs::path renderCsv = mDir / ("render" + tag + ".csv");
    const fs::path hostWav = mDir / ("host" + tag + ".wav");
    const fs::path hostCsv = mDir / ("host" + tag + ".csv");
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
    EXPECT_GT(samples.size(), 44u + 3u * 22050u);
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

} // namespace
} // namespace vesk::test
