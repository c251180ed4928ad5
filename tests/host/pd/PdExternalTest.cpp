// Runs the objects' externals in the real Pd, headless, with patches written here: creation,
// constraint warnings, analysis on an array, playback recorded with tabwrite~, the output
// buffer, failing analyses, reports on the dump outlet, and each help patch.
//
// Pd exits with status 0 even when an object fails or prints an error, so every run's console
// is checked for "error:" and "couldn't create"; a patch that never quits is ended by timeout.

#include "client/Version.hpp"
#include "host/pd/HelpPatch.hpp"
#include "support/ObjectList.hpp"
#include "support/Signals.hpp"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vesk;
namespace fs = std::filesystem;
using pd::PatchWriter;

namespace {

constexpr int kRate = 44100;
// Seconds after which a patch that never quits is ended: many times what the longest analysis
// here takes on two cores, since a loaded machine may stretch it several times over.
constexpr const char* kPdTimeLimitSeconds = "300";

struct PdRun {
  int status = -1;
  std::string console;

  bool says(const std::string& text) const { return console.find(text) != std::string::npos; }
  int count(const std::string& text) const {
    int n = 0;
    for (auto at = console.find(text); at != std::string::npos; at = console.find(text, at + 1))
      ++n;
    return n;
  }
  // Lines with "error:" or "couldn't create", except those listed.
  std::vector<std::string> unexpectedErrors(const std::vector<std::string>& expected = {}) const {
    std::vector<std::string> found;
    std::istringstream lines(console);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("error:") == std::string::npos &&
          line.find("couldn't create") == std::string::npos)
        continue;
      if (std::none_of(expected.begin(), expected.end(),
                       [&](const std::string& e) { return line.find(e) != std::string::npos; }))
        found.push_back(line);
    }
    return found;
  }
};

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines)
    out += l + "\n";
  return out;
}

// A message box's text: its commas separate messages.
std::string messages(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ',') out += " \\";
    out += c;
  }
  return out;
}

// A shell command's status and what it printed on stdout and stderr.
// Runs a shell command, its console gathered; `onLine` (if any) hears each line as it comes.
PdRun runCommand(const std::string& command,
                 const std::function<void(const std::string&)>& onLine = {}) {
  PdRun result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  if (onLine) {
    while (std::fgets(buffer, sizeof buffer, pipe)) {
      result.console += buffer;
      onLine(buffer);
    }
  } else {
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      result.console.append(buffer, n);
  }
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Every word of Pd's own header: the names an external may leave to Pd.
std::set<std::string> pdNames() {
  std::ifstream header(VESK_PD_HEADER);
  std::stringstream text;
  text << header.rdbuf();
  const std::string all = text.str();
  const std::regex word("[A-Za-z_][A-Za-z0-9_]*");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(all.begin(), all.end(), word); it != std::sregex_iterator();
       ++it)
    names.insert(it->str());
  return names;
}

// How pd runs a test's patches.
struct PdOptions {
  std::vector<std::string> morePatches{};
  std::string flags{};
  std::string environment{}; // "NAME=value ..."
  std::string shellFirst{};  // a command run in pd's shell before it, such as a ulimit
  // Pd's clock follows the real one (-nogui) instead of running as fast as it can (-batch).
  // Either way without real-time priority (-nrt): run as root, Pd would otherwise start its
  // watchdog, which posts "watchdog: signaling pd..." whenever a loaded machine keeps it
  // waiting.
  bool realTime = false;
  // Pd's scheduler thread at real-time priority (-rt), as Pd runs for a Linux user in the
  // audio group or as root, in place of -nrt.
  bool realTimePriority = false;
  std::string externals = VESK_PD_DIR; // the folder the externals are found in
  bool stderrOnly = false;             // the console without what pd writes to stdout
  // Hears each line of the console as Pd writes it; the first is "shell <pid>", of the shell
  // whose descendant Pd is.
  std::function<void(const std::string&)> onLine{};
};

// The process called `name` among pid's descendants (0: none).
int descendantNamed(int pid, const std::string& name) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
  for (int child; children >> child;) {
    std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
    std::string called;
    std::getline(comm, called);
    if (called == name) return child;
    if (const int found = descendantNamed(child, name)) return found;
  }
  return 0;
}

// A process's threads, and the processor time it has taken, in seconds.
struct ProcessUse {
  long threads = 0;
  long rssKB = 0;
  double seconds = 0.0;

  static ProcessUse of(int pid) {
    ProcessUse use;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("Threads:", 0) == 0)
        use.threads = std::stol(line.substr(8));
      else if (line.rfind("VmRSS:", 0) == 0)
        use.rssKB = std::stol(line.substr(6));
    std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(statFile, stat);
    std::istringstream fields(stat.substr(stat.rfind(')') + 2)); // from field 3 on
    std::string field;
    double ticks = 0.0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
      if (i >= 14) ticks += std::stod(field); // utime, stime
    use.seconds = ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    return use;
  }
};

