// Runs the built vesk-render program on sound files made here and checks what it writes,
// prints and returns.

#include "VeskObjectInfos.hpp"
#include "algorithm/parallel/ParallelFor.hpp"
#include "client/ObjectReference.hpp"
#include "objects/MeshRoamClient.hpp"
#include "support/Signals.hpp"
#include "tools/Plot.hpp"

#include <gtest/gtest.h>

#include <cairo.h>
#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// Tests start the renderer as a child process whose standard streams go to files in a temporary
// folder made for that test, then compare its exit status, its messages and the files it wrote
// with what the arguments call for. The fixture does the shared work: SetUp makes the folder and a
// tone source, renderArgs builds a command line, run (or spawn, then a wait and collect) yields a
// RunResult, and strayFiles finds leftovers. A new child truncates the captured streams, so one
// run has to be collected before the next starts. Expected numbers are derived from the sample
// rate, the hop and the source length, or one output is checked against another, such as a plot
// against the record of the same walk.
extern char** environ;

using namespace vesk;
namespace fs = std::filesystem;

namespace {

// Low enough to keep the analyses short, yet its upper limit of 4000 Hz leaves room for the
// fixture's 1900 Hz tone. A hop of 128 samples is 16 ms at this rate.
constexpr int kRate = 8000;

// The default status of -1 also stands for a program that could not be started, so a check for 0,
// 1 or 2 fails on it instead of passing by accident.
struct RunResult {
  int status = -1; // exit status; -1 when the program did not exit normally
  std::string out;
  std::string err;
  // Filled in by waitFor; a result made by collect alone keeps 0 here.
  long maxRssKB = 0; // the peak resident memory of a run(), in KiB
};

// Reads bytes unchanged, so sound files can be compared with it as well as text. A file that
// cannot be opened reads as empty, which waitForProgress and strict comparisons both have to
// reckon with: two absent files would compare equal.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A final newline adds no empty entry and empty text gives no lines at all, so a size of 1 means
// exactly one message was printed.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

struct Sound {
  int sampleRate = 0;
  int channels = 0;
  int format = 0;
  std::vector<double> samples; // interleaved
  // Zero channels mean that the file could not be read. Returning 0 then avoids a division by zero
  // and lets a check such as frames() > 0 fail plainly.
  sf_count_t frames() const {
    return channels ? static_cast<sf_count_t>(samples.size()) / channels : 0;
  }
};

Sound readSound(const fs::path& path) {
  // Zeroed because libsndfile expects the format field to be 0 when it opens a file for reading
  // and is to find the format itself.
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  Sound s;
  // An unreadable file gives the default Sound, without samples or channels. The failure shows in
  // the caller's checks, not here.
  if (!f) return s;
  s.sampleRate = info.samplerate;
  s.channels = info.channels;
  s.format = info.format;
  // The buffer is sized in samples, frames times channels, while the read below counts in frames.
  // Mixing the two up would overrun the buffer for stereo files.
  s.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_double(f, s.samples.data(), info.frames);
  sf_close(f);
  return s;
}

// The fixtures are 32-bit float, so that samples beyond full scale reach the renderer unclipped,
// as the clipping test needs, and a silent channel stays exactly 0.
void writeSound(const fs::path& path, const std::vector<double>& interleaved, int channels,
                int rate) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  // ASSERT_NE returns from this function alone, not from the test that called it, and needs the
  // function to return void.
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  // Counts frames, not samples. An empty vector writes zero frames and leaves a valid header
  // without sound, which is how the failure test gets its empty.wav.
  sf_writef_double(f, interleaved.data(), static_cast<sf_count_t>(interleaved.size()) / channels);
  sf_close(f);
}

double rms(const std::vector<double>& x) {
  double sum = 0.0;
  for (double v : x)
    sum += v * v;
  // Silence and an unreadable file both give 0 rather than NaN, so a test that asks for a minimum
  // level fails on either.
  return x.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(x.size()));
}