// A folder of its own for each test: the patch, the sounds it reads and writes.
class PdTest : public ::testing::Test {
protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    mDir = fs::temp_directory_path() / ("vesk-pd-" + std::to_string(getpid())) / name;
    fs::remove_all(mDir);
    fs::create_directories(mDir);
  }
  // A failing test's folder stays, for a look at its patch and sounds.
  void TearDown() override {
    if (HasFailure()) return;
    std::error_code ignored;
    fs::remove_all(mDir, ignored);
    fs::remove(mDir.parent_path(), ignored); // only once empty
  }

  fs::path path(const std::string& file) const { return mDir / file; }

  // `samples` interleaved by frame.
  void writeSound(const std::string& file, const std::vector<double>& samples,
                  int channels = 1) const {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path(file).c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_write_double(f, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(f);
  }

  std::vector<float> readSound(const std::string& file) const {
    SF_INFO info{};
    SNDFILE* f = sf_open(path(file).c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_read_float(f, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(f);
    return samples;
  }

  // Runs pd on the patches (the first one is written from `patch`).
  PdRun run(const PatchWriter& patch, const PdOptions& options = {}) const {
    {
      std::ofstream out(path("main.pd"));
      out << patch.text(800, 600);
    }
    std::string command =
        "cd '" + mDir.string() + "' && " + options.shellFirst +
        (options.shellFirst.empty() ? "" : " && ") + options.environment + " timeout " +
        kPdTimeLimitSeconds + " " VESK_PD_PROGRAM " " + (options.realTime ? "-nogui" : "-batch") +
        (options.realTimePriority ? " -rt" : " -nrt") + " -noprefs -noaudio -nomidi -path '" +
        options.externals + "' " + options.flags + " main.pd";
    for (const auto& p : options.morePatches)
      command += " '" + p + "'";
    command += options.stderrOnly ? " 2>&1 >/dev/null" : " 2>&1";
    if (options.onLine) command = "echo shell $$; " + command;
    return runCommand(command, options.onLine);
  }

  fs::path mDir;
};

// The patch most tests share: at load it reads source.wav into the array "src", starts DSP and
// sends the object `start`; the first "analyze" out of the dump outlet starts recording
// `recordLength` samples into "rec", sends `later` to the object, and once recorded writes
// rec.wav, prints the output buffer "out" and quits. Everything else from the dump outlet is
// printed as "dump: ...". With several channels the source's channel c is read into "src<c>"
// and the object's signal outlet c recorded into "rec<c>" and rec<c>.wav (channel 0 as
// above).
struct PlayPatch {
  PatchWriter p;
  int object = 0;

  // From the first "analyze" to writing the recording: a little longer than it.
  static double waitMilliseconds(Index recordLength) {
    return 1000.0 * static_cast<double>(recordLength) / kRate + 20.0;
  }

  static std::string channelArray(const std::string& base, Index c) {
    return c == 0 ? base : base + std::to_string(c);
  }

  PlayPatch(const std::string& objectText, const std::string& start, Index recordLength,
            Index recordSize, const std::string& later = "", Index channels = 1) {
    const int load = p.object(10, 10, "loadbang");
    const int order = p.object(10, 40, "t b b b");
    std::string arrays;
    for (Index c = 0; c < channels; ++c)
      arrays += " " + channelArray("src", c);
    const int read = p.message(200, 70, "read -resize source.wav" + arrays);
    const int reader = p.object(200, 100, "soundfiler");
    for (Index c = 0; c < channels; ++c) {
      p.object(400 + 200 * static_cast<int>(c), 10, "table " + channelArray("src", c));
      p.object(400 + 200 * static_cast<int>(c), 40,
               "table " + channelArray("rec", c) + " " + std::to_string(recordLength));
    }
    p.object(400, 70, "table out " + std::to_string(recordSize));
    const int dspOn = p.message(100, 70, "\\; pd dsp 1");
    const int first = p.message(10, 130, messages(start));
    object = p.object(10, 170, objectText);
    const int route = p.object(10, 210, "route analyze");
    const int print = p.object(200, 240, "print dump");
    const int once = p.object(10, 240, "spigot 1");
    const int onceOff = p.message(100, 270, "0");
    const int go = p.object(10, 270, "t b b b");
    std::vector<int> recs;
    for (Index c = 0; c < channels; ++c)
      recs.push_back(
          p.object(10 + 150 * static_cast<int>(c), 400, "tabwrite~ " + channelArray("rec", c)));
    const int wait = p.object(10, 300, "delay " + std::to_string(waitMilliseconds(recordLength)));
    const int then = p.message(300, 300, messages(later.empty() ? "version" : later));
    const int finish = p.object(10, 330, "t b b b");
    std::string writes;
    for (Index c = 0; c < channels; ++c)
      writes += (c ? " \\, " : "") + std::string("write -wave -bytes 4 ") + channelArray("rec", c) +
                ".wav " + channelArray("rec", c);
    const int write = p.message(200, 360, writes);
    const int writer = p.object(200, 390, "soundfiler");
    const int getOut = p.object(400, 360, "array get out");
    const int printOut = p.object(400, 390, "print out");
    const int quit = p.message(10, 360, "\\; pd quit");
    p.connect(load, 0, order, 0);
    p.connect(order, 2, read, 0);
    p.connect(read, 0, reader, 0);
    p.connect(order, 1, dspOn, 0);
    p.connect(order, 0, first, 0);
    p.connect(first, 0, object, 0);
    const int dump = static_cast<int>(channels);
    for (Index c = 0; c < channels; ++c)
      p.connect(object, static_cast<int>(c), recs[static_cast<std::size_t>(c)], 0);
    p.connect(object, dump, route, 0);
    p.connect(route, 0, once, 0);
    p.connect(object, dump, print, 0);
    p.connect(once, 0, go, 0);
    p.connect(go, 2, onceOff, 0);
    p.connect(onceOff, 0, once, 1);
    for (int rec : recs)
      p.connect(go, 1, rec, 0);
    p.connect(go, 0, wait, 0);
    p.connect(go, 0, then, 0);
    p.connect(then, 0, object, 0);
    p.connect(wait, 0, finish, 0);
    p.connect(finish, 2, write, 0);
    p.connect(write, 0, writer, 0);
    p.connect(finish, 1, getOut, 0);
    p.connect(getOut, 0, printOut, 0);
    p.connect(finish, 0, quit, 0);
  }
};

// A [metro period] that measures the real time between its ticks: banging `start` resets
// the measure and starts the metro, banging `report` prints "gap: " and the largest so far.
struct TickGaps {
  int start = 0;
  int report = 0;

  TickGaps(PatchWriter& p, int x, int y, int period) {
    start = p.object(x, y, "t b b");
    const int metro = p.object(x, y + 30, "metro " + std::to_string(period));
    const int tick = p.object(x, y + 60, "t b b");
    const int clock = p.object(x, y + 90, "realtime");
    const int largest = p.object(x, y + 120, "max");
    const int keep = p.object(x, y + 150, "t f f");
    report = p.object(x + 120, y + 150, "t b");
    const int stored = p.object(x + 120, y + 180, "f");
    const int print = p.object(x + 120, y + 210, "print gap");
    p.connect(start, 1, clock, 0);
    p.connect(start, 0, metro, 0);
    p.connect(metro, 0, tick, 0);
    p.connect(tick, 1, clock, 1);
    p.connect(tick, 0, clock, 0);
    p.connect(clock, 0, largest, 0);
    p.connect(largest, 0, keep, 0);
    p.connect(keep, 1, largest, 1);
    p.connect(keep, 0, stored, 1);
    p.connect(report, 0, stored, 0);
    p.connect(stored, 0, print, 0);
  }

  // The largest gap a run printed, in milliseconds (-1: none).
  static double of(const PdRun& run) {
    const auto at = run.console.find("gap: ");
    return at == std::string::npos ? -1.0 : std::stod(run.console.substr(at + 5));
  }
};

// The numbers a run printed after `label`, in order.
std::vector<double> printed(const PdRun& run, const std::string& label) {
  std::vector<double> values;
  for (auto at = run.console.find(label); at != std::string::npos;
       at = run.console.find(label, at + 1))
    values.push_back(std::stod(run.console.substr(at + label.size())));
  return values;
}

bool allFinite(const std::vector<float>& x) {
  return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

double peak(const std::vector<float>& x, std::size_t from = 0) {
  double m = 0.0;
  for (std::size_t i = from; i < x.size(); ++i)
    m = std::max(m, std::fabs(static_cast<double>(x[i])));
  return m;
}

template <typename Entry>
class PdExternal : public PdTest {
protected:
  static std::string objectText(const std::string& more = "") {
    return std::string(Entry::kClass) + " 1024 " + Entry::kSettings +
           " @source src @outputbuffer out" + more;
  }
  static std::vector<double> sound() { return test::alternatingTones(8, 4410, kRate); }
};

TYPED_TEST_SUITE(PdExternal, test::ObjectTypes, test::ObjectName);

// One run: creation with a creation argument and "@" pairs, reports on the dump outlet,
// analysis on an array, playback and the output buffer.
TYPED_TEST(PdExternal, AnalysesAnArrayAndPlaysIt) {
  this->writeSound("source.wav", this->sound());
  constexpr Index kLength = 22050;
  PlayPatch patch(this->objectText(), "get fftsettings, get maxfftsize, analyze", kLength,
                  TypeParam::Client::kRecordSize);
  const PdRun run = this->run(patch.p);
  ASSERT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(joined(run.unexpectedErrors()), "") << run.console;
  EXPECT_TRUE(run.says("dump: fftsettings ")) << run.console;
  EXPECT_TRUE(run.says("dump: maxfftsize 1024")) << run.console;
  EXPECT_TRUE(run.says("dump: analyze")) << run.console;
  EXPECT_TRUE(run.says(std::string("Vesk Toolkit, version ") + client::versionString() + "\n"))
      << "version names the build's commit\n"
      << run.console;

  const auto recorded = this->readSound("rec.wav");
  ASSERT_EQ(recorded.size(), static_cast<std::size_t>(kLength)) << run.console;
  EXPECT_TRUE(allFinite(recorded));
  EXPECT_GT(peak(recorded), 0.05) << "the analysed sound plays";
  EXPECT_TRUE(run.says("out: ")) << run.console;
}

namespace {

// The power of x at `frequency` from sample `from` on: the mean over Hann-windowed blocks of
// 2048 samples of Goertzel's filter, so that a walk's jumps between blocks do not cancel it.
double powerAt(const std::vector<float>& x, double frequency, std::size_t from) {
  constexpr std::size_t kBlock = 2048;
  const double w = 2.0 * M_PI * frequency / kRate, k = 2.0 * std::cos(w);
  double sum = 0.0;
  std::size_t blocks = 0;
  for (std::size_t start = from; start + kBlock <= x.size(); start += kBlock, ++blocks) {
    double s1 = 0.0, s2 = 0.0;
    for (std::size_t i = 0; i < kBlock; ++i) {
      const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / kBlock);
      const double s = hann * static_cast<double>(x[start + i]) + k * s1 - s2;
      s2 = s1;
      s1 = s;
    }
    sum += s1 * s1 + s2 * s2 - k * s1 * s2;
  }
  return blocks ? sum / static_cast<double>(blocks) : 0.0;
}

} // namespace

// A stereo sound, read into two arrays, plays on two signal outlets, each its own channel:
// channel 0 holds the fixture's tones, channel 1 a tone of its own that channel 0 lacks.
TYPED_TEST(PdExternal, PlaysEachArrayOfASourceOnASignalOutletOfItsOwn) {
  const std::vector<double> tones = this->sound();
  constexpr double kOwnTone = 5000.0; // far above the tones, in bins of 256-sample frames
  std::vector<double> stereo;
  for (std::size_t i = 0; i < tones.size(); ++i)
    stereo.insert(stereo.end(),
                  {tones[i], 0.3 * std::sin(2 * M_PI * kOwnTone * static_cast<double>(i) / kRate)});
  this->writeSound("source.wav", stereo, 2);
  constexpr Index kLength = 22050;
  // The creation arguments, or the same as "@name value" groups.
  for (const char* fixed : {" 1024 2 ", " @maxfftsize 1024 @channels 2 "}) {
    SCOPED_TRACE(fixed);
    PlayPatch patch(std::string(TypeParam::kClass) + fixed + TypeParam::kSettings +
                        " @source src src1 @outputbuffer out",
                    "get source, analyze", kLength, TypeParam::Client::kRecordSize, "", 2);
    const PdRun run = this->run(patch.p);
    ASSERT_EQ(run.status, 0) << run.console;
    EXPECT_EQ(joined(run.unexpectedErrors()), "") << run.console;
    EXPECT_TRUE(run.says("dump: source src src1")) << run.console;
    ASSERT_TRUE(run.says("dump: analyze")) << run.console;
    const auto left = this->readSound("rec.wav"), right = this->readSound("rec1.wav");
    ASSERT_EQ(left.size(), static_cast<std::size_t>(kLength)) << run.console;
    ASSERT_EQ(right.size(), static_cast<std::size_t>(kLength)) << run.console;
    EXPECT_TRUE(allFinite(left) && allFinite(right));
    EXPECT_GT(peak(left, 2048), 0.05);
    EXPECT_GT(peak(right, 2048), 0.05);
    EXPECT_GT(powerAt(right, kOwnTone, 2048), 100.0 * powerAt(left, kOwnTone, 2048))
        << "channel 1's tone is in channel 1 alone";
    // A walk may keep to either of the tones.
    const auto tonesPower = [](const std::vector<float>& x) {
      return powerAt(x, 440.0, 2048) + powerAt(x, 1900.0, 2048);
    };
    EXPECT_GT(tonesPower(left), 100.0 * tonesPower(right)) << "channel 0's tones are in it alone";
  }
}

// A new analysis with other frame sizes takes over while the sound plays: the recording,
// once the first frames are in, has no sample of silence, before, at or after the hand-over.
TYPED_TEST(PdExternal, HandsOverToANewAnalysisWithoutADropOut) {
  // Longer than the recording, so that a walk playing on does not reach the sound's end.
  this->writeSound("source.wav", test::alternatingTones(24, 4410, kRate));
  constexpr Index kLength = 44100;
  // meshroam plays straight on, from its start: a run through the sound's end and back is a
  // seam of its own (the half-padded frames there).
  const bool roam = std::string(TypeParam::kClass) == "vesk.meshroam~";
  PlayPatch patch(this->objectText(roam ? " @mindur 100000" : ""), "analyze", kLength,
                  TypeParam::Client::kRecordSize, "fftsettings 1024 512 -1, analyze");
  const PdRun run = this->run(patch.p, {.realTime = true}); // time for the second analysis
  ASSERT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(joined(run.unexpectedErrors()), "") << run.console;
  ASSERT_EQ(run.count("dump: analyze"), 2) << "the second analysis took over\n" << run.console;
  const auto recorded = this->readSound("rec.wav");
  ASSERT_EQ(recorded.size(), static_cast<std::size_t>(kLength)) << run.console;
  // The first analysis starts from silence: its first frame is centred on the sound's start.
  const auto played =
      std::find_if(recorded.begin(), recorded.end(), [](float v) { return v != 0; }) + 256;
  // Silence: 16 samples in a row below -100 dB (a tone crosses 0 between two samples).
  Index quiet = 0, silentAt = -1;
  for (auto at = played; at != recorded.end() && silentAt < 0; ++at) {
    quiet = std::fabs(*at) < 1e-5f ? quiet + 1 : 0;
    if (quiet == 16) silentAt = at - recorded.begin();
  }
  EXPECT_EQ(silentAt, -1) << "silence after the sound began";
}

// autothreshold 1: each analysis reports the threshold it chose after "analyze".
TYPED_TEST(PdExternal, ReportsAnAutomaticThresholdOnTheDumpOutlet) {
  this->writeSound("source.wav", this->sound());
  PlayPatch patch(this->objectText(" @autothreshold 1"), "analyze", 2205,
                  TypeParam::Client::kRecordSize);
  const PdRun run = this->run(patch.p);
  ASSERT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(joined(run.unexpectedErrors()), "") << run.console;
  const auto at = run.console.find("dump: threshold ");
  ASSERT_NE(at, std::string::npos) << run.console;
  const double value = std::stod(run.console.substr(at + 16));
  EXPECT_GT(value, 0.0) << run.console;
  EXPECT_LT(value, 0.833) << run.console;
}

// An output array of the wrong size is said to be one when it is named, or at the first
// "analyze" that finds it so, with the size it needs, and not again at every analysis; the
// sound plays all the same.
TYPED_TEST(PdExternal, WarnsOfAnOutputArrayOfTheWrongSizeOnce) {
  this->writeSound("source.wav", this->sound());
  constexpr Index kLength = 4410;
  const Index size = TypeParam::Client::kRecordSize;
  const std::string warning = std::string("warning: ") + TypeParam::kClass +
                              ": outputbuffer: array 'out' has " + std::to_string(size + 3) +
                              " points but needs " + std::to_string(size);
  // The object names the array at its creation, and then again by a message.
  const struct {
    const char* start;
    int warnings;
  } cases[] = {{"analyze, analyze, analyze", 1}, {"outputbuffer out, analyze, analyze", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    PlayPatch patch(this->objectText(), c.start, kLength, size + 3);
    const PdRun run = this->run(patch.p);
    ASSERT_EQ(run.status, 0) << run.console;
    EXPECT_EQ(joined(run.unexpectedErrors()), "") << run.console;
    EXPECT_EQ(run.count(warning), c.warnings) << run.console;
    EXPECT_TRUE(run.says("dump: analyze")) << run.console;
  }
}

TYPED_TEST(PdExternal, ConstrainsCreationValuesWithTheBindingsWarnings) {
  struct Case {
    std::string arguments;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"1000", "warning: " + std::string(TypeParam::kClass) +
                   ": maxFFTSize value (1000) adjusted to power of two (1024)"},
      {"1024 2 2048 @warnings 1", "warning: " + std::string(TypeParam::kClass) +
                                      ": Too many arguments. Got 5, expect at most 2"},
      {"1024 100", "warning: " + std::string(TypeParam::kClass) +
                       ": channels value (100) above absolute maximum (64)"},
      // The fixed parameters as "@name value" groups too, constrained alike.
      {"@channels 100", "warning: " + std::string(TypeParam::kClass) +
                            ": channels value (100) above absolute maximum (64)"},
      {"@maxfftsize 1000", "warning: " + std::string(TypeParam::kClass) +
                               ": maxFFTSize value (1000) adjusted to power of two (1024)"},
      // What is not a whole number is named, and the default kept; 1e39 is beyond a float.
      {"foo", "warning: " + std::string(TypeParam::kClass) +
                  ": maxFFTSize takes a whole number, not foo; using 16384"},
      {"1e39", "warning: " + std::string(TypeParam::kClass) +
                   ": maxFFTSize takes a whole number, not inf; using 16384"},
  };
  PatchWriter p;
  const int load = p.object(10, 10, "loadbang");
  const int quit = p.message(10, 40, "\\; pd quit");
  p.connect(load, 0, quit, 0);
  int y = 70;
  for (const Case& c : cases)
    p.object(10, y += 30, std::string(TypeParam::kClass) + " " + c.arguments);
  const PdRun run = this->run(p);
  ASSERT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(joined(run.unexpectedErrors()), "") << run.console;
  for (const Case& c : cases)
    EXPECT_TRUE(run.says(c.warning)) << "expected \"" << c.warning << "\" in\n" << run.console;
}

TYPED_TEST(PdExternal, RefusesAMaximumFFTSizeBeyondTheMemoryWithItsSize) {
  PatchWriter p;
  const int load = p.object(10, 10, "loadbang");
  const int quit = p.message(10, 40, "\\; pd quit");
  p.connect(load, 0, quit, 0);
  p.object(10, 100, std::string(TypeParam::kClass) + " 1073741824");
  const PdRun run = this->run(p);
  ASSERT_EQ(run.status, 0) << run.console;
  const std::string refusal = "maxFFTSize 1073741824 needs 49153 MB of memory";
  EXPECT_TRUE(run.says(refusal)) << run.console;
  EXPECT_EQ(joined(run.unexpectedErrors({refusal, "couldn't create"})), "") << run.console;
}

// A failing analysis prints the client's error and leaves the sound playing.
TYPED_TEST(PdExternal, FailedAnalysisKeepsPlaying) {
  this->writeSound("source.wav", this->sound());
  constexpr Index kLength = 22050;
  const std::string missing = "Source Buffer Supplied But Invalid";
  PlayPatch patch(this->objectText(), "analyze", kLength, TypeParam::Client::kRecordSize,
                  "source nothere, analyze, source alsonothere, analyze");
  const PdRun run = this->run(patch.p);
  ASSERT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(joined(run.unexpectedErrors({missing})), "") << run.console;
  // Each names the array it did not find.
  for (const char* name : {"nothere", "alsonothere"})
    EXPECT_EQ(
        run.count(std::string(TypeParam::kClass) + ": " + missing + ": " + name + " not found"), 1)
        << run.console;
  EXPECT_EQ(run.count("dump: analyze"), 1) << run.console;
  const auto recorded = this->readSound("rec.wav");
  ASSERT_EQ(recorded.size(), static_cast<std::size_t>(kLength)) << run.console;
  EXPECT_TRUE(allFinite(recorded));
  EXPECT_GT(peak(recorded, kLength / 2), 0.05) << "still playing after the failed analyses";
}

// An analysis asked for while one runs, an object freed while its worker runs, a source array
// resized meanwhile, and the output buffer array deleted while the sound plays into it: no
// crash, no error, and the latest request, which replaced the one before it, is answered.
TYPED_TEST(PdExternal, AnalysesSurviveRequestsFreeingAndDeletedArrays) {
  this->writeSound("source.wav", this->sound());
  PatchWriter p;
  const int load = p.object(10, 10, "loadbang");
  const int order = p.object(10, 40, "t b b b");
  const int read = p.message(200, 70, "read -resize source.wav src");
  const int reader = p.object(200, 100, "soundfiler");
  p.object(400, 10, "table src");
  p.object(400, 40, "table out 4");
  p.line("#N canvas 0 0 300 200 doomed 0");
  p.add("#X restore 400 70 pd doomed");
  p.line("#N canvas 0 0 300 200 gone 0");
  p.line("#X obj 10 10 table gone " + std::to_string(TypeParam::Client::kRecordSize));
  p.add("#X restore 400 100 pd gone");
  // Creates an object in [pd doomed], analyses, shrinks the source and frees the object.
  const int doom =
      p.message(10, 130,
                "\\; pd dsp 1 \\; pd-doomed obj 10 10 r vesk-doomed \\; pd-doomed obj 10 40 " +
                    this->objectText() +
                    " \\; pd-doomed connect 0 0 1 0 \\; vesk-doomed analyze \\; src resize 10 \\; "
                    "pd-doomed clear \\; src resize 44100");
  const int object = p.object(10, 200, this->objectText(" @outputbuffer gone"));
  const int twice = p.message(10, 170, messages("analyze, analyze"));
  const int print = p.object(10, 240, "print dump");
  const int route = p.object(200, 240, "route analyze");
  const int count = p.object(200, 270, "f");
  const int plus = p.object(250, 270, "+ 1");
  const int which = p.object(200, 300, "sel 1");
  const int playing = p.object(200, 330, "delay 20");
  const int remove = p.message(200, 360, "\\; pd-gone clear");
  const int settle = p.object(300, 330, "delay 50");
  const int quit = p.message(300, 360, "\\; pd quit");
  p.connect(load, 0, order, 0);
  p.connect(order, 2, read, 0);
  p.connect(read, 0, reader, 0);
  p.connect(order, 1, twice, 0);
  p.connect(order, 0, doom, 0);
  p.connect(twice, 0, object, 0);
  p.connect(object, 1, print, 0);
  p.connect(object, 1, route, 0);
  p.connect(route, 0, count, 0);
  p.connect(count, 0, plus, 0);
  p.connect(plus, 0, count, 1);
  p.connect(plus, 0, which, 0);
  p.connect(which, 0, playing, 0);
  p.connect(playing, 0, remove, 0);
  p.connect(which, 0, settle, 0);
  p.connect(settle, 0, quit, 0);
  const PdRun run = this->run(p);
  ASSERT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(joined(run.unexpectedErrors()), "") << run.console;
  EXPECT_EQ(run.count("dump: analyze"), 1) << run.console;
}

// Objects (box texts) that analyse "src" at load: the loadbang, box 0, reads source.wav into
// it, starts DSP and sends every object "analyze" through "vesk-all". Returns the objects'
// boxes, in the order given.
std::vector<int> analyseInEveryObject(PatchWriter& p, const std::vector<std::string>& objects) {
  const int load = p.object(10, 10, "loadbang");
  const int order = p.object(10, 40, "t b b b");
  const int read = p.message(200, 70, "read -resize source.wav src");
  const int reader = p.object(200, 100, "soundfiler");
  p.object(400, 10, "table src");
  const int dspOn = p.message(100, 70, "\\; pd dsp 1");
  const int analyze = p.message(10, 70, "\\; vesk-all analyze");
  p.connect(load, 0, order, 0);
  p.connect(order, 2, read, 0);
  p.connect(read, 0, reader, 0);
  p.connect(order, 1, dspOn, 0);
  p.connect(order, 0, analyze, 0);
  std::vector<int> made;
  int y = 130;
  for (const std::string& text : objects) {
    const int receive = p.object(10, y, "r vesk-all");
    made.push_back(p.object(10, y + 30, text));
    p.connect(receive, 0, made.back(), 0);
    y += 60;
  }
  return made;
}

std::vector<std::string> oneOfEachClass() {
  return {"vesk.meshmote~ @source src", "vesk.meshroam~ @source src",
          "vesk.meshcycle~ @source src"};
}

// Pd quits at moments up to half a second after every object has started a second analysis of
// a 30-second array: the analyses are stopped and waited for, whatever class and external
// they belong to, and nothing they use is destroyed before. Every run ends with status 0.
TEST_F(PdTest, QuitsCleanlyWhileObjectsOfEveryClassAnalyse) {
  writeSound("source.wav", test::alternatingTones(300, 4410, kRate));
  for (int delay : {0, 5, 20, 60, 120, 200, 300, 400, 500}) {
    PatchWriter p;
    const int mote = analyseInEveryObject(p, oneOfEachClass())[0];
    // Once the first analysis has answered, all analyse again and Pd quits `delay` ms later.
    const int route = p.object(300, 130, "route analyze");
    const int once = p.object(300, 160, "spigot 1");
    const int go = p.object(300, 190, "t b b b");
    const int onceOff = p.message(500, 220, "0");
    const int again = p.message(400, 220, "\\; vesk-all analyze");
    const int wait = p.object(300, 220, "delay " + std::to_string(delay));
    const int quit = p.message(300, 250, "\\; pd quit");
    p.connect(mote, 1, route, 0);
    p.connect(route, 0, once, 0);
    p.connect(once, 0, go, 0);
    p.connect(go, 2, onceOff, 0);
    p.connect(onceOff, 0, once, 1);
    p.connect(go, 1, again, 0);
    p.connect(go, 0, wait, 0);
    p.connect(wait, 0, quit, 0);
    const PdRun run = this->run(p, {.realTime = true});
    EXPECT_EQ(run.status, 0) << "quit " << delay << " ms after the second analyze\n" << run.console;
    EXPECT_EQ(joined(run.unexpectedErrors()), "") << run.console;
  }
}

// One memory budget for the process: while an object of one class analyses, its reservation
// counts against an object of another class, though each external carries its own copy of the
// code. With a budget that holds either analysis but not both, one of the two is refused; an
// object made meanwhile is refused a maximum FFT size that fits the budget only without it.
TEST_F(PdTest, ObjectsOfDifferentClassesShareOneMemoryBudget) {
  writeSound("source.wav", test::alternatingTones(300, 4410, kRate));
  const std::vector<std::string> objects{"vesk.meshroam~ @source src",
                                         "vesk.meshcycle~ @source src"};
  const std::string refusal = "Not enough memory to analyse this source: it needs ";

  // What each needs, from its refusal under a budget of one megabyte.
  PatchWriter sizing;
  analyseInEveryObject(sizing, objects);
  const int soon = sizing.object(300, 10, "delay 50");
  const int quitNow = sizing.message(300, 40, "\\; pd quit");
  sizing.connect(0, 0, soon, 0);
  sizing.connect(soon, 0, quitNow, 0);
  const PdRun sized = run(sizing, {.environment = "VESK_MEMORY_LIMIT_MB=1"});
  ASSERT_EQ(sized.status, 0) << sized.console;
  std::vector<long long> needs;
  for (const std::string& object : objects) {
    const std::string cls = object.substr(0, object.find(' '));
    const auto at = sized.console.find(cls + ": " + refusal);
    ASSERT_NE(at, std::string::npos) << sized.console;
    needs.push_back(std::stoll(sized.console.substr(at + cls.size() + 2 + refusal.size())));
  }
  const long long budget = std::max(needs[0], needs[1]) + std::min(needs[0], needs[1]) / 2 + 1;

  // Both at once; Pd quits once one has answered.
  PatchWriter p;
  const std::vector<int> made = analyseInEveryObject(p, objects);
  const int print = p.object(300, 130, "print dump");
  const int route = p.object(300, 160, "route analyze");
  const int quit = p.message(300, 190, "\\; pd quit");
  for (int object : made) {
    p.connect(object, 1, print, 0);
    p.connect(object, 1, route, 0);
  }
  p.connect(route, 0, quit, 0);
  const PdRun run = this->run(p, {.environment = "VESK_MEMORY_LIMIT_MB=" + std::to_string(budget)});
  ASSERT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(run.count(refusal), 1)
      << "needs " << needs[0] << " and " << needs[1] << " MB against " << budget << " MB\n"
      << run.console;
  EXPECT_GE(run.count("dump: analyze"), 1) << run.console;
  EXPECT_EQ(joined(run.unexpectedErrors({refusal})), "") << run.console;

  // An object made while the first analyses: its maximum FFT size (2^21: 96 MB of streaming
  // storage) fits the budget, but not beside the reservation.
  PatchWriter making;
  analyseInEveryObject(making, {objects[0]});
  const int make =
      making.message(300, 70, "\\; pd-main.pd obj 10 300 vesk.meshcycle~ 2097152 \\; pd quit");
  const int afterLoad = making.object(300, 40, "delay 0");
  making.connect(0, 0, afterLoad, 0);
  making.connect(afterLoad, 0, make, 0);
  const PdRun withNew =
      this->run(making, {.environment = "VESK_MEMORY_LIMIT_MB=" + std::to_string(needs[0] + 48)});
  ASSERT_EQ(withNew.status, 0) << withNew.console;
  const std::string creationRefusal =
      "maxFFTSize 2097152 needs 97 MB of memory, 48 MB are available";
  EXPECT_TRUE(withNew.says(creationRefusal)) << withNew.console;
  EXPECT_EQ(joined(withNew.unexpectedErrors({creationRefusal, "couldn't create"})), "")
      << withNew.console;
}

// A worker thread that cannot be made (here every new thread's stack is more than the machine
// can map) ends the analysis with an error on the console, and Pd still quits.
TEST_F(PdTest, AnAnalysisWithoutAThreadIsAnErrorAndPdStillQuits) {
  writeSound("source.wav", test::alternatingTones(8, 4410, kRate));
  PatchWriter p;
  analyseInEveryObject(p, {"vesk.meshroam~ @source src"});
  const int later = p.object(300, 10, "delay 200");
  const int quit = p.message(300, 40, "\\; pd quit");
  p.connect(0, 0, later, 0);
  p.connect(later, 0, quit, 0);
  const PdRun run = this->run(p, {.shellFirst = "ulimit -s 100000000"});
  EXPECT_EQ(run.status, 0) << run.console;
  const std::string error =
      "vesk.meshroam~: analyze: could not start a thread for the analysis: Resource "
      "temporarily unavailable";
  EXPECT_TRUE(run.says(error)) << run.console;
  EXPECT_EQ(joined(run.unexpectedErrors({error})), "") << run.console;
}

// A patch that at load reads source.wav into "src", starts DSP and sends the object "analyze",
// prints "elapsed: " and the milliseconds of Pd's time until its reply, then quits. The outlet
// 0 of `started` bangs as "analyze" is sent, the outlet 1 of `replied` as it is answered.
struct TimedAnalysis {
  PatchWriter p;
  int started = 0;
  int replied = 0;

  explicit TimedAnalysis(const std::string& objectText) {
    const int load = p.object(10, 10, "loadbang");
    started = p.object(10, 40, "t b b b");
    const int read = p.message(200, 70, "read -resize source.wav src");
    const int reader = p.object(200, 100, "soundfiler");
    p.object(400, 10, "table src");
    p.object(400, 40, "table out 4");
    const int dspOn = p.message(100, 70, "\\; pd dsp 1");
    const int analyze = p.message(10, 130, "analyze");
    const int object = p.object(10, 170, objectText);
    const int route = p.object(10, 210, "route analyze");
    const int timer = p.object(200, 210, "timer");
    const int print = p.object(200, 240, "print elapsed");
    replied = p.object(10, 240, "t b b");
    const int quit = p.message(10, 270, "\\; pd quit");
    p.connect(load, 0, started, 0);
    p.connect(started, 2, read, 0);
    p.connect(read, 0, reader, 0);
    p.connect(started, 1, dspOn, 0);
    p.connect(started, 0, analyze, 0);
    p.connect(started, 0, timer, 0);
    p.connect(analyze, 0, object, 0);
    p.connect(object, 1, route, 0);
    p.connect(route, 0, timer, 1);
    p.connect(timer, 0, print, 0);
    p.connect(route, 0, replied, 0);
    p.connect(replied, 0, quit, 0);
  }
};

// Pd's clock goes on while the analysis runs: logical time passes between "analyze" and its
// answer, as it would not if the analysis held Pd's thread.
TYPED_TEST(PdExternal, PdKeepsRunningWhileItAnalyses) {
  this->writeSound("source.wav", test::alternatingTones(40, 4410, kRate));
  const TimedAnalysis patch(this->objectText());
  const PdRun run = this->run(patch.p);
  ASSERT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(joined(run.unexpectedErrors()), "") << run.console;
  const std::vector<double> took = printed(run, "elapsed: ");
  ASSERT_EQ(took.size(), 1u) << run.console;
  EXPECT_GT(took[0], 50.0) << "milliseconds of Pd's time while analysing\n" << run.console;
}

// A 10-minute source: no "analyze" holds Pd's thread more than a tenth of the analysis it
// starts (timed from the message to its reply), neither the first, nor the next two, which
// replace engines that have played (whose memory is freed elsewhere). Held against the
// analysis rather than a clock's bound, so that a loaded machine stretches both alike: an
// analysis on Pd's thread would hold it as long as the whole.
TEST_F(PdTest, AnalyzeNeverHoldsPdsThreadLong) {
  constexpr Index kSeconds = 600;
  writeSound("source.wav", test::alternatingTones(kSeconds, kRate, kRate));
  PatchWriter p;
  const int load = p.object(10, 10, "loadbang");
  const int order = p.object(10, 40, "t b b b");
  const int read = p.message(200, 70, "read -resize source.wav src");
  const int reader = p.object(200, 100, "soundfiler");
  p.object(400, 10, "table src");
  const int dspOn = p.message(100, 70, "\\; pd dsp 1");
  const int measured = p.object(10, 130, "t b b b");
  const int clock = p.object(150, 160, "realtime");
  const int held = p.object(150, 190, "print held");
  const int whole = p.object(250, 160, "realtime");
  const int took = p.object(250, 190, "print took");
  const int analyze = p.message(10, 160, "analyze");
  const int object =
      p.object(10, 220, "vesk.meshroam~ 16384 @fftsettings 8192 8192 8192 @source src");
  const int route = p.object(10, 250, "route analyze");
  const int replied = p.object(150, 250, "t b b");
  const int count = p.object(10, 280, "f");
  const int plus = p.object(60, 280, "+ 1");
  const int which = p.object(10, 310, "sel 1 2 3");
  const int again = p.object(10, 340, "delay 200"); // the engine taken over meanwhile
  const int quit = p.message(150, 340, "\\; pd quit");
  p.connect(load, 0, order, 0);
  p.connect(order, 2, read, 0);
  p.connect(read, 0, reader, 0);
  p.connect(order, 1, dspOn, 0);
  p.connect(order, 0, measured, 0);
  p.connect(measured, 2, clock, 0);
  p.connect(measured, 2, whole, 0);
  p.connect(measured, 1, analyze, 0);
  p.connect(measured, 0, clock, 1);
  p.connect(clock, 0, held, 0);
  p.connect(analyze, 0, object, 0);
  p.connect(object, 1, route, 0);
  p.connect(route, 0, replied, 0);
  p.connect(replied, 1, whole, 1);
  p.connect(whole, 0, took, 0);
  p.connect(replied, 0, count, 0);
  p.connect(count, 0, plus, 0);
  p.connect(plus, 0, count, 1);
  p.connect(plus, 0, which, 0);
  p.connect(which, 0, again, 0);
  p.connect(which, 1, again, 0);
  p.connect(again, 0, measured, 0);
  p.connect(which, 2, quit, 0);
  // At real-time priority where it may, so that what is measured is Pd's own work, not the
  // time the analysis' threads took its core from it.
  const bool root = geteuid() == 0;
  const PdRun run = this->run(p, {.realTime = root, .realTimePriority = root});
  ASSERT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(joined(run.unexpectedErrors()), "") << run.console;
  const std::vector<double> holds = printed(run, "held: ");
  const std::vector<double> analyses = printed(run, "took: ");
  ASSERT_EQ(holds.size(), 3u) << run.console;
  ASSERT_EQ(analyses.size(), 3u) << run.console;
  for (std::size_t i = 0; i < holds.size(); ++i)
    EXPECT_LE(holds[i], analyses[i] / 10.0)
        << "milliseconds an analyze held Pd's thread, against its analysis'\n"
        << run.console;
}

// With Pd at real-time priority, the analysis' threads run at the ordinary one, whichever
// thread started them: a metro keeps time through a long analysis of each object.
TYPED_TEST(PdExternal, AMetroKeepsTimeAtRealTimePriorityWhileItAnalyses) {
  if (geteuid() != 0) GTEST_SKIP() << "real-time priority needs root";
  this->writeSound("source.wav", test::alternatingTones(60, 4410, kRate));
  TimedAnalysis patch(std::string(TypeParam::kClass) +
                      " 4096 @fftsettings 2048 12 2048 @numbands 200 @source src");
  const TickGaps gaps(patch.p, 400, 130, 100);
  patch.p.connect(patch.started, 0, gaps.start, 0);
  patch.p.connect(patch.replied, 1, gaps.report, 0);
  const PdRun run = this->run(patch.p, {.realTime = true, .realTimePriority = true});
  ASSERT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(joined(run.unexpectedErrors()), "") << run.console;
  const std::vector<double> took = printed(run, "elapsed: ");
  ASSERT_EQ(took.size(), 1u) << run.console;
  EXPECT_GT(took[0], 500.0) << "a long analysis, in milliseconds\n" << run.console;
  EXPECT_FALSE(run.says("watchdog")) << run.console;
  const double gap = TickGaps::of(run);
  EXPECT_GT(gap, 0.0) << run.console;
  EXPECT_LE(gap - 100.0, 50.0) << "how late the latest tick of a 100 ms metro came\n"
                               << run.console;
}

// Deleting an object 300 ms into a long analysis stops it: soon after, Pd has no thread of it
// left, then takes almost no processor time and no more memory; and the dead object's memory
// reservation is gone at once, so that another object's analysis as large, asked for later,
// is accepted under a budget that holds only one of them.
TEST_F(PdTest, DeletingAnObjectStopsItsAnalysisAndItsReservation) {
  writeSound("source.wav", test::alternatingTones(50, 4410, kRate));
  const std::string object =
      "vesk.meshroam~ 4096 @fftsettings 2048 12 2048 @numbands 200 @source src";
  // A budget for one such analysis and not two: what one needs, from its refusal under 1 MB.
  PatchWriter sizing;
  analyseInEveryObject(sizing, {object});
  const int soon = sizing.object(300, 10, "delay 10");
  const int quitSoon = sizing.message(300, 40, "\\; pd quit");
  sizing.connect(0, 0, soon, 0);
  sizing.connect(soon, 0, quitSoon, 0);
  const PdRun refused = this->run(sizing, {.environment = "VESK_MEMORY_LIMIT_MB=1"});
  const auto at = refused.console.find("it needs ");
  ASSERT_NE(at, std::string::npos) << refused.console;
  const long budget = std::stol(refused.console.substr(at + 9)) * 3 / 2;

  PatchWriter p;
  const int load = p.object(10, 10, "loadbang");
  const int order = p.object(10, 40, "t b b b");
  const int read = p.message(200, 70, "read -resize source.wav src");
  const int reader = p.object(200, 100, "soundfiler");
  p.object(400, 10, "table src");
  p.line("#N canvas 0 0 300 200 doomed 0");
  p.add("#X restore 400 40 pd doomed");
  const int doom = p.message(10, 70,
                             "\\; pd-doomed obj 10 10 r vesk-doomed \\; pd-doomed obj 10 40 " +
                                 object + " \\; pd-doomed connect 0 0 1 0 \\; vesk-doomed analyze");
  const int running = p.object(10, 100, "delay 300");
  const int clear = p.message(10, 130, "\\; pd-doomed clear");
  const int settle = p.object(10, 160, "delay 300");
  const int probe = p.object(10, 190, "print probe");
  const int later = p.object(100, 190, "delay 2000");
  const int analyze = p.message(100, 220, "analyze");
  const int other = p.object(100, 250, object);
  const int dump = p.object(100, 280, "print dump");
  const int end = p.object(300, 220, "delay 100");
  const int quit = p.message(300, 250, "\\; pd quit");
  p.connect(load, 0, order, 0);
  p.connect(order, 2, read, 0);
  p.connect(read, 0, reader, 0);
  p.connect(order, 1, doom, 0);
  p.connect(order, 0, running, 0);
  p.connect(running, 0, clear, 0);
  p.connect(running, 0, settle, 0);
  p.connect(settle, 0, probe, 0);
  p.connect(settle, 0, later, 0);
  p.connect(later, 0, analyze, 0);
  p.connect(later, 0, end, 0);
  p.connect(analyze, 0, other, 0);
  p.connect(other, 1, dump, 0);
  p.connect(end, 0, quit, 0);

  // From 300 ms after the deletion: how much longer until its threads are gone (as Pd's own
  // and the one that starts analyses are all there are), then what Pd takes in 200 ms.
  int shell = 0;
  double goneAfter = -1.0;
  ProcessUse atProbe, afterProbe;
  const auto onLine = [&](const std::string& line) {
    if (line.rfind("shell ", 0) == 0) shell = std::stoi(line.substr(6));
    if (line.find("probe: bang") == std::string::npos) return;
    const int pd = descendantNamed(shell, "pd");
    const auto start = std::chrono::steady_clock::now();
    const auto waited = [&] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    while ((atProbe = ProcessUse::of(pd)).threads > 2 && waited() < 1.5)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    goneAfter = waited();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    afterProbe = ProcessUse::of(pd);
  };
  const PdRun run = this->run(p, {.environment = "VESK_MEMORY_LIMIT_MB=" + std::to_string(budget),
                                  .realTime = true,
                                  .onLine = onLine});
  ASSERT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(joined(run.unexpectedErrors()), "") << "the second analysis is accepted\n"
                                                << run.console;
  ASSERT_GT(atProbe.threads, 0) << run.console;
  EXPECT_LE(atProbe.threads, 2) << "Pd's own, and the one that starts analyses";
  EXPECT_LT(goneAfter, 1.0) << "seconds until the analysis' threads were gone";
  EXPECT_LT(afterProbe.seconds - atProbe.seconds, 0.1) << "processor seconds in 200 ms";
  EXPECT_LE(afterProbe.rssKB, atProbe.rssKB + 10 * 1024) << "its memory no longer grows, in kB";
}

// Unpacked into ~/.local/lib/pd/extra as docs/PUREDATA.md says, the package serves a patch that
// declares its folder ([declare -path vesk]), with nothing added to Pd's path.
TYPED_TEST(PdExternal, InstalledInTheUsersExtraFolderLoadsThroughDeclare) {
  const fs::path home = this->path("home");
  const fs::path extra = home / ".local/lib/pd/extra";
  fs::create_directories(extra);
  const std::string unzip =
      "cd '" + extra.string() + "' && '" VESK_CMAKE_COMMAND "' -E tar xf '" VESK_PD_DEK "'";
  ASSERT_EQ(std::system(unzip.c_str()), 0) << unzip;
  fs::create_directories(this->path("nothing"));
  PatchWriter p;
  p.line("#X declare -path vesk"); // as Pd saves a patch with a [declare]
  p.object(10, 10, "declare -path vesk");
  const int object = p.object(10, 40, TypeParam::kClass);
  const int load = p.object(200, 10, "loadbang");
  const int ask = p.message(200, 40, "version \\, \\; pd quit");
  p.connect(load, 0, ask, 0);
  p.connect(ask, 0, object, 0);
  const PdRun run = this->run(p, {.environment = "HOME='" + home.string() + "'",
                                  .externals = this->path("nothing").string()});
  ASSERT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(joined(run.unexpectedErrors()), "") << run.console;
  EXPECT_TRUE(run.says("Vesk Toolkit, version")) << run.console;
}

// The boxes of one canvas of a patch's text, sized as Pd lays them out, and the canvas' size.
struct Canvas {
  std::string name;
  int width = 0, height = 0;
  std::vector<std::pair<PatchWriter::Rect, std::string>> boxes;
};

// Every canvas of `patch` (the main one first), from its records ("#X obj 14 40 text;"): a
// box's size from its text, wrapped at its ", f N" width (pd::textBoxSize, Pd's own
// layout of text), a number box's from its width, a toggle's from its size.
std::vector<Canvas> canvasesOf(const std::string& patch) {
  std::vector<Canvas> done;
  std::vector<Canvas> open;
  std::size_t from = 0;
  for (std::size_t at = 0; at < patch.size(); ++at) {
    if (patch[at] != ';' || (at > 0 && patch[at - 1] == '\\')) continue;
    std::istringstream record(patch.substr(from, at - from));
    from = at + 1;
    std::string chunk, kind;
    record >> chunk;
    if (chunk == "#N") {
      Canvas c;
      int x = 0, y = 0;
      record >> kind >> x >> y >> c.width >> c.height >> c.name;
      open.push_back(c);
      continue;
    }
    if (chunk != "#X" || open.empty()) continue;
    record >> kind;
    if (kind == "connect" || kind == "coords") continue;
    PatchWriter::Rect r;
    record >> r.x >> r.y;
    std::string text;
    std::getline(record, text);
    text.erase(0, text.find_first_not_of(' '));
    if (kind == "restore") {
      Canvas inner = open.back();
      open.pop_back();
      done.push_back(inner);
      if (open.empty()) continue;
    }
    if (kind == "floatatom") {
      r.width = std::stoi(text) * 7 + 4;
      r.height = 21;
    } else if (text.rfind("tgl ", 0) == 0) {
      r.width = r.height = std::stoi(text.substr(4));
    } else {
      int widthChars = 0;
      const std::regex width(R"((.*), f (\d+)$)");
      std::smatch m;
      if (std::regex_match(text, m, width)) {
        text = m[1].str();
        widthChars = std::stoi(m[2].str());
      }
      const pd::BoxSize size = pd::textBoxSize(pd::shownText(text), widthChars);
      r.width = size.width;
      r.height = size.height;
    }
    open.back().boxes.emplace_back(r, kind + " " + text);
  }
  for (auto it = open.rbegin(); it != open.rend(); ++it)
    done.insert(done.begin(), *it);
  return done;
}

bool overlap(const PatchWriter::Rect& a, const PatchWriter::Rect& b) {
  return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

// Each help patch is as Pd itself writes it: opened in Pd and saved again, its text is the
// same, with no backslash glued to a word ("ever\,"), and its boxes, sized as Pd lays them out,
// overlap none of the others and lie inside their canvas, the first screen at most 800 pixels
// tall (the [pd reference] subpatch scrolls, and is checked for its width). The first screen
// has number boxes, example messages other than the defaults, and the reference.
TYPED_TEST(PdExternal, HelpPatchIsAsPdSavesItAndItsBoxesFitTheirCanvas) {
  const std::string file = std::string(TypeParam::kClass) + "-help.pd";
  fs::copy_file(fs::path(VESK_PD_DIR) / file, this->path(file));
  fs::copy_file(fs::path(VESK_PD_DIR) / "chimes.wav", this->path("chimes.wav"));
  std::string written;
  {
    std::ifstream in(this->path(file));
    std::stringstream text;
    text << in.rdbuf();
    written = text.str();
  }
  PatchWriter p;
  const int load = p.object(10, 10, "loadbang");
  const int wait = p.object(10, 40, "delay 100");
  const int save = p.message(10, 70, "\\; pd-" + file + " menusave \\; pd quit");
  p.connect(load, 0, wait, 0);
  p.connect(wait, 0, save, 0);
  const PdRun run = this->run(p, {.flags = "-open '" + this->path(file).string() + "'"});
  ASSERT_EQ(run.status, 0) << run.console;
  ASSERT_TRUE(run.says("saved to:")) << run.console;
  std::ifstream in(this->path(file));
  std::stringstream saved;
  saved << in.rdbuf();
  EXPECT_EQ(saved.str(), written) << "Pd saves the help patch otherwise";
  EXPECT_FALSE(std::regex_search(written, std::regex(R"([^ \n]\\[,;])")))
      << "a backslash glued to a word";

  const std::vector<Canvas> canvases = canvasesOf(written);
  ASSERT_FALSE(canvases.empty());
  EXPECT_LE(canvases[0].height, 800) << "the first screen";
  EXPECT_TRUE(canvases.size() == 2 && canvases[1].name == "reference")
      << "the help and its reference";
  for (std::size_t c = 0; c < canvases.size(); ++c) {
    const Canvas& canvas = canvases[c];
    const auto& boxes = canvas.boxes;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      const auto& [r, text] = boxes[i];
      EXPECT_TRUE(r.x >= 0 && r.right() <= canvas.width && r.y >= 0 &&
                  (c > 0 || r.bottom() <= canvas.height))
          << text << " lies outside its canvas (" << canvas.width << " x " << canvas.height << ")";
      for (std::size_t j = i + 1; j < boxes.size(); ++j)
        EXPECT_FALSE(overlap(r, boxes[j].first)) << text << "\n  overlaps\n" << boxes[j].second;
    }
  }
  int numbers = 0, examples = 0;
  for (const auto& [r, text] : canvases[0].boxes) {
    numbers += text.rfind("floatatom", 0) == 0;
    examples += text.rfind("msg", 0) == 0 && text.find("\\$1") == std::string::npos;
  }
  EXPECT_GT(numbers, 0) << "number boxes for what plays at once";
  EXPECT_GE(examples, 3) << "the set-up message and example messages";
}

// The help patch, from the package unpacked into an empty folder, opens, analyses its sound
// and plays: its output buffer fills, and stderr has nothing but the dump outlet's
// "analyze" and the ends of Pd's own run.
TYPED_TEST(PdExternal, PackagedHelpPatchOpensAnalysesAndPlays) {
  const fs::path unpacked = this->path("unpacked");
  fs::create_directories(unpacked);
  const std::string unzip =
      "cd '" + unpacked.string() + "' && '" VESK_CMAKE_COMMAND "' -E tar xf '" VESK_PD_DEK "'";
  ASSERT_EQ(std::system(unzip.c_str()), 0) << unzip;
  const fs::path package = unpacked / "vesk";
  const fs::path external = package / (std::string(TypeParam::kClass) + ".pd_linux");
  ASSERT_TRUE(fs::exists(external));
  EXPECT_LT(fs::file_size(external), 4u << 20) << "a few MB at most";

  std::string base = TypeParam::kClass;
  base.pop_back();
  PatchWriter p;
  const int load = p.object(10, 10, "loadbang");
  const int poll = p.object(10, 40, "metro 20");
  const int get = p.object(10, 70, "array sum " + base + "-record");
  const int moved = p.object(10, 100, "sel 0");
  const int quit = p.message(10, 130, "\\; pd quit");
  p.connect(load, 0, poll, 0);
  p.connect(poll, 0, get, 0);
  p.connect(get, 0, moved, 0);
  p.connect(moved, 1, quit, 0);
  const std::string help = (package / (std::string(TypeParam::kClass) + "-help.pd")).string();
  const PdRun run = this->run(p, {.flags = "-send 'pd dsp 1' -open '" + help + "'",
                                  .externals = package.string(),
                                  .stderrOnly = true});
  ASSERT_EQ(run.status, 0) << run.console;
  std::istringstream lines(run.console);
  int analyses = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line == std::string(TypeParam::kClass) + ": analyze")
      ++analyses;
    else
      ADD_FAILURE() << "unexpected on stderr: " << line;
  }
  EXPECT_EQ(analyses, 1) << run.console;
}