class VeskRender : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so it needs this writable string and not a
    // temporary's c_str(). A folder per test keeps tests that run at the same time from sharing
    // stdout.txt and stderr.txt.
    std::string pattern = (fs::temp_directory_path() / "vesk-render-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    mDir = pattern;
    // Two seconds of alternating tones: runs within a tone, jumps to the other segments of it.
    mTones = test::alternatingTones(8, 2000, kRate);
    // 8 segments of 2000 samples are 16000 samples. With a hop of 128 they make (16000 + 128) /
    // 128 = 126 frames, the number that the plot tests use directly.
    writeSound(path("tones.wav"), mTones, 1, kRate);
  }
  void TearDown() override { fs::remove_all(mDir); }

  fs::path path(const std::string& name) const { return mDir / name; }
  std::string source() const { return path("tones.wav").string(); }
  std::string output(const std::string& name = "out.wav") const { return path(name).string(); }

  // Small frames, so the short fixture has a graph of 126 frames.
  static std::vector<std::string> smallFrames() { return {"--fftsettings", "256", "128"}; }

  // Starts the renderer and blocks until it has ended. A failed start returns the default result,
  // whose status is -1.
  RunResult run(std::vector<std::string> args) const {
    RunResult result;
    const pid_t pid = spawn(args);
    if (pid < 0) return result;
    return waitFor(pid);
  }

  // The same after the shell commands `setup` (limits, environment) in the process that
  // then becomes vesk-render.
  RunResult runAfter(const std::string& setup, std::vector<std::string> args) const {
    // After sh -c and its script, the next word becomes $0 and the rest $1 onwards. So "$0" is the
    // program and "$@" passes its arguments on with blanks intact. exec replaces the shell, which
    // keeps the limits and the environment just set and makes the process waited for, and
    // measured, the renderer itself.
    args.insert(args.begin(), {"/bin/sh", "-c", setup + "\nexec \"$0\" \"$@\"", VESK_RENDER_PATH});
    const pid_t pid = spawnProgram(std::move(args));
    if (pid < 0) return {};
    return waitFor(pid);
  }

  // wait4 reports the usage of this one child. getrusage with RUSAGE_CHILDREN would give the
  // largest of all children so far, and a small run after a large one could not be measured. There
  // is no time limit: a renderer that hangs hangs the test.
  RunResult waitFor(pid_t pid) const {
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    RunResult result = collect(status);
    result.maxRssKB = usage.ru_maxrss;
    return result;
  }

  // Returns at once with the child running, or -1. The caller has to reap the child itself, by
  // waitFor or by waitpid and then collect.
  pid_t spawn(std::vector<std::string> args) const {
    args.insert(args.begin(), VESK_RENDER_PATH);
    return spawnProgram(std::move(args));
  }

  // Runs args[0] (a path) with the streams spawn() gives vesk-render.
  pid_t spawnProgram(std::vector<std::string> args) const {
    // The pointers lead into the strings of args, which is this function's own copy and has to
    // stay unchanged until posix_spawn returns. The list ends with a null pointer, as exec
    // requires.
    std::vector<char*> argv;
    for (std::string& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as standard input, a read from it ends at once instead of waiting on the
    // terminal the tests were started from.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // O_TRUNC empties what the previous run left. As both streams are regular files and not a
    // terminal, the renderer keeps quiet about progress unless --progress is given.
    posix_spawn_file_actions_addopen(&actions, 1, (mDir / "stdout.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (mDir / "stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // posix_spawn, unlike posix_spawnp, does not search PATH, hence the full paths in args[0]. It
    // returns an error number and leaves pid unspecified on failure, so pid is set back to -1 for
    // the callers' checks.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // Valid once the child has been waited for, since until then the files may still grow. A child
  // ended by a signal has no exit status and gets -1.
  RunResult collect(int status) const {
    RunResult result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readText(mDir / "stdout.txt");
    result.err = readText(mDir / "stderr.txt");
    return result;
  }

  // Waits (up to 10 s) for a running render's progress to name `stage` on stderr.
  bool waitForProgress(const std::string& stage) const {
    // 2000 tries, 5 ms apart, make the 10 seconds. The render has to be started with --progress,
    // because stderr is a file here and shows no stages otherwise.
    for (int i = 0; i < 2000; ++i) {
      if (readText(mDir / "stderr.txt").find("vesk-render: " + stage) != std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // The names in the test folder other than the fixture and the captured streams.
  std::vector<std::string> strayFiles(std::vector<std::string> expected = {}) const {
    // The parameter is a copy, so adding the fixture's own names leaves the caller's list alone.
    // Callers pass the names of the files they made or asked for.
    expected.insert(expected.end(), {"tones.wav", "stdout.txt", "stderr.txt"});
    std::vector<std::string> stray;
    // The walk is not recursive: a subfolder counts by its name, and files within it are not
    // looked at.
    for (const auto& entry : fs::directory_iterator(mDir)) {
      const std::string name = entry.path().filename().string();
      if (std::find(expected.begin(), expected.end(), name) == expected.end())
        stray.push_back(name);
    }
    return stray;
  }

  std::vector<std::string> renderArgs(std::vector<std::string> extra,
                                      const std::string& out = "") const {
    // The order matters to callers. SOURCE -o OUTPUT sit at positions 1 to 3, where the test of
    // '-' cuts them out by index, and the extra arguments come last, so that a second
    // --fftsettings among them overrides the small frames.
    std::vector<std::string> args{"meshroam", source(), "-o", out.empty() ? output() : out};
    for (const std::string& a : smallFrames())
      args.push_back(a);
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  fs::path mDir;
  std::vector<double> mTones;
};

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words)
    out += (out.empty() ? "" : " ") + w;
  return out;
}

// The time counts output samples, not seconds. The frame is an index into the source's frames,
// held as a double so that a fractional value in the file would show up.
struct CsvRow {
  long long time;
  double frame;
};

std::vector<CsvRow> readRecord(const fs::path& path, std::string& header) {
  std::vector<std::string> all = lines(readText(path));
  std::vector<CsvRow> rows;
  // header is left untouched when the file is empty or absent, so the caller's comparison with the
  // column names fails.
  if (all.empty()) return rows;
  header = all.front();
  for (std::size_t i = 1; i < all.size(); ++i) {
    CsvRow row{};
    char comma = 0;
    std::istringstream in(all[i]);
    in >> row.time >> comma >> row.frame;
    // A bad line is reported but its row is still added, which keeps the row numbers in step with
    // the lines of the file.
    if (in.fail() || comma != ',') ADD_FAILURE() << "unreadable record line: " << all[i];
    rows.push_back(row);
  }
  return rows;
}

// Lengths of the runs of consecutive frames in a walk of `frames` frames (play wraps from
// the last frame to the first).
std::vector<std::size_t> runLengths(const std::vector<CsvRow>& rows, double frames) {
  std::vector<std::size_t> runs;
  std::size_t length = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The modulo lets playback run over the end of the source without breaking a run. With 126
    // frames, the walk 124, 125, 0, 1, 50, 51 has runs of 4 and 2.
    if (i > 0 && rows[i].frame != std::fmod(rows[i - 1].frame + 1, frames)) {
      runs.push_back(length);
      length = 0;
    }
    ++length;
  }
  // The last run was cut off by the end of the render and may be shorter than --mindur; callers
  // that check a minimum have to leave it out.
  if (length) runs.push_back(length);
  return runs;
}

} // namespace

// The expected help lines are taken from the parameter table itself, so a parameter added there is
// checked without a change to this test.
TEST_F(VeskRender, HelpListsTheObjectsAndEveryParameterFromTheTable) {
  RunResult top = run({"--help"});
  EXPECT_EQ(top.status, 0);
  EXPECT_NE(top.out.find("meshroam"), std::string::npos) << top.out;
  EXPECT_NE(top.out.find("vesk.meshroam~"), std::string::npos) << top.out;

  RunResult help = run({"meshroam", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.err.empty()) << help.err;
  const std::vector<std::string> helpLines = lines(help.out);
  using objects::MeshRoamClient;
  MeshRoamClient::descript.iterate([&](auto index, const auto& d) {
    // constraintsText needs the index as a template argument. It is read from the type of index,
    // because the value of a function parameter is not a constant expression.
    constexpr std::size_t I = decltype(index)::value;
    std::string name(d.name);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // These two parameters are listed without dashes: the source is a positional argument and the
    // output buffer belongs to the renderer, and giving either as an option is a usage error.
    const std::string key = name == "source" || name == "outputbuffer" ? name : "--" + name;
    auto line = std::find_if(helpLines.begin(), helpLines.end(), [&](const std::string& l) {
      // The blanks on both sides pin the whole word at its place in the list, so an option is not
      // found inside a longer one or in running text.
      return l.find("  " + key + " ") != std::string::npos;
    });
    // A failed ASSERT leaves just this lambda, so the remaining parameters are still checked. The
    // dereferences below need it, as the end iterator must not be read.
    ASSERT_NE(line, helpLines.end()) << "no help line for " << key << " in:\n" << help.out;
    EXPECT_NE(line->find(d.description), std::string::npos) << "label missing: " << *line;
    EXPECT_NE(line->find(MeshRoamClient::descript.template constraintsText<I>()), std::string::npos)
        << "constraints missing: " << *line;
  });
  for (const char* expected :
       {"0.3", "2048 512 -1", "16384", "creation argument", ".wav", ".flac", ".ogg", ".aif",
        "--seed", "--record", "--blocksize", "--seconds", "What the attributes do", "5th-nearest"})
    EXPECT_NE(help.out.find(expected), std::string::npos) << "help lacks " << expected;
}

// Each example message of an object's own text (the help's first examples) changes what is
// heard: rendered on the example sound with the same seed, with the example's attributes the
// output differs clearly from the defaults' and is not silenced.
TEST_F(VeskRender, EachHelpExampleChangesWhatIsHeard) {
  const std::string chimes = std::string(VESK_SOURCE_DIR) + "/examples/chimes.wav";
  for (const objects::ObjectInfo& info : objects::kObjectInfos) {
    // Returns the samples, so a failed run can be noted with EXPECT but not with ASSERT, which
    // needs a void function. The fixed seed and length make two renders comparable sample by
    // sample.
    auto render = [&](const std::string& name, const std::vector<std::string>& attributes) {
      std::vector<std::string> args{info.name, chimes,      "-o", output(name), "--seed",
                                    "7",       "--seconds", "4",  "-q"};
      args.insert(args.end(), attributes.begin(), attributes.end());
      const RunResult r = run(args);
      EXPECT_EQ(r.status, 0) << info.name << " " << joined(attributes) << ": " << r.err;
      return readSound(path(name)).samples;
    };
    const std::vector<double> defaults = render("defaults.wav", {});
    // The limits below are fractions of this level, so a silent default render would leave them
    // without meaning.
    ASSERT_GT(rms(defaults), 1e-3) << info.name;
    std::istringstream text(info.text);
    int examples = 0;
    for (std::string line; std::getline(text, line);) {
      // In the object's text a line that starts with '>' is an example; the rest is prose and is
      // passed over.
      if (line.empty() || line[0] != '>') continue;
      ++examples;
      const client::ExampleReference example = client::impl::exampleFrom(line.substr(1));
      // "start 0.2, end 0.4" gives --start 0.2 --end 0.4; the renderer analyses anyway.
      std::vector<std::string> attributes;
      std::istringstream messages(example.message);
      // Commas separate messages and blanks separate words. The first word of a message turns into
      // the option name and the remaining words into its values, so one message can carry several
      // values.
      for (std::string message; std::getline(messages, message, ',');) {
        std::istringstream words(message);
        std::string word;
        words >> word;
        if (word == "analyze") continue;
        attributes.push_back("--" + word);
        while (words >> word)
          attributes.push_back(word);
      }
      const std::vector<double> changed = render("example.wav", attributes);
      // The difference is taken index by index over the length of defaults, so unequal sizes have
      // to stop the test here.
      ASSERT_EQ(changed.size(), defaults.size()) << example.message;
      std::vector<double> difference(defaults.size());
      for (std::size_t i = 0; i < defaults.size(); ++i)
        difference[i] = changed[i] - defaults[i];
      // The two limits work together. Silence alone would pass this one, since its difference from
      // the defaults is as large as the defaults themselves; the next one rules that out.
      EXPECT_GT(rms(difference), 0.2 * rms(defaults))
          << info.hostClass << ": " << example.message << " changes too little of the sound";
      EXPECT_GT(rms(changed), 0.1 * rms(defaults))
          << info.hostClass << ": " << example.message << " silences the sound";
    }
    // Also keeps the loop from passing on nothing, should the examples no longer be recognised by
    // their marker.
    EXPECT_GE(examples, 3) << info.hostClass << " has too few examples";
  }
}

// Status 2 is for a command line that cannot be right; status 1, tested further down, is for a
// valid one whose work fails. Scripts can tell the two apart by it.
TEST_F(VeskRender, UsageErrorsExitWith2AndOneLine) {
  const std::string src = source();
  const std::string out = output();
  // Long enough to trouble a recursive matcher, yet below the 128 KiB that Linux allows for one
  // argument, beyond which exec would fail before the renderer ran.
  const std::string longWord(40000, 'x');
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "no object named"},
      // Words of any length are refused at once, the word quoted whole.
      {{"meshroam", src, "-o", out, "--mindist", longWord},
       "--mindist takes a whole number of frames or a time (3s, 250ms), not '" + longWord + "'"},
      {{"meshroam", src, "-o", out, "--mindist", "1 " + longWord},
       "--mindist takes a whole number"},
      {{"meshroam", src, "-o", out, "--" + longWord, "1"}, "unknown option --" + longWord},
      {{"meshmoot", src, "-o", out},
       "unknown object 'meshmoot' (known: meshroam, meshmote, meshcycle)"},
      {{"--seconds", "1", "meshroam", src, "-o", out},
       "the object comes first: vesk-render OBJECT SOURCE -o OUTPUT [options], OBJECT one of "
       "meshroam, meshmote, meshcycle"},
      {{"meshroam", src, "-o", out, "--bogus", "1"}, "unknown option --bogus for meshroam"},
      {{"meshroam", src, "-o", out, "--threshold", "abc"}, "--threshold takes a number, not 'abc'"},
      {{"meshroam", src, "-o", out, "--threshold", "nan"}, "--threshold takes a number, not 'nan'"},
      {{"meshroam", src, "-o", out, "--mindur", "2.5"},
       "--mindur takes a whole number of frames or a time (3s, 250ms) or a share of the source "
       "(50%), not '2.5'"},
      {{"meshroam", src, "-o", out, "--mindist", "50%"},
       "--mindist takes a whole number of frames or a time (3s, 250ms), not '50%'"},
      {{"meshroam", src, "-o", out, "--maxfftsize", "big"}, "--maxfftsize takes a whole number"},
      {{"meshroam", src, "-o", out, "--fftsettings", "wide"}, "--fftsettings takes 1 to 3 whole"},
      {{"meshroam", src, "-o", out, "--threshold"}, "--threshold needs a value"},
      {{"meshmote", src, "-o", out, "--phase", "foo"},
       "--phase takes an option index or name (0 Original, 1 RTPGHI), not 'foo'"},
      {{"meshroam", src, "-o", out, "--seconds", "ten"},
       "--seconds takes a length of time (10, 2.5s, 250ms, 1m30s, 1h)"},
      {{"meshroam", src, "-o", out, "--seconds", "0"}, "--seconds must be above 0"},
      {{"meshroam", src, "-o", out, "--blocksize", "0"}, "--blocksize must be 1 to"},
      {{"meshroam", src, "-o", out, "--seed", "-1"}, "--seed takes a whole number from 0"},
      {{"meshroam", src, "-o", out, "--source", "x.wav"}, "the source is the SOURCE argument"},
      {{"meshroam", src, "-o", out, "--outputbuffer", "b"}, "kept by the renderer"},
      {{"meshroam", src}, "no output file given: add -o OUTPUT"},
      {{"meshroam", "-o", out}, "no SOURCE sound file given"},
      {{"meshroam", src, src, "-o", out}, "unexpected argument"},
      {{"meshroam", src, "-o", output("out.mp3")}, "cannot tell the format of"},
      {{"meshroam", src, "-o", out, "--record", out}, "--record and -o name the same file"},
      {{"meshroam", src, "-o", out, "--analysis", out}, "--analysis and -o name the same file"},
      {{"meshroam", src, "-o", out, "--record", output("a.csv"), "--analysis", output("a.csv")},
       "--analysis and --record name the same file"},
      {{"meshroam", src, "-o", out, "--plot", output("walk.jpg")}, "--plot writes .png or .svg"},
      {{"meshroam", src, "-o", out, "--plot", output("walk")}, "--plot writes .png or .svg"},
      {{"meshroam", src, "-o", out, "--plot", output("nowhere/walk.png")},
       "--plot: cannot write in"},
      {{"meshroam", src, "-o", out, "--plot", out}, "--plot and -o name the same file"},
      {{"meshroam", src, "-o", out, "--plot"}, "--plot needs a value"},
      {{"meshroam", src, "-o", "-", "--record", "-"},
       "--record and -o both write to standard output ('-'); only one may"},
      {{"meshroam", src, "-o", out, "--plot", "-"}, "--plot writes .png or .svg files, not '-'"},
      // The same file by another spelling.
      {{"meshroam", src, "-o", out, "--record", (mDir / "." / "out.wav").string()},
       "--record and -o name the same file"},
      {{"meshroam", src, "-o", out, "--record", src}, "--record and SOURCE name the same file"},
      {{"meshroam", src, "-o", output("o.flac"), "--float"},
       "--float needs a .wav or .aif/.aiff output: .flac holds no float samples"},
      {{"meshroam", src, "-o", out, "--gain", "loud"}, "--gain takes a number of dB"},
      // Known before the analysis: an AIFF beyond its 4 GB, more than a render writes.
      {{"meshroam", src, "-o", output("o.aif"), "--seconds", "400000"},
       "more than an AIFF file holds (4 GB); use .wav"},
      {{"meshroam", src, "-o", out, "--seconds", "600000"},
       "--seconds 600000 at 8000 Hz is more than a render writes (4294967296 samples)"},
      {{"meshroam", src, "-o", out, "--analysis", (mDir / ".." / mDir.filename() / "tones.wav")},
       "--analysis and SOURCE name the same file"},
  };
  for (const auto& c : cases) {
    // Many expected texts are just the part of the message that matters, hence the search below
    // and not a comparison. The prefix and the line count are checked for every case alike.
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 2) << joined(c.args) << "\n" << r.err;
    EXPECT_EQ(lines(r.err).size(), 1u) << "one line expected for " << joined(c.args) << ":\n"
                                       << r.err;
    EXPECT_EQ(r.err.rfind("vesk-render: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos)
        << "expected \"" << c.message << "\" for " << joined(c.args) << ", got: " << r.err;
    // The streamed text is evaluated only when the check fails, that is when the list is not
    // empty, so front() has an element to return.
    EXPECT_TRUE(strayFiles().empty()) << joined(c.args) << " left " << strayFiles().front();
  }
}

TEST_F(VeskRender, TablesNamingTheSourceByALinkAreRefused) {
  // The two links need different answers. Resolving the path finds the symbolic one, but a hard
  // link is a name in its own right and can be told only by comparing the identity of the files.
  fs::create_symlink(path("tones.wav"), path("soft.csv"));
  fs::create_hard_link(path("tones.wav"), path("hard.csv"));
  const std::string before = readText(path("tones.wav"));
  for (const char* link : {"soft.csv", "hard.csv"}) {
    for (const char* option : {"--record", "--analysis"}) {
      RunResult r = run(renderArgs({option, path(link).string()}));
      EXPECT_EQ(r.status, 2) << option << " " << link << "\n" << r.err;
      EXPECT_NE(r.err.find(std::string(option) + " and SOURCE name the same file"),
                std::string::npos)
          << r.err;
    }
  }
  // Checked after all four runs: a table opened for writing before the comparison of names would
  // have emptied the source.
  EXPECT_EQ(readText(path("tones.wav")), before);
}

TEST_F(VeskRender, NoOutputMayNameTheSourceOrAnotherOutput) {
  // The links end in .wav since -o takes its format from the extension. With another ending the
  // run could be refused for its format and prove nothing about the names.
  fs::create_symlink(path("tones.wav"), path("soft.wav"));
  fs::create_hard_link(path("tones.wav"), path("hard.wav"));
  const std::string before = readText(path("tones.wav"));
  const std::string spelt = (mDir / "." / "tones.wav").string();
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"meshroam", source(), "-o", source()}, "-o and SOURCE name the same file"},
      {{"meshroam", source(), "-o", spelt}, "-o and SOURCE name the same file"},
      {{"meshroam", source(), "-o", path("soft.wav").string()}, "-o and SOURCE name the same file"},
      {{"meshroam", source(), "-o", path("hard.wav").string()}, "-o and SOURCE name the same file"},
      {renderArgs({"--plot", path("walk.png").string(), "--analysis", path("walk.png").string()}),
       "--plot and --analysis name the same file"},
  };
  for (const auto& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 2) << joined(c.args) << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << joined(c.args) << "\n" << r.err;
  }
  EXPECT_EQ(readText(path("tones.wav")), before);
}

TEST_F(VeskRender, TwoSpellingsOfFilesYetToBeMadeNameOneFile) {
  // The folder has to exist for sub/../p.svg to lead anywhere in the file system.
  fs::create_directory(path("sub"));
  const fs::path previous = fs::current_path();
  // The child inherits the working directory, and relative spellings mean something only against a
  // known one. It belongs to the whole test process, so it is put back below; the loop uses EXPECT
  // and not ASSERT so that this step is reached after a failure too.
  fs::current_path(mDir);
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {renderArgs({"--record", "./o2.wav"}, "o2.wav"), "--record and -o name the same file"},
      {renderArgs({"--record", "x.csv", "--analysis", "./x.csv"}),
       "--analysis and --record name the same file"},
      {renderArgs({"--plot", "sub/../p.svg", "--analysis", "p.svg"}),
       "--plot and --analysis name the same file"},
  };
  for (const auto& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 2) << joined(c.args) << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << joined(c.args) << "\n" << r.err;
  }
  fs::current_path(previous);
  EXPECT_TRUE(strayFiles({"sub"}).empty()) << strayFiles({"sub"}).front();
}

TEST_F(VeskRender, AnExistingOutputIsReplacedInPlaceOfItsFileKeepingWhatTheUserSetOnIt) {
  // Its permissions stay, a link is written through to its file, and other hard links share
  // the new contents.
  std::ofstream(path("kept.wav")) << "earlier";
  // Mode 0640 is neither the 0644 that a usual umask gives a new file nor the 0600 of a temporary
  // one, so finding it afterwards shows that it was carried over.
  fs::permissions(path("kept.wav"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_directory(path("real"));
  std::ofstream(path("real/linked.wav")) << "earlier";
  fs::create_symlink(path("real/linked.wav"), path("link.wav"));
  // A link to a file that does not exist yet, in a folder that does: the render has to make
  // real/new.wav and leave the link as a link.
  fs::create_symlink(path("real/new.wav"), path("dangling.wav"));
  std::ofstream(path("shared.wav")) << "earlier";
  fs::create_hard_link(path("shared.wav"), path("other.wav"));
  for (const char* name : {"kept.wav", "link.wav", "dangling.wav", "shared.wav"}) {
    RunResult r = run(renderArgs({"--seed", "1"}, output(name)));
    ASSERT_EQ(r.status, 0) << name << "\n" << r.err;
  }
  // status() follows links and symlink_status() below does not. The mask leaves the plain
  // permission bits for the comparison.
  EXPECT_EQ(fs::status(path("kept.wav")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_GT(readSound(path("kept.wav")).frames(), 0);
  for (const char* link : {"link.wav", "dangling.wav"})
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path(link)))) << link;
  EXPECT_GT(readSound(path("real/linked.wav")).frames(), 0);
  EXPECT_GT(readSound(path("real/new.wav")).frames(), 0);
  // Both names still lead to one file. Renaming a finished file over shared.wav would have parted
  // them and left other.wav with the earlier contents.
  EXPECT_TRUE(fs::equivalent(path("shared.wav"), path("other.wav")));
  EXPECT_GT(readSound(path("other.wav")).frames(), 0);
  std::vector<std::string> stray =
      strayFiles({"kept.wav", "real", "link.wav", "dangling.wav", "shared.wav", "other.wav"});
  EXPECT_TRUE(stray.empty()) << "left " << stray.front();

  // A link into a folder that does not exist is refused before anything is done.
  fs::create_symlink(path("nowhere/out.wav"), path("lost.wav"));
  // Status 1 and not 2: the command line is well formed, but the place it names cannot be written.
  RunResult r = run(renderArgs({}, output("lost.wav")));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("symbolic link to a folder that does not exist"), std::string::npos)
      << r.err;
}

TEST_F(VeskRender, AFileTheUserCouldNotWriteIsNotReplaced) {
  // In a folder anyone may write to, another user's file (or, run as an ordinary user, one's
  // own read-only file) stays as it is, and the render is refused before the analysis.
  std::ofstream(path("theirs.wav")) << "theirs";
  fs::permissions(path("theirs.wav"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // mkdtemp makes the folder for its owner alone. Opened to everybody, it cannot be the reason for
  // a refusal, which then has to come from the file's own permissions.
  fs::permissions(mDir, fs::perms::all);
  // Root may write a file whatever its permission bits say, so under root the child first has to
  // become an ordinary user.
  const bool asRoot = ::geteuid() == 0;
  std::vector<std::string> args{
      VESK_RENDER_PATH,        "meshroam", source(), "-o", path("theirs.wav").string(), "--record",
      path("rec.csv").string()};
  // Built before the fork: between fork and exec the child should keep to plain system calls,
  // since a lock such as the allocator's may have been held by another thread at that moment.
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string err = (mDir / "stderr.txt").string();
  // fork and not spawnProgram, because the change of user has to happen in the child, between the
  // fork and the exec.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Opened before the change of user, so that the messages can be captured whoever the child
    // becomes.
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd >= 0) ::dup2(fd, 2);
    // The group goes first: once the user is no longer root, the group can no longer be changed.
    // _exit leaves without running the destructors and exit handlers copied from the test process.
    if (asRoot && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
    ::execv(argv[0], argv.data());
    ::_exit(98);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  // 98 and 99 come from the child's own steps before the renderer runs, so they mean a failed
  // set-up and say nothing about the renderer.
  ASSERT_LT(WEXITSTATUS(status), 98) << "could not run as another user";
  EXPECT_EQ(WEXITSTATUS(status), 1) << readText(err);
  EXPECT_NE(readText(err).find("cannot write '" + path("theirs.wav").string() + "'"),
            std::string::npos)
      << readText(err);
  EXPECT_EQ(readText(err).find("analysing"), std::string::npos);
  EXPECT_EQ(readText(path("theirs.wav")), "theirs");
  // The record could have been written, but nothing is produced once one output is refused.
  EXPECT_FALSE(fs::exists(path("rec.csv")));
}

TEST_F(VeskRender, FailuresExitWith1AndLeaveNoFileBehind) {
  std::ofstream(path("notes.wav")) << "not a sound at all";
  // A sound file with a proper header and no frames: it opens without error and fails later, when
  // there is nothing to analyse.
  writeSound(path("empty.wav"), {}, 1, kRate);
  fs::create_directory(path("folder"));
  const std::vector<std::string> fixtures{"notes.wav", "empty.wav", "folder"};
  // An earlier result at the output path stays as it was when a render fails.
  std::ofstream(path("out.wav")) << "earlier result";

  // The cases fail at different stages. An unusable path is refused early, while --numbands 0
  // fails in the analysis, so joining it with --analysis or --plot shows that a late failure
  // leaves no table or picture either.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"meshroam", path("missing.wav"), "-o", output()}, "no such file"},
      {{"meshroam", path("notes.wav"), "-o", output()}, "as a sound file"},
      {{"meshroam", path("folder"), "-o", output()}, "it is a directory"},
      {{"meshroam", path("empty.wav"), "-o", output()}, "failed: Empty source buffer"},
      {renderArgs({"--numbands", "0"}), "failed: --numbands must be at least 1, not 0"},
      {{"meshroam", source(), "-o", path("nowhere/out.wav")}, "cannot write"},
      // A place that takes no files is said to, not to lack room.
      {{"meshroam", source(), "-o", "/proc/x.wav"},
       "cannot write '/proc/x.wav': no file can be made in '/proc'"},
      {renderArgs({"--record", path("nowhere/rec.csv")}), "cannot write"},
      {renderArgs({"--analysis", path("nowhere/analysis.csv")}), "cannot write"},
      {renderArgs({"--numbands", "0", "--analysis", path("analysis.csv")}), "failed: --numbands"},
      {renderArgs({"--numbands", "0", "--plot", path("walk.png")}), "failed: --numbands"},
      // What creation or the analysis would allocate is checked before it is allocated.
      {renderArgs({"--maxfftsize", "1073741824"}),
       "--maxfftsize 1073741824 needs 49153 MB of memory"},
      {renderArgs({"--numbands", "100000000"}), "Not enough memory to analyse this source"},
  };
  for (const auto& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1) << joined(c.args) << "\n" << r.err;
    EXPECT_EQ(lines(r.err).size(), 1u) << "one line expected for " << joined(c.args) << ":\n"
                                       << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos)
        << "expected \"" << c.message << "\" for " << joined(c.args) << ", got: " << r.err;
    EXPECT_EQ(readText(path("out.wav")), "earlier result") << joined(c.args);
    // out.wav is listed because the test put it there; its unchanged contents are checked just
    // above.
    std::vector<std::string> stray = strayFiles({"notes.wav", "empty.wav", "folder", "out.wav"});
    EXPECT_TRUE(stray.empty()) << joined(c.args) << " left " << stray.front();
  }
}

// A sanitizer's shadow memory takes address space and resident memory beside the program's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VESK_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// GCC announces a sanitizer by the macros tested above, Clang through __has_feature. The call sits
// in an #if of its own because a compiler without __has_feature could not parse it as part of the
// outer condition.
#define VESK_TEST_SANITIZED 1
#endif
#endif
#if defined(VESK_TEST_SANITIZED)
// A constant rather than an #if around the tests: their code is compiled in both kinds of build
// and skipped at run time.
constexpr bool kMemoryMeasurable = false;
#else
constexpr bool kMemoryMeasurable = true;
#endif

// What an analysis is estimated to take, as its refusal under a budget of 1 MB names it.
long long estimatedMB(const RunResult& refused) {
  // The figure is read up to the first character that is not a digit: "it needs 120 MB" gives 120.
  // Without the phrase the result is -1, which the callers' check for a positive estimate catches.
  const std::string needs = "it needs ";
  const auto at = refused.err.find(needs);
  return at == std::string::npos ? -1 : std::stoll(refused.err.substr(at + needs.size()));
}

TEST_F(VeskRender, AnAnalysisIsEstimatedCloseToTheMemoryItTakes) {
  if (!kMemoryMeasurable) GTEST_SKIP() << "the sanitizer's memory would be measured too";
  // Long frames of a short sound (few frames) and short hops (many): the frames' spectra are
  // made a block at a time on every core, but no block holds more frames than the sound has.
  writeSound(path("five.wav"), test::alternatingTones(10, 4000, kRate), 1, kRate);
  // The baseline: program, libraries and the small analysis take memory too. Subtracting this
  // run's peak leaves what the larger settings add.
  const RunResult small = run(renderArgs({}));
  ASSERT_EQ(small.status, 0) << small.err;
  // The source has 40000 samples. A hop of 512 gives 79 long frames, a hop of 64 gives 626 shorter
  // ones, so the estimate is tried where the spectra weigh most and where the number of frames
  // does.
  for (const auto& fft : std::vector<std::vector<std::string>>{{"16384", "512"}, {"8192", "64"}}) {
    std::vector<std::string> args{"meshroam", path("five.wav").string(), "-o", output(),
                                  "--fftsettings"};
    args.insert(args.end(), fft.begin(), fft.end());
    // A budget of 1 MB makes the renderer refuse and name its estimate without doing the analysis.
    // The same arguments then run without the budget to be measured.
    const RunResult refused = runAfter("export VESK_MEMORY_LIMIT_MB=1", args);
    const long long estimate = estimatedMB(refused);
    ASSERT_GT(estimate, 0) << refused.err;
    const RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // The analysis' own memory: beyond what a small one leaves resident.
    const double taken = static_cast<double>(r.maxRssKB - small.maxRssKB) / 1024.0;
    // For 100 MB really taken the estimate has to lie between 75 and 150. Too low, and an analysis
    // is let through that does not fit; too high, and one is refused that would.
    EXPECT_LT(static_cast<double>(estimate), 1.5 * taken) << joined(args);
    EXPECT_GT(static_cast<double>(estimate), 0.75 * taken) << joined(args);
  }
}