// The packaged external loads wherever Pd does: it needs only the C library (2.35 or later),
// libm and libpthread (and the loader), and every other name it leaves to the loader is Pd's own
// (declared in m_pd.h) or a weak one that may stay unresolved.
TYPED_TEST(PdExternal, PackagedExternalNeedsOnlyTheCLibraryAndPd) {
  const std::string external = std::string(VESK_PD_PACKAGE) + "/" + TypeParam::kClass + ".pd_linux";
  const PdRun needed = runCommand("readelf -dW '" + external + "'");
  ASSERT_EQ(needed.status, 0) << needed.console;
  const std::regex library(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
  const std::set<std::string> system{"libc.so.6", "libm.so.6", "libpthread.so.0",
                                     "ld-linux-x86-64.so.2"};
  int libraries = 0;
  for (auto it = std::sregex_iterator(needed.console.begin(), needed.console.end(), library);
       it != std::sregex_iterator(); ++it, ++libraries)
    EXPECT_TRUE(system.count((*it)[1].str())) << "needs " << (*it)[1].str();
  EXPECT_GT(libraries, 0) << needed.console;

  const PdRun undefined = runCommand("nm -D --undefined-only '" + external + "'");
  ASSERT_EQ(undefined.status, 0) << undefined.console;
  const std::set<std::string> pd = pdNames();
  std::istringstream lines(undefined.console);
  int fromPd = 0;
  for (std::string kind, name; lines >> kind >> name;) {
    if (const auto at = name.find("@GLIBC_2."); at != std::string::npos) {
      // Ubuntu 22.04's glibc, 2.35, has every version asked for.
      EXPECT_LE(std::stoi(name.substr(at + 9)), 35) << name << " needs a newer C library";
      continue;
    }
    if (kind == "w" || kind == "v") continue;
    EXPECT_TRUE(pd.count(name)) << name << " is neither Pd's nor the C library's";
    ++fromPd;
  }
  EXPECT_GT(fromPd, 10) << undefined.console;
}

// vesk.meshroam~ with a minimum run longer than the sound plays the sound straight through:
// from its first whole frame (frame 2, its window starting on the sound's first sample), the
// recording is the source, to float precision. The record is the frame played, and threshold
// reports as set and as constrained.
TEST_F(PdTest, MeshRoamReplaysTheSourceFromItsFirstWholeFrame) {
  constexpr Index kFirstFrame = 2;
  constexpr Index kHop = 64;
  constexpr Index kLength = 30000;
  const auto source = test::alternatingTones(8, 4410, kRate);
  writeSound("source.wav", source);
  PlayPatch patch("vesk.meshroam~ 1024 @fftsettings 256 64 256 @threshold 0.2 @mindur 100000 "
                  "@source src @outputbuffer out",
                  "get threshold, warnings 1, threshold 5, get threshold, threshold 0.2, analyze",
                  kLength, 2);
  const PdRun run = this->run(patch.p);
  ASSERT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(joined(run.unexpectedErrors()), "") << run.console;
  EXPECT_TRUE(run.says("dump: threshold 0.2\n")) << run.console;
  EXPECT_TRUE(run.says("warning: vesk.meshroam~: threshold value (5) above absolute maximum (1)"))
      << run.console;
  EXPECT_TRUE(run.says("dump: threshold 1\n")) << run.console;

  const auto recorded = readSound("rec.wav");
  ASSERT_EQ(recorded.size(), static_cast<std::size_t>(kLength)) << run.console;
  // The first sample meets the window's zero: nothing plays it.
  double worst = 0.0;
  for (Index t = 1; t < kLength; ++t)
    worst = std::max(worst, std::fabs(recorded[static_cast<std::size_t>(t)] -
                                      source[static_cast<std::size_t>(t)]));
  EXPECT_LT(worst, 1e-5) << "recording = source";

  // The frame played when the output buffer was read, give or take a block.
  const double lastFrame =
      PlayPatch::waitMilliseconds(kLength) * kRate / 1000.0 / kHop + kFirstFrame;
  const auto at = run.console.find("out: ");
  ASSERT_NE(at, std::string::npos) << run.console;
  std::istringstream out(run.console.substr(at + 5));
  double frame = -1, second = -1;
  out >> frame >> second;
  EXPECT_NEAR(frame, lastFrame, 3.0) << run.console;
  EXPECT_EQ(second, 0.0);
}

} // namespace