TEST_F(VeskRender, AnAnalysisBeyondTheProcessLimitsIsRefusedWithItsFigures) {
  if (!kMemoryMeasurable) GTEST_SKIP() << "the sanitizer's shadow memory needs the address space";
  // Under ulimit -v (or -d) the analysis' threads take their stacks (and malloc arenas) beside
  // what the analysis counts: an analysis that cannot fit is refused, never ended by an
  // allocation failing; with room for the threads and the analysis, the render goes ahead.
  const std::vector<std::string> args = renderArgs({"--fftsettings", "8192", "16"});
  const RunResult estimated = runAfter("export VESK_MEMORY_LIMIT_MB=1", args);
  const long long needs = estimatedMB(estimated);
  ASSERT_GT(needs, 0) << estimated.err;
  const long long perThreadKB = 256 * 1024;
  // ulimit counts in KiB. The room is the estimate and 512 MB more, plus 256 MB of address space
  // for each core's thread. For 300 MB on 4 cores that is 812 * 1024 + 4 * 262144 = 1880064 KiB.
  const long long roomKB = (needs + 512) * 1024 + algorithm::availableCores() * perThreadKB;
  const struct {
    const char* option;
    const char* limit;
  } limits[] = {{"-v", "address-space limit (ulimit -v)"}, {"-d", "data limit (ulimit -d)"}};
  for (const auto& limit : limits) {
    SCOPED_TRACE(limit.option);
    const std::string ulimit = std::string("ulimit ") + limit.option + " ";
    const RunResult refused = runAfter(ulimit + "250000", args);
    EXPECT_EQ(refused.status, 1) << refused.err;
    // The figure has to equal the one named under the 1 MB budget: the estimate depends on the
    // analysis, not on which limit refuses it.
    EXPECT_NE(refused.err.find("it needs " + std::to_string(needs) + " MB, "), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find(std::string("are available under the process's ") + limit.limit),
              std::string::npos)
        << refused.err;
    // The same base as the refused run with the room added, so the room alone decides the outcome.
    const RunResult fits = runAfter(ulimit + std::to_string(250000 + roomKB), args);
    EXPECT_EQ(fits.status, 0) << fits.err;
  }
}

TEST_F(VeskRender, InterruptedRenderRemovesWhatItWasWriting) {
  // Killed, too, a render leaves nothing: what it writes has no name until it is complete.
  for (int signal : {SIGINT, SIGKILL}) {
    SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGKILL");
    // 100000 seconds of sound keep the render busy long after the signal is due. --progress is
    // there for waitForProgress to read.
    const pid_t pid = spawn(
        renderArgs({"--seconds", "100000", "--progress", "--record", path("rec.csv").string()}));
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitForProgress("rendering")) << "the render did not start";
    // Gives the render time to write some sound and some rows, so that there is something to clean
    // up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(pid, signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    RunResult r = collect(status);
    // SIGINT can be caught, so an orderly exit with a message is expected. SIGKILL cannot: the
    // process just ends, and what it leaves in the folder is all that can be checked.
    if (signal == SIGINT) {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    }
    std::vector<std::string> stray = strayFiles();
    EXPECT_TRUE(stray.empty()) << "left " << stray.front();
  }
}

TEST_F(VeskRender, WritesAFiniteAudibleWalkAtTheSourceRate) {
  RunResult r = run(renderArgs({}));
  ASSERT_EQ(r.status, 0) << r.err;
  // stderr is a file here, so a successful render without warnings prints nothing at all.
  EXPECT_TRUE(r.err.empty()) << "nothing on a pipe unless asked, got: " << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
  Sound out = readSound(output());
  EXPECT_EQ(out.sampleRate, kRate);
  EXPECT_EQ(out.channels, 1);
  EXPECT_EQ(out.frames(), static_cast<sf_count_t>(mTones.size())) << "default length: the source's";
  EXPECT_TRUE(std::all_of(out.samples.begin(), out.samples.end(),
                          [](double x) { return std::isfinite(x); }));
  // Frames are overlapped and joined at jumps, so the level is compared loosely; the limit is
  // there to catch a render that is nearly silent.
  EXPECT_GT(rms(out.samples), 0.2 * rms(mTones))
      << "the walk should be about as loud as the source";

  // Another rate, a longer length, and a silent second channel: played as its own, by default.
  std::vector<double> stereo;
  for (double x : mTones)
    stereo.insert(stereo.end(), {x, 0.0});
  // At 11025 Hz the 16000 frames last about 1.45 seconds, so the 3 seconds asked for below go past
  // the end of the source.
  writeSound(path("stereo.wav"), stereo, 2, 11025);
  r = run({"meshroam", path("stereo.wav"), "-o", output("stereo-out.wav"), "--seconds", "3",
           "--fftsettings", "256", "128"});
  ASSERT_EQ(r.status, 0) << r.err;
  Sound both = readSound(output("stereo-out.wav"));
  EXPECT_EQ(both.sampleRate, 11025);
  EXPECT_EQ(both.channels, 2);
  EXPECT_EQ(both.frames(), 3 * 11025);
  std::vector<double> left, right;
  // Interleaved stereo: even places hold channel 0, odd ones channel 1.
  for (std::size_t i = 0; i < both.samples.size(); i += 2) {
    left.push_back(both.samples[i]);
    right.push_back(both.samples[i + 1]);
  }
  EXPECT_GT(rms(left), 0.2 * rms(mTones)) << "channel 0 holds the tones";
  EXPECT_LT(rms(right), 1e-6) << "channel 1 is its own, silent";

  r = run({"meshroam", path("stereo.wav"), "-o", output("first-out.wav"), "--channels", "1",
           "--fftsettings", "256", "128"});
  ASSERT_EQ(r.status, 0) << r.err;
  Sound first = readSound(output("first-out.wav"));
  EXPECT_EQ(first.channels, 1);
  EXPECT_GT(rms(first.samples), 0.2 * rms(mTones)) << "one channel played: channel 0";

  // The run above cannot tell channel 0 from a mix of both, as the other channel is silent. With
  // the channels swapped, a mix or a choice of the louder one would be heard.
  std::vector<double> swapped(stereo.size());
  for (std::size_t i = 0; i < stereo.size(); i += 2) {
    swapped[i] = stereo[i + 1];
    swapped[i + 1] = stereo[i];
  }
  writeSound(path("swapped.wav"), swapped, 2, 11025);
  r = run({"meshroam", path("swapped.wav"), "-o", output("swapped-out.wav"), "--channels", "1",
           "--fftsettings", "256", "128"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_LT(rms(readSound(output("swapped-out.wav")).samples), 1e-6)
      << "channel 0 is silent: channel 1 must not be played";
}

TEST_F(VeskRender, OutputFormatFollowsTheExtension) {
  // The upper-case names check that the extension is compared without regard to case, and .aif and
  // .aiff have to give the same container.
  const struct {
    const char* name;
    int majorFormat;
  } cases[] = {{"o.flac", SF_FORMAT_FLAC},
               {"o.ogg", SF_FORMAT_OGG},
               {"o.aiff", SF_FORMAT_AIFF},
               {"o.AIF", SF_FORMAT_AIFF},
               {"o.WAV", SF_FORMAT_WAV}};
  for (const auto& c : cases) {
    RunResult r = run(renderArgs({"--seed", "1"}, output(c.name)));
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    Sound s = readSound(output(c.name));
    EXPECT_EQ(s.format & SF_FORMAT_TYPEMASK, c.majorFormat) << c.name;
    EXPECT_EQ(s.sampleRate, kRate) << c.name;
    // Ogg Vorbis is lossy and the formats differ in precision, so the sound itself is not
    // compared, just that there is some.
    EXPECT_GT(rms(s.samples), 0.0) << c.name;
  }
}

TEST_F(VeskRender, SameSeedGivesTheSameBytesOtherwiseTheWalkDiffers) {
  auto render = [&](const std::string& name, std::vector<std::string> extra,
                    const std::string& extension = ".wav") {
    extra.insert(extra.end(), {"--record", path(name + ".csv").string(), "--seconds", "6"});
    RunResult r = run(renderArgs(extra, output(name + extension)));
    EXPECT_EQ(r.status, 0) << r.err;
    return std::make_pair(readText(path(name + extension)), readText(path(name + ".csv")));
  };
  const auto a = render("a", {"--seed", "42"});
  // The block size differs on purpose: how the render is cut into blocks must not change a sample
  // or a row.
  const auto b = render("b", {"--seed", "42", "--blocksize", "512"});
  const auto c = render("c", {"--seed", "43"});
  const auto d = render("d", {});
  const auto e = render("e", {});
  ASSERT_FALSE(a.first.empty());
  // EXPECT_TRUE on == rather than EXPECT_EQ, which would print two binary files on a failure.
  EXPECT_TRUE(a.first == b.first) << "same seed: byte-identical output expected";
  EXPECT_EQ(a.second, b.second) << "same seed: same record expected";
  EXPECT_NE(a.second, c.second) << "another seed should walk differently";
  EXPECT_NE(d.second, e.second) << "without a seed every run should walk differently";
  // Ogg streams get a random serial number from the encoder: the renderer fixes it.
  const auto oggA = render("oa", {"--seed", "42"}, ".ogg");
  const auto oggB = render("ob", {"--seed", "42"}, ".ogg");
  ASSERT_FALSE(oggA.first.empty());
  EXPECT_TRUE(oggA.first == oggB.first) << "same seed: byte-identical Ogg output expected";
  // Every page rewritten for it still checks out: the decoder, which drops a page whose
  // checksum fails, gets every sample back.
  EXPECT_EQ(readSound(output("oa.ogg")).frames(), 6 * kRate);
}

// A time or a share is the number of frames it comes to at the source's rate and the hop
// (8000 Hz, 128: 750 ms is 47 frames, 256 ms 16), and renders what those frames render.
TEST_F(VeskRender, FrameOptionsTakeTimesAndSharesOfTheSource) {
  // 16000 / 128 + 1 = 126 frames, and half of them is 63. The added 1 before halving rounds an odd
  // count up.
  const long long sourceFrames = readSound(source()).frames() / 128 + 1;
  const long long half = (sourceFrames + 1) / 2;
  auto render = [&](const std::string& name, std::vector<std::string> extra) {
    // --verbose prints the conversions that are checked below, and it does so although -q silences
    // the rest.
    extra.insert(extra.end(), {"--seed", "42", "--verbose", "-q"});
    RunResult r = run(renderArgs(extra, output(name + ".wav")));
    EXPECT_EQ(r.status, 0) << r.err;
    return std::make_pair(readText(path(name + ".wav")), r.err);
  };
  const auto inFrames = render("frames", {"--mindur", "47", "--mindist", "16", "--forget",
                                          std::to_string(half), "--seconds", "60"});
  // 750 ms are 6000 samples or 46.9 hops, rounded to 47, and 256 ms are 2048 samples, exactly 16.
  // --mindist=256ms also tries the form with an equals sign, and 1m is the other run's 60 seconds.
  const auto inTime = render(
      "time", {"--mindur", "750ms", "--mindist=256ms", "--forget", "50%", "--seconds", "1m"});
  ASSERT_FALSE(inFrames.first.empty());
  EXPECT_TRUE(inFrames.first == inTime.first) << "times and shares: the same bytes expected";
  EXPECT_EQ(inFrames.second, "") << "options given in frames are not repeated";
  const std::vector<std::string> conversions{"--mindur 750ms is 47 frames",
                                             "--mindist 256ms is 16 frames",
                                             "--forget 50% is " + std::to_string(half) + " frames"};
  for (const std::string& line : conversions)
    EXPECT_NE(inTime.second.find(line), std::string::npos) << line << " in:\n" << inTime.second;
}

// '-' reads the source from standard input and writes one output to standard output, the
// same bytes as the files hold.
TEST_F(VeskRender, ADashIsStandardInputOrStandardOutput) {
  // The fixed seed makes the walks alike, so that the bytes from the different routes can be
  // compared.
  const std::vector<std::string> walk{"--seed", "5", "--seconds", "3", "-q"};
  auto args = [&](std::vector<std::string> files) {
    std::vector<std::string> all = renderArgs(walk, "-");
    all.erase(all.begin() + 1, all.begin() + 4); // SOURCE -o OUTPUT, given by `files`
    all.insert(all.begin() + 1, files.begin(), files.end());
    return all;
  };
  ASSERT_EQ(run(args({source(), "-o", output("file.wav"), "--record", output("file.csv")})).status,
            0);
  // exec without a command redirects the shell's own streams, and the renderer that replaces it
  // inherits them. They take the place of /dev/null and stdout.txt, so the output is read from the
  // file named piped.
  const std::string redirect = "exec <'" + source() + "' >'" + output("piped") + "'";
  RunResult piped = runAfter(redirect, args({"-", "-o", "-"}));
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_TRUE(readText(path("piped")) == readText(path("file.wav")))
      << "the WAV on standard output differs from the file";
  // The same redirection truncates piped again, which now receives the record while the sound goes
  // to a file.
  RunResult record = runAfter(redirect, args({"-", "-o", output("other.wav"), "--record", "-"}));
  EXPECT_EQ(record.status, 0) << record.err;
  EXPECT_EQ(readText(path("piped")), readText(path("file.csv")));
  EXPECT_TRUE(readText(path("other.wav")) == readText(path("file.wav")));
}

TEST_F(VeskRender, RecordHoldsOneRowPerFrameWithRunsAndJumps) {
  // Blocks of 100 samples do not line up with the hop of 128: frames start in the middle of blocks
  // and some blocks hold no start at all, yet there has to be one row per frame.
  RunResult r = run(renderArgs({"--record", path("rec.csv").string(), "--mindur", "8", "--seconds",
                                "5", "--seed", "7", "--blocksize", "100"}));
  ASSERT_EQ(r.status, 0) << r.err;
  std::string header;
  const std::vector<CsvRow> rows = readRecord(path("rec.csv"), header);
  EXPECT_EQ(header, "time,frame");
  const long long length = 5LL * kRate, hop = 128;
  // 5 seconds are 40000 samples, or 312.5 hops. Adding hop - 1 rounds up to 313, since the last
  // frame starts inside the render although it does not end there.
  ASSERT_EQ(static_cast<long long>(rows.size()), (length + hop - 1) / hop)
      << "one row per frame starting inside the render";
  const double frames = std::floor((static_cast<double>(mTones.size()) + hop) / hop);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].time, static_cast<long long>(i) * hop) << "row " << i;
    EXPECT_EQ(rows[i].frame, std::floor(rows[i].frame)) << "row " << i;
    EXPECT_GE(rows[i].frame, 0.0);
    EXPECT_LT(rows[i].frame, frames);
  }
  EXPECT_EQ(rows.front().frame, 1.0) << "start 0 begins at the first whole frame";
  const std::vector<std::size_t> runs = runLengths(rows, frames);
  ASSERT_GE(runs.size(), 3u) << "the walk should jump";
  // Leaves out the last run, which the end of the render cuts short. Writing i + 1 < size also
  // avoids subtracting from an unsigned size.
  for (std::size_t i = 0; i + 1 < runs.size(); ++i)
    EXPECT_GE(runs[i], 8u) << "run " << i << " shorter than --mindur";
}

// Numbers of one CSV line.
std::vector<double> csvNumbers(const std::string& line) {
  std::vector<double> values;
  std::istringstream in(line);
  // std::stod throws on a field that holds no number, which fails the test rather than adding a
  // wrong value.
  for (std::string field; std::getline(in, field, ',');)
    values.push_back(std::stod(field));
  return values;
}

// Each frame's time, level (dB relative to the loudest frame, floored at -120) and neighbour
// count at the threshold in use:
// a threshold of 0 admits none, one above every distance admits every other frame.
TEST_F(VeskRender, AnalysisHoldsOneRowPerSourceFrameWithItsTimeLevelAndNeighbours) {
  for (const char* threshold : {"0", "1"}) {
    RunResult r = run(renderArgs(
        {"--analysis", path("analysis.csv").string(), "--seconds", "1", "--threshold", threshold}));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> table = lines(readText(path("analysis.csv")));
    ASSERT_GE(table.size(), 2u);
    EXPECT_EQ(table[0], "frame,time,level,neighbours");
    // Below the floor of -120, so the first row replaces it whatever its level.
    double loudest = -1000.0;
    for (std::size_t l = 1; l < table.size(); ++l) {
      const std::vector<double> row = csvNumbers(table[l]);
      ASSERT_EQ(row.size(), 4u) << table[l];
      EXPECT_GE(row[2], -120.0);
      loudest = std::max(loudest, row[2]);
      // Two lines of the table do not count as neighbours: the header and the frame itself. A
      // table of 127 lines holds 126 frames, each with 125 neighbours when all are admitted.
      EXPECT_EQ(row[3], threshold[0] == '0' ? 0.0 : static_cast<double>(table.size() - 2))
          << "frame " << l - 1 << " at threshold " << threshold;
    }
    EXPECT_EQ(loudest, 0.0) << "levels are relative to the loudest frame";
  }
  // The file of the loop's last run. Frame numbers and times do not depend on the threshold, so
  // checking one table is enough.
  const std::vector<std::string> table = lines(readText(path("analysis.csv")));
  const long long hop = 128;
  const long long frames = (static_cast<long long>(mTones.size()) + hop) / hop;
  ASSERT_EQ(static_cast<long long>(table.size()), frames + 1) << "one row per source frame";
  for (long long l = 0; l < frames; ++l) {
    std::istringstream row(table[static_cast<std::size_t>(l + 1)]);
    long long frame = -1;
    char comma = 0;
    double time = -1.0;
    row >> frame >> comma >> time;
    EXPECT_EQ(frame, l);
    // Frames are centred on multiples of the hop: frame 3 lies at 384 / 8000 = 0.048 seconds.
    EXPECT_DOUBLE_EQ(time, static_cast<double>(l * hop) / kRate) << "the centre of frame " << l;
  }
}

TEST_F(VeskRender, MeshMoteRecordAndAnalysisAgreeOnFrameAndCluster) {
  struct Case {
    const char* nClusters;
    bool clustered;
  };
  // One cluster means no clustering, and every label has to be 0; with four, the record and the
  // analysis have to agree on labels that differ.
  for (Case c : {Case{"1", false}, Case{"4", true}}) {
    SCOPED_TRACE(std::string("nclusters ") + c.nClusters);
    const fs::path record = path(std::string("mote-") + c.nClusters + ".csv");
    const fs::path analysis = path(std::string("mote-analysis-") + c.nClusters + ".csv");
    RunResult r = run({"meshmote", source(), "-o", output(), "--fftsettings", "256", "128",
                       "--nclusters", c.nClusters, "--record", record.string(), "--analysis",
                       analysis.string(), "--seconds", "2", "--seed", "7"});
    ASSERT_EQ(r.status, 0) << r.err;

    const std::vector<std::string> table = lines(readText(analysis));
    ASSERT_EQ(table.front(), "frame,time,level,cluster,masked");
    const long long hop = 128;
    const long long frames = (static_cast<long long>(mTones.size()) + hop) / hop;
    ASSERT_EQ(static_cast<long long>(table.size()), frames + 1) << "one row per source frame";
    // Indexed by source frame, to look up below the cluster of the frame that a record row names.
    std::vector<double> clusterOf;
    int masked = 0;
    for (long long l = 0; l < frames; ++l) {
      const auto row = csvNumbers(table[static_cast<std::size_t>(l + 1)]);
      ASSERT_EQ(row.size(), 5u);
      EXPECT_EQ(row[0], static_cast<double>(l));
      EXPECT_DOUBLE_EQ(row[1], static_cast<double>(l * hop) / kRate);
      EXPECT_TRUE(row[4] == 0.0 || row[4] == 1.0);
      if (!c.clustered) {
        EXPECT_EQ(row[3], 0.0) << "without clustering every label is 0";
      }
      clusterOf.push_back(row[3]);
      masked += row[4] == 1.0;
    }
    EXPECT_GT(masked, 0) << "the tone changes are onsets";

    const std::vector<std::string> all = lines(readText(record));
    ASSERT_EQ(all.front(), "time,frame,cluster");
    // 2 seconds are 16000 samples, exactly 125 hops, so 125 rows. The analysis has 126, as its
    // last frame is centred on the very end of the source.
    ASSERT_EQ(static_cast<long long>(all.size()) - 1, (2LL * kRate + hop - 1) / hop);
    for (std::size_t i = 1; i < all.size(); ++i) {
      const auto row = csvNumbers(all[i]);
      ASSERT_EQ(row.size(), 3u);
      EXPECT_EQ(row[0], static_cast<double>(i - 1) * hop);
      // The frame is about to index clusterOf, so its range is asserted and not merely expected.
      ASSERT_GE(row[1], 0.0);
      ASSERT_LT(row[1], static_cast<double>(frames));
      EXPECT_EQ(row[2], clusterOf[static_cast<std::size_t>(row[1])])
          << "the record's cluster is the analysed frame's, row " << i;
    }
  }
}

TEST_F(VeskRender, AttributesAreAppliedAndConstrainedAsTheHostDoes) {
  // start 0.5 places the walk at the middle frame; fftsettings with one value takes the
  // table's hop (512), not the hop given earlier on the same command line.
  RunResult r = run({"meshroam", source(), "-o", output(), "--record", path("rec.csv").string(),
                     "--start", "0.5", "--fftsettings", "256", "64", "--fftsettings", "1024",
                     "--threshold", "5", "--maxfftsize", "3000"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> warnings = lines(r.err);
  // Compared as a whole list, so a further warning or another order fails too.
  const std::vector<std::string> expected{
      "vesk-render: warning: --maxfftsize 3000 is not a power of two; using 4096",
      "vesk-render: warning: --threshold 5 is above its maximum; using 1"};
  EXPECT_EQ(warnings, expected) << "the creation argument's warning first, then the attributes'";
  std::string header;
  const std::vector<CsvRow> rows = readRecord(path("rec.csv"), header);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[1].time - rows[0].time, 512) << "hop from the table default";
  const double frames = std::floor((static_cast<double>(mTones.size()) + 512) / 512);
  // With a hop of 512 the source has 32 frames, and the middle is 0.5 * 31 = 15.5. nearbyint
  // rounds a tie to the even number, so the walk starts at frame 16.
  EXPECT_EQ(rows[0].frame, std::nearbyint(0.5 * (frames - 1)));

  r = run(renderArgs({"--fftsettings", "32768", "--mindur", "0"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("--mindur 0 is below its minimum; using 1"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Window size constrained to 16384; FFT and / or window clipped to maximum "
                       "(16384)"),
            std::string::npos)
      << r.err;
}

// --version names the commit of the source tree the program was built from, as git has it.
TEST_F(VeskRender, VersionNamesTheCommitOfTheBuild) {
  RunResult r = run({"--version"});
  ASSERT_EQ(r.status, 0) << r.err;
  // rfind with position 0 looks at the start of the string alone, which makes it a test for a
  // prefix.
  EXPECT_EQ(r.out.rfind("vesk-render 0.", 0), 0u) << r.out;
  // Asks git about the source folder itself rather than the working directory, and hides its
  // complaint when that folder is no repository.
  FILE* git = popen("git -C '" VESK_SOURCE_DIR "' rev-parse HEAD 2>/dev/null", "r");
  ASSERT_NE(git, nullptr);
  char head[64] = {};
  const bool known = std::fgets(head, sizeof head, git) != nullptr;
  pclose(git);
  // An exported source tree has no history, and git may not be installed; there is nothing to
  // compare with in either case.
  if (!known) GTEST_SKIP() << "no git history to compare with";
  std::string commit = head;
  // Cuts the newline that fgets keeps, which would otherwise stop the search from matching.
  commit.erase(commit.find_last_not_of("\n") + 1);
  EXPECT_NE(r.out.find("(commit " + commit), std::string::npos) << r.out << " vs " << commit;
}

TEST_F(VeskRender, ProgressOnlyWhenAskedOnAPipe) {
  RunResult r = run(renderArgs({"--progress"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("analysing"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("rendering 100%"), std::string::npos) << r.err;
  EXPECT_LT(r.err.find("analysing"), r.err.find("rendering")) << "analysis first";

  // --quiet wins over --progress when both are given.
  r = run(renderArgs({"--progress", "--quiet"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST_F(VeskRender, MeshCyclePlaysAndRecordsTheLoopNearestTheRequest) {
  // With 126 frames the request 0.25 to 0.5 means frames 31 to 63. The loop found may differ from
  // that by 15 frames (126 / 8) in all, start and end taken together.
  std::vector<std::string> args{"meshcycle",  source(),
                                "-o",         output(),
                                "--start",    "0.25",
                                "--end",      "0.5",
                                "--seconds",  "4",
                                "--record",   path("loop.csv").string(),
                                "--analysis", path("frames.csv").string()};
  for (const std::string& a : smallFrames())
    args.push_back(a);
  RunResult r = run(args);
  ASSERT_EQ(r.status, 0) << r.err;

  const std::vector<std::string> record = lines(readText(path("loop.csv")));
  ASSERT_GE(record.size(), 2u);
  EXPECT_EQ(record[0], "time,start,end,period,candidates");
  long long time = 0, start = 0, end = 0, period = 0, candidates = 0;
  char c1 = 0, c2 = 0, c3 = 0, c4 = 0;
  // The char variables take up the commas between the numbers.
  std::istringstream(record[1]) >> time >> c1 >> start >> c2 >> end >> c3 >> period >> c4 >>
      candidates;
  const long long hop = 128, frames = (static_cast<long long>(mTones.size()) + hop) / hop;
  EXPECT_LT(start, end);
  EXPECT_LE(std::abs(start - frames / 4) + std::abs(end - frames / 2), frames / 8)
      << "a loop near the request";
  EXPECT_GT(candidates, 0);
  // Compares from the first comma on, that is all columns but the time, which has to move on from
  // row to row.
  for (std::size_t i = 2; i < record.size(); ++i)
    ASSERT_EQ(record[i].substr(record[i].find(',')), record[1].substr(record[1].find(',')))
        << "the request does not change, nor does the loop";

  const std::vector<std::string> table = lines(readText(path("frames.csv")));
  ASSERT_GE(table.size(), 2u);
  EXPECT_EQ(table[0], "frame,time,level,onset,period,candidates");
  EXPECT_EQ(static_cast<long long>(table.size()), frames + 1) << "one row per source frame";
  for (std::size_t i = 1; i < table.size(); ++i) {
    const std::vector<double> row = csvNumbers(table[i]);
    ASSERT_EQ(row.size(), 6u);
    ASSERT_EQ(row[4], static_cast<double>(period)) << "the record's period on every row";
    ASSERT_EQ(row[5], static_cast<double>(candidates));
  }

  // Once the loop is reached the output repeats every loop length.
  const Sound out = readSound(output());
  // The first pass still carries sound from before the loop. The comparison begins two hops and
  // one window after the loop's end: a loop from 31 to 63 repeats every 4096 samples and is
  // compared from sample 65 * 128 + 256 = 8576.
  const long long loop = (end - start) * hop, settled = (end + 2) * hop + 256;
  // Makes sure that at least a full loop length is compared, so that the loop below cannot pass on
  // a few samples or none.
  ASSERT_LT(settled + 2 * loop, out.frames());
  for (long long t = settled; t + loop < out.frames(); ++t)
    ASSERT_NEAR(out.samples[static_cast<std::size_t>(t + loop)],
                out.samples[static_cast<std::size_t>(t)], 1e-6)
        << "sample " << t;
}

namespace {

struct Rgb {
  double r, g, b;
  // The weights are those of Rec. 709 and add up to 1, so black gives 0 and white 1. Green counts
  // most, as it does to the eye.
  double luminance() const { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }
};

// A PNG read back with the library that wrote it.
class Picture {
public:
  // cairo returns a surface even when the file cannot be read, one in an error state. It may still
  // be destroyed, but valid() has to be checked before a pixel is read.
  explicit Picture(const fs::path& path)
      : mSurface(cairo_image_surface_create_from_png(path.c_str())) {}
  ~Picture() { cairo_surface_destroy(mSurface); }
  // The picture owns one reference to the surface; a copy would release it twice.
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  bool valid() const { return cairo_surface_status(mSurface) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(mSurface); }
  int height() const { return cairo_image_surface_get_height(mSurface); }
  // The opaque pixel at (x, y).
  Rgb at(double x, double y) const {
    // Coordinates are cut to whole pixels and not checked against the size, so callers stay within
    // the layout.
    const unsigned char* data = cairo_image_surface_get_data(mSurface);
    const int stride = cairo_image_surface_get_stride(mSurface);
    // Rows lie stride bytes apart, which can be more than the width takes up, so the offset is
    // worked out in bytes before the cast to pixels.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<int>(y) * stride);
    const std::uint32_t p = row[static_cast<int>(x)];
    // A pixel is one 32-bit number with red, green and blue in its lower three bytes. The alpha
    // byte is ignored, and as cairo stores colours multiplied by it, the result holds for opaque
    // pixels alone.
    return {((p >> 16) & 0xff) / 255.0, ((p >> 8) & 0xff) / 255.0, (p & 0xff) / 255.0};
  }

private:
  cairo_surface_t* mSurface;
};

using Layout = tools::PlotLayout;

// The centre of the matrix cell of (row frame, column frame) in a plot of `frames` frames.
double cellX(double column, double frames) {
  // The half puts the point in the middle of the cell, away from its neighbours. Frame 8 of 126
  // lies 8.5 / 126 of the way across the matrix.
  return Layout::kLeft + (column + 0.5) * Layout::kMatrix / frames;
}
// Rows count downwards from the top, as pixels do, so a cell below the diagonal has the larger
// row.
double cellY(double row, double frames) {
  return Layout::kTop + (row + 0.5) * Layout::kMatrix / frames;
}

// These three test the hue by differences between channels and not by an exact colour, so lighter
// and darker shades pass alike. A pixel cannot be orange and grey at once.
bool orange(Rgb c) {
  return c.r - c.b > 0.3 && c.r > c.g;
}
bool grey(Rgb c) {
  return std::fabs(c.r - c.b) < 0.05 && std::fabs(c.r - c.g) < 0.05;
}
bool walkBlue(Rgb c) {
  return c.b - c.r > 0.3 && c.b > c.g;
}

} // namespace

// The segments' middles are samples 1000, 3000, 5000 and 7000; divided by 128 they give frames 8,
// 23, 39 and 55. Segments 0 and 2 hold the 440 Hz tone, 1 and 3 the 1900 Hz one.
TEST_F(VeskRender, PlotOfAlternatingTonesIsACheckerboardWithTheAdmittedPairsSetApart) {
  // Segments of 2000 samples, frames 128 apart: the middle frame of segments 0 to 3.
  const double frames = 126, seg0 = 8, seg1 = 23, seg2 = 39, seg3 = 55;
  // At a threshold of 0.3 the pairs of one tone are admitted and drawn in orange; at 0 none are,
  // and the whole checkerboard has to be grey.
  const struct {
    std::string threshold;
    bool sameToneAdmitted;
  } cases[] = {{"0.3", true}, {"0", false}};
  for (const auto& c : cases) {
    // A walk too short to jump keeps the squares off the diagonal clear of it.
    RunResult r = run(renderArgs({"--threshold", c.threshold, "--mindur", "1000", "--seconds", "1",
                                  "--plot", path("walk.png").string()}));
    ASSERT_EQ(r.status, 0) << r.err;
    Picture picture(path("walk.png"));
    ASSERT_TRUE(picture.valid());
    EXPECT_EQ(picture.width(), Layout::kWidth);
    EXPECT_EQ(picture.height(), Layout::kHeight);

    // Two pairs of one tone, one for each tone, then two pairs of different tones on opposite
    // sides of the diagonal.
    const Rgb sameLow = picture.at(cellX(seg2, frames), cellY(seg0, frames));
    const Rgb sameHigh = picture.at(cellX(seg3, frames), cellY(seg1, frames));
    const Rgb other = picture.at(cellX(seg1, frames), cellY(seg0, frames));
    const Rgb otherBelow = picture.at(cellX(seg0, frames), cellY(seg3, frames));
    SCOPED_TRACE("threshold " + c.threshold);
    for (Rgb same : {sameLow, sameHigh}) {
      EXPECT_LT(same.luminance(), other.luminance()) << "alike frames are darker";
      EXPECT_LT(same.luminance(), otherBelow.luminance());
      EXPECT_EQ(orange(same), c.sameToneAdmitted) << same.r << " " << same.g << " " << same.b;
      if (!c.sameToneAdmitted) {
        EXPECT_TRUE(grey(same));
      }
    }
    EXPECT_TRUE(grey(other)) << "distinct tones are never admitted";
    EXPECT_TRUE(grey(otherBelow));
    EXPECT_NEAR(other.luminance(), otherBelow.luminance(), 0.1) << "the matrix is symmetric";
  }
}

TEST_F(VeskRender, PlotShowsTheJumpWhereTheRecordSaysItIs) {
  RunResult r = run(renderArgs({"--seed", "3", "--seconds", "3", "--record",
                                path("rec.csv").string(), "--plot", path("walk.png").string()}));
  ASSERT_EQ(r.status, 0) << r.err;
  std::string header;
  const std::vector<CsvRow> rows = readRecord(path("rec.csv"), header);
  const double frames = 126;
  std::size_t jumps = 0;
  Picture picture(path("walk.png"));
  ASSERT_TRUE(picture.valid());
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const double from = rows[i - 1].frame, to = rows[i].frame;
    // Going on to the next frame is no jump. A wrap from the last frame to 0 counts as one here,
    // unlike in runLengths, and so has to be drawn.
    if (to == from + 1) continue;
    ++jumps;
    // The pair's cell: row from, column to.
    const Rgb cell = picture.at(cellX(to, frames), cellY(from, frames));
    EXPECT_TRUE(walkBlue(cell)) << "jump " << from << " -> " << to << ": " << cell.r << " "
                                << cell.g << " " << cell.b;
  }
  // Without this the test would pass on a walk that plays straight on, with no cell looked at.
  EXPECT_GT(jumps, 0u) << "the walk should jump";
}

// The level strip beside the matrix: full for the loud first half of the source, well short
// of it for the second half, 20 dB down; and beyond the latest jumps of a long walk the older
// ones are drawn faint.
TEST_F(VeskRender, PlotShowsEachFramesLevelAndKeepsManyJumpsFaint) {
  std::vector<double> sound = mTones;
  // A tenth of the amplitude is 20 dB down. The change falls at sample 8000, between frames 62 and
  // 63.
  for (std::size_t i = sound.size() / 2; i < sound.size(); ++i)
    sound[i] *= 0.1;
  writeSound(path("steps.wav"), sound, 1, kRate);
  // Every pair admitted and runs of 2 frames at the least give very many jumps in 30 seconds, more
  // than the plot draws in full.
  std::vector<std::string> args{"meshroam",    path("steps.wav").string(),
                                "-o",          output(),
                                "--seconds",   "30",
                                "--mindur",    "2",
                                "--threshold", "1",
                                "--seed",      "4",
                                "--record",    path("rec.csv").string(),
                                "--plot",      path("walk.png").string()};
  for (const std::string& a : smallFrames())
    args.push_back(a);
  RunResult r = run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  Picture picture(path("walk.png"));
  ASSERT_TRUE(picture.valid());
  const double frames = 126;
  // The bar's length along the strip, in pixels, at a frame's row.
  auto barLength = [&](double frame) {
    int filled = 0;
    // Skips a pixel of border on either side, so a full bar counts kLevelWidth - 2 pixels; the
    // check below allows two fewer for soft edges.
    for (int px = Layout::kLevelAt + 1; px < Layout::kLevelAt + Layout::kLevelWidth - 1; ++px)
      filled += picture.at(px, cellY(frame, frames)).luminance() < 0.7;
    return filled;
  };
  // Frame 30 is centred on sample 3840 and frame 95 on 12160, one in each half and far from the
  // change of level.
  const int loud = barLength(30), quiet = barLength(95);
  EXPECT_GE(loud, Layout::kLevelWidth - 4) << "the loud half reaches 0 dB";
  EXPECT_GT(quiet, 2) << "the quiet half shows";
  EXPECT_LT(quiet, loud * 3 / 4) << "20 dB down is well short of the loud half";

  std::string header;
  const std::vector<CsvRow> rows = readRecord(path("rec.csv"), header);
  std::vector<std::pair<double, double>> jumps;
  for (std::size_t i = 1; i < rows.size(); ++i)
    if (rows[i].frame != rows[i - 1].frame + 1)
      jumps.emplace_back(rows[i - 1].frame, rows[i].frame);
  // Both groups counted below need members: the latest kSolidJumps and at least as many older
  // ones.
  ASSERT_GT(jumps.size(), 2 * Layout::kSolidJumps);
  std::size_t solidLatest = 0, solidEarly = 0;
  for (std::size_t j = 0; j < jumps.size(); ++j) {
    // A jump belongs to the latest if j + kSolidJumps reaches the number of jumps. The sum is used
    // because the sizes are unsigned and a difference could wrap around.
    const bool solid =
        walkBlue(picture.at(cellX(jumps[j].second, frames), cellY(jumps[j].first, frames)));
    (j + Layout::kSolidJumps >= jumps.size() ? solidLatest : solidEarly) += solid;
  }
  EXPECT_EQ(solidLatest, Layout::kSolidJumps) << "the latest jumps are drawn in full";
  // An early jump's cell may lie under a later one's line or dot.
  EXPECT_LT(solidEarly, (jumps.size() - Layout::kSolidJumps) / 2) << "older jumps are faint";
}

TEST_F(VeskRender, MeshMotePlotShowsEachFramesClusterAndOnsetMaskAsTheAnalysisHasThem) {
  std::vector<std::string> args{"meshmote",    source(),
                                "-o",          output(),
                                "--seconds",   "1",
                                "--seed",      "5",
                                "--nclusters", "4",
                                "--analysis",  path("frames.csv").string(),
                                "--plot",      path("walk.png").string()};
  for (const std::string& a : smallFrames())
    args.push_back(a);
  RunResult r = run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> table = lines(readText(path("frames.csv")));
  ASSERT_EQ(table.at(0), "frame,time,level,cluster,masked");
  // Taken from the table, less its header, so that the cells are found for whatever number of
  // frames the analysis had.
  const double frames = static_cast<double>(table.size() - 1);
  Picture picture(path("walk.png"));
  ASSERT_TRUE(picture.valid());
  auto sameColour = [](Rgb a, Rgb b) {
    // The sum of the three differences may reach about five steps of 1/255, enough for rounding in
    // the drawing but less than the difference between two clusters' colours.
    return std::fabs(a.r - b.r) + std::fabs(a.g - b.g) + std::fabs(a.b - b.b) < 0.02;
  };
  // Both strips are read along their middle, away from the edges, where colours may blend.
  const double bandsY = Layout::kGroupsAt + Layout::kStrip / 2.0;
  const double marksY = Layout::kMarksAt + Layout::kStrip / 2.0;
  std::vector<std::pair<double, Rgb>> bands; // each frame's cluster and its band's colour
  std::size_t masked = 0;
  for (std::size_t l = 1; l < table.size(); ++l) {
    const std::vector<double> row = csvNumbers(table[l]);
    const double x = cellX(row[0], frames);
    bands.emplace_back(row[3], picture.at(x, bandsY));
    EXPECT_TRUE(
        sameColour(bands.back().second, picture.at(Layout::kLeft - 6, cellY(row[0], frames))))
        << "frame " << row[0] << ": the bands across and down agree";
    const Rgb mark = picture.at(x, marksY);
    // A dark mark stands for a masked frame. The check works both ways: a mark where none belongs
    // fails as well.
    EXPECT_EQ(mark.luminance() < 0.3, row[4] == 1.0) << "frame " << row[0] << " masked " << row[4];
    masked += row[4] == 1.0;
  }
  EXPECT_GT(masked, 0u) << "the tone changes are onsets";
  // With a single cluster the comparison of pairs below would have no two colours to tell apart.
  EXPECT_TRUE(std::any_of(bands.begin(), bands.end(), [&](const auto& b) {
    return b.first != bands.front().first;
  })) << "the tones fall into several clusters";
  // Goes through all pairs of frames: the same cluster has to mean the same colour, and different
  // clusters different colours.
  for (const auto& [cluster, colour] : bands)
    for (const auto& [other, otherColour] : bands)
      ASSERT_EQ(sameColour(colour, otherColour), cluster == other)
          << "clusters " << cluster << " and " << other;
}

TEST_F(VeskRender, PlotFormatFollowsTheExtensionForEveryObject) {
  const struct {
    std::string object;
    std::string file;
  } cases[] = {{"meshroam", "walk.svg"}, {"meshmote", "walk.PNG"}, {"meshcycle", "loops.png"}};
  // Grows by one picture per object, as the earlier ones stay in the folder.
  std::vector<std::string> written{"out.wav"};
  for (const auto& c : cases) {
    std::vector<std::string> args{c.object,    source(), "-o",     output(),
                                  "--seconds", "1",      "--plot", path(c.file).string()};
    for (const std::string& a : smallFrames())
      args.push_back(a);
    if (c.object == "meshmote") args.insert(args.end(), {"--nclusters", "2"});
    RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << c.object << ": " << r.err;
    // SVG is text, so its start and its closing tag show that it was written to the end. The PNGs
    // are decoded instead, and walk.PNG shows that the case of the extension does not matter.
    if (c.file.ends_with(".svg")) {
      const std::string svg = readText(path(c.file));
      EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
      EXPECT_NE(svg.find("<svg"), std::string::npos);
      EXPECT_NE(svg.find("</svg>"), std::string::npos) << "a complete picture";
    } else {
      Picture picture(path(c.file));
      ASSERT_TRUE(picture.valid()) << c.object;
      EXPECT_EQ(picture.width(), Layout::kWidth);
      EXPECT_EQ(picture.height(), Layout::kHeight);
    }
    written.push_back(c.file);
    EXPECT_TRUE(strayFiles(written).empty()) << c.object << " left more than its files";
  }
  RunResult help = run({"meshroam", "--help"});
  EXPECT_NE(help.out.find("--plot FILE.png|FILE.svg"), std::string::npos) << help.out;
}

TEST_F(VeskRender, AHopBeyondTheWindowIsCutToItAndLeavesNoGaps) {
  // One value sets the window alone. The hop then takes its default of 512, twice the window of
  // 256, and has to be cut to it.
  RunResult r = run({"meshroam", source(), "-o", output(), "--fftsettings", "256", "--seed", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: Hop size constrained to the window size (256)"), std::string::npos)
      << r.err;
  const Sound out = readSound(output());
  ASSERT_GT(out.frames(), 2 * 256);
  // A hop of 512 under a window of 256 left every other 256 samples exactly silent.
  const auto silent = std::count(out.samples.begin() + 256, out.samples.end(), 0.0);
  // The first 256 samples are left out, as the sound may begin with silence there. Gaps would make
  // about half of the rest exactly 0; a tenth leaves room for single samples that happen to be 0.
  EXPECT_LT(static_cast<double>(silent), 0.1 * static_cast<double>(out.samples.size() - 256));
}

TEST_F(VeskRender, NoFrameSettingMakesAnyObjectLouderThanAFewTimesItsSource) {
  // Hops near the window leave the summed squared windows close to 0 at the frame edges, where
  // generated phases do not vanish: the division must not amplify them without bound.
  double sourcePeak = 0.0;
  for (double x : mTones)
    sourcePeak = std::max(sourcePeak, std::fabs(x));
  // The first word is the object, the others its own options. They are taken apart below because
  // the object has to come first on the command line.
  const std::vector<std::vector<std::string>> objects{
      {"meshmote", "--phase", "1", "--nclusters", "1"},
      {"meshmote", "--phase", "0", "--nclusters", "1"},
      {"meshroam"},
      {"meshcycle"}};
  // Hops equal to the window, one above it, just under it and well under it, with windows from 4
  // to 1024 and some larger FFT sizes. Every object is rendered with every setting.
  const std::vector<std::vector<std::string>> settings{
      {"256", "256"}, {"256", "257"}, {"256", "250"}, {"256", "192", "512"}, {"64", "64", "128"},
      {"4", "4"},     {"256", "128"}, {"256", "64"},  {"100", "99"},         {"1024", "1024"}};
  for (const auto& object : objects)
    for (const auto& fft : settings) {
      // --float keeps peaks beyond full scale. The source peaks near 0.5, so the limit lies near
      // 1.5, and integer samples clipped at 1 would pass whatever the renderer did.
      std::vector<std::string> args{object[0], source(), "-o", output(),
                                    "--float", "--seed", "2",  "--fftsettings"};
      args.insert(args.end(), fft.begin(), fft.end());
      args.insert(args.end(), object.begin() + 1, object.end());
      RunResult r = run(args);
      ASSERT_EQ(r.status, 0) << joined(args) << "\n" << r.err;
      double peak = 0.0;
      for (double x : readSound(output()).samples)
        peak = std::max(peak, std::fabs(x));
      EXPECT_LT(peak, 3.0 * sourcePeak) << joined(args);
    }
}

TEST_F(VeskRender, ASignalDuringTheAnalysisEndsTheRenderAtOnce) {
  // A source whose analysis (3000 frames described by 4096 bands) takes seconds.
  writeSound(path("long.wav"), test::alternatingTones(40, 24 * kRate / 40, kRate), 1, kRate);
  // One signal asks for an orderly end and a second one follows at once, as when a user presses
  // the key again.
  for (int signals : {1, 2}) {
    SCOPED_TRACE(std::to_string(signals) + " signal(s)");
    const pid_t pid = spawn({"meshroam", path("long.wav").string(), "-o", output(), "--record",
                             path("rec.csv").string(), "--fftsettings", "128", "64", "--numbands",
                             "4096", "--progress"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitForProgress("analysing")) << "the analysis did not start";
    // Lets the analysis get well under way, so that the signal meets it in the middle of its work.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < signals; ++i)
      ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The time runs from the signal until the child is reaped. An analysis that looked for the
    // signal only when done would take longer.
    EXPECT_LT(waited, std::chrono::seconds(2)) << "the analysis ran on";
    if (signals == 1) {
      RunResult r = collect(status);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    } else {
      // The second signal may end the process before its message is written, or may come too late
      // to matter, so either way of ending is accepted.
      EXPECT_TRUE(WIFSIGNALED(status) || WIFEXITED(status));
    }
    std::vector<std::string> stray = strayFiles({"long.wav"});
    EXPECT_TRUE(stray.empty()) << "left " << stray.front();
  }
}

TEST_F(VeskRender, AFailedRecordLeavesTheEarlierOutputInPlace) {
  // Ogg keeps the sound small and a small hop makes the record long: a file size limit
  // between the two lets the sound be written and the record fail, as a full disk would.
  const std::vector<std::string> args = {
      "meshroam",      source(), "-o",       output("out.ogg"),
      "--seconds",     "20",     "--record", path("rec.csv").string(),
      "--fftsettings", "64",     "8"};
  // A run without a limit, to learn both sizes. There is no seed, so the next walk differs and its
  // sizes may shift a little.
  ASSERT_EQ(run(args).status, 0);
  const auto sound = fs::file_size(path("out.ogg"));
  const auto record = fs::file_size(path("rec.csv"));
  // With the record more than twice the sound, the midpoint is over one and a half times the
  // sound, a margin wide enough for that shift.
  ASSERT_GT(record, 2 * sound) << "the fixture needs a record larger than the sound";
  std::ofstream(path("out.ogg"), std::ios::trunc) << "earlier result";
  fs::remove(path("rec.csv"));

  struct rlimit previous {};
  ::getrlimit(RLIMIT_FSIZE, &previous);
  struct rlimit limited = previous;
  // Lowers the soft limit alone. The hard limit stays, so the test process can raise its own
  // again.
  limited.rlim_cur = static_cast<rlim_t>((sound + record) / 2);
  ::setrlimit(RLIMIT_FSIZE, &limited);
  // The child inherits the limit when it starts. It is lifted again straight after, before the
  // test process writes anything itself.
  const pid_t pid = spawn(args);
  ::setrlimit(RLIMIT_FSIZE, &previous);
  ASSERT_GT(pid, 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  RunResult r = collect(status);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("cannot write '" + path("rec.csv").string() + "'"), std::string::npos)
      << r.err;
  // The sound was finished by the time the record failed, so it must not take its place until the
  // record has been written too.
  EXPECT_EQ(readText(path("out.ogg")), "earlier result");
  std::vector<std::string> stray = strayFiles({"out.ogg"});
  EXPECT_TRUE(stray.empty()) << "left " << stray.front();
}

TEST_F(VeskRender, ClippingIsReportedAndAvoidable) {
  std::vector<double> loud = mTones;
  // The tones peak near 0.5, so eight times that is about 4, well beyond full scale.
  for (double& x : loud)
    x *= 8.0;
  writeSound(path("loud.wav"), loud, 1, kRate);
  const std::vector<std::string> args{
      "meshroam", path("loud.wav").string(), "--seed", "1", "--fftsettings", "256", "128"};
  auto render = [&](const std::string& out, std::vector<std::string> extra) {
    std::vector<std::string> all = args;
    all.insert(all.end(), {"-o", out});
    all.insert(all.end(), extra.begin(), extra.end());
    return run(all);
  };
  auto peak = [](const Sound& sound) {
    double p = 0.0;
    for (double x : sound.samples)
      p = std::max(p, std::fabs(x));
    return p;
  };

  RunResult r = render(output(), {});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::size_t at = r.err.find("samples (");
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_NE(r.err.find("clipped at full scale, peak "), std::string::npos) << r.err;
  const std::size_t gainAt = r.err.find("--gain ");
  ASSERT_NE(gainAt, std::string::npos) << r.err;
  // The word after "--gain ", which is 7 characters long, up to the next blank.
  const std::string gain = r.err.substr(gainAt + 7, r.err.find(' ', gainAt + 7) - gainAt - 7);
  // A peak near 4 is about 12 dB over full scale, so the advised gain has to be well below -6.
  EXPECT_LT(std::stod(gain), -6.0) << r.err;

  // The gain the warning names avoids it; float samples keep the peak.
  r = render(output("quiet.wav"), {"--gain", gain});
  ASSERT_EQ(r.status, 0) << r.err;
  // No warning left: with the advised gain nothing is clipped.
  EXPECT_TRUE(r.err.empty()) << r.err;
  EXPECT_LE(peak(readSound(output("quiet.wav"))), 1.0);

  for (const char* name : {"float.wav", "float.aif"}) {
    r = render(output(name), {"--float"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    const Sound sound = readSound(output(name));
    EXPECT_EQ(sound.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT) << name;
    // The peak is kept in the file, so full scale is no limit for float samples in either
    // container.
    EXPECT_GT(peak(sound), 2.0) << name;
  }
}

TEST_F(VeskRender, ASourceAtAnAbsurdRateCannotAskForAnEndlessRender) {
  // 2^31 - 1 Hz in the header: 100 seconds are 2 * 10^11 samples.
  writeSound(path("fast.wav"), std::vector<double>(mTones.begin(), mTones.begin() + 4000), 1,
             2147483647);
  // The limit counts samples and not seconds. At the fixture's 8000 Hz the same 100 seconds would
  // be 800000 samples, far below it.
  RunResult r = run({"meshroam", path("fast.wav").string(), "-o", output(), "--seconds", "100"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("is more than a render writes (4294967296 samples)"), std::string::npos)
      << r.err;
  std::vector<std::string> stray = strayFiles({"fast.wav"});
  EXPECT_TRUE(stray.empty()) << "left " << stray.front();
}

TEST_F(VeskRender, SizeLimitsAreRefusedBeforeTheAnalysis) {
  // --numbands 0 would fail the analysis: a refusal of the size shows it never ran.
  const std::vector<std::string> work{"--numbands", "0",
                                      "--record",   path("rec.csv").string(),
                                      "--analysis", path("analysis.csv").string()};
  // Sizes are in units of 2^30 bytes: 9.6 * 10^9 bytes are 8.9, shown as 9 GB, and 4.48 * 10^9 are
  // 4.2. For the limit in samples, 536870.912 s * 8000 Hz is exactly 2^32, and 0.000125 s more is
  // one further sample.
  const struct {
    std::string output;
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      // 3.2 * 10^9 samples of 3 bytes; in float, 1.12 * 10^9 samples of 4 bytes.
      {"o.aif",
       {"--seconds", "400000"},
       2,
       "3200000000 samples make 9 GB, more than an AIFF file holds (4 GB); use .wav"},
      {"o.aiff",
       {"--seconds", "140000", "--float"},
       2,
       "1120000000 samples make 4.2 GB, more than an AIFF file holds (4 GB)"},
      // 2^32 samples are the most a render writes: one more is refused, 2^32 go on.
      {"o.wav",
       {"--seconds", "536870.912125"},
       2,
       "at 8000 Hz is more than a render writes (4294967296 samples)"},
      {"o.ogg", {"--seconds", "536870.912"}, 1, "failed: --numbands must be at least 1, not 0"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> extra = c.args;
    extra.insert(extra.end(), work.begin(), work.end());
    const std::vector<std::string> args = renderArgs(extra, output(c.output));
    RunResult r = run(args);
    // The last case passes the size checks and then fails in the analysis with status 1, which
    // shows that 2^32 samples themselves are allowed.
    EXPECT_EQ(r.status, c.status) << joined(args) << "\n" << r.err;
    EXPECT_EQ(lines(r.err).size(), 1u) << joined(args) << ":\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos)
        << "expected \"" << c.message << "\" for " << joined(args) << ", got: " << r.err;
    std::vector<std::string> stray = strayFiles();
    EXPECT_TRUE(stray.empty()) << joined(args) << " left " << stray.front();
  }
}

TEST_F(VeskRender, AnOutputBeyondItsDisksFreeSpaceIsRefusedBeforeTheAnalysis) {
  // A file system of 2 MiB for the output: a tmpfs mounted in a user namespace of the
  // program's own, which needs no root. The folder is listed after the program has run.
  const fs::path disk = path("disk");
  fs::create_directory(disk);
  // The caller becomes root inside the new namespace, which is what lets it mount there. The mount
  // is seen by this process and its children alone and goes away with them.
  const std::vector<std::string> inUserNamespace{"/usr/bin/unshare", "--user",  "--map-root-user",
                                                 "--mount",          "/bin/sh", "-c"};
  // $0 is the first word after the script, the folder to mount on.
  const std::string mount = "mount -t tmpfs -o size=2m vesk \"$0\"";
  std::vector<std::string> probe = inUserNamespace;
  probe.insert(probe.end(), {mount, disk.string()});
  int status = 0;
  // Tries the mount by itself first. Systems may forbid user namespaces, and the test is then
  // skipped, as the renderer has no part in that failure.
  const pid_t probing = spawnProgram(probe);
  if (probing > 0) ::waitpid(probing, &status, 0);
  if (probing <= 0 || collect(status).status != 0)
    GTEST_SKIP() << "no tmpfs can be mounted in a user namespace here: " << collect(status).err;

  const struct {
    std::vector<std::string> extra;
    int status;
    std::string message;
    std::string listing;
  } cases[] = {
      // 800000 samples of 3 bytes: 2.3 MiB. --numbands 0 would fail the analysis.
      {{"--seconds", "100", "--numbands", "0"},
       1,
       "cannot write '" + (disk / "out.wav").string() +
           "': it needs 3 MB, 2 MB are free on its disk",
       ""},
      {{"--seconds", "2"}, 0, "", "out.wav\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.extra));
    std::vector<std::string> args = inUserNamespace;
    // The renderer's status is kept aside, since ls would replace it. The listing has to be made
    // by this shell, because the file system cannot be seen from outside its namespace. The
    // renderer prints nothing on stdout, so the captured text is the listing alone.
    args.insert(args.end(), {mount + " && \"$@\"; status=$?; ls -A \"$0\"; exit $status",
                             disk.string(), VESK_RENDER_PATH});
    const std::vector<std::string> render = renderArgs(c.extra, (disk / "out.wav").string());
    args.insert(args.end(), render.begin(), render.end());
    // spawnProgram and not spawn: the program to start is unshare, with the renderer further down
    // its arguments.
    const pid_t pid = spawnProgram(args);
    ASSERT_GT(pid, 0);
    ::waitpid(pid, &status, 0);
    RunResult r = collect(status);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, c.listing) << "the output's file system holds something else";
  }
}

TEST_F(VeskRender, RefusalsOfTheFileSystemAndTheEncoderSayWhatWouldWork) {
  // A name the file system takes, 254 characters long, though the temporary name adds 8.
  const std::string longest(250, 'n');
  // The 250 letters and ".wav" make 254 characters. With 8 more a temporary name would pass the
  // usual limit of 255, so a name that is allowed must not fail for the sake of the temporary one.
  RunResult r = run(renderArgs({}, output(longest + ".wav")));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GT(readSound(output(longest + ".wav")).frames(), 0);

  writeSound(path("high.wav"), mTones, 1, 384000);
  // Cases that leave out sizeLimit get its default of 0 and run under the limits of the test
  // process.
  struct Case {
    std::vector<std::string> args;
    std::string message;
    rlim_t sizeLimit = 0; // none
  };
  const Case cases[] = {
      {renderArgs({}, output(std::string(300, 'n') + ".wav")),
       "the name is too long for its file system (at most 255 bytes per name"},
      {{"meshroam", path(std::string(300, 'n') + ".wav").string(), "-o", output()},
       "the name is too long for a file name"},
      {{"meshroam", path("high.wav").string(), "-o", output("o.ogg")},
       "the Ogg Vorbis encoder takes no sound at 384000 Hz with 1 channel(s); use .wav, .aif or "
       ".flac"},
      // As on a full disk, where the encoder itself says only "Unspecified internal error".
      {renderArgs({"--seconds", "30"}, output("o.ogg")), "o.ogg': File too large", 20000},
  };
  for (const Case& c : cases) {
    struct rlimit previous {};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    struct rlimit limited = previous;
    // The soft limit alone is lowered, for the child to inherit, and is put back right after the
    // start. The captured stderr falls under it too, but one line is far shorter than 20000 bytes.
    if (c.sizeLimit) limited.rlim_cur = c.sizeLimit;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    const pid_t pid = spawn(c.args);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ASSERT_GT(pid, 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r = collect(status);
    EXPECT_EQ(r.status, 1) << joined(c.args) << "\n" << r.err;
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The file with the long name is left over from the first run above and is expected to be
    // there.
    std::vector<std::string> stray = strayFiles({"high.wav", longest + ".wav"});
    EXPECT_TRUE(stray.empty()) << joined(c.args) << " left " << stray.front();
  }
}

TEST_F(VeskRender, AnAutomaticThresholdIsReportedOnStandardError) {
  for (const char* object : {"meshroam", "meshmote", "meshcycle"}) {
    // Both values are given outright, so the test does not depend on the objects' defaults.
    for (const char* automatic : {"0", "1"}) {
      SCOPED_TRACE(std::string(object) + " autothreshold " + automatic);
      std::vector<std::string> args{
          object, source(), "-o", output(), "--seconds", "0.5", "-q", "--autothreshold", automatic};
      for (const std::string& a : smallFrames())
        args.push_back(a);
      RunResult r = run(args);
      ASSERT_EQ(r.status, 0) << r.err;
      const auto at = r.err.find("threshold ");
      // With a fixed threshold there must be no mention of one at all. With an automatic one the
      // value is reported in spite of -q.
      if (std::string(automatic) == "0") {
        EXPECT_EQ(at, std::string::npos) << r.err;
        continue;
      }
      ASSERT_NE(at, std::string::npos) << r.err;
      // The number starts after "threshold ", which is 10 characters long; stod stops by itself
      // where the number ends.
      const double value = std::stod(r.err.substr(at + 10));
      EXPECT_GT(value, 0.0);
      // With natural logarithms the Jensen-Shannon distance cannot exceed the square root of ln 2,
      // about 0.8326.
      EXPECT_LT(value, 0.833) << "a Jensen-Shannon distance";
    }
  }
}
