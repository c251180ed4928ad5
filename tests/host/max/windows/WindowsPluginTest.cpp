// The Windows externals as Max would load them: built with mingw-w64, they export ext_main
// alone, import only from the host's two DLLs and Windows' own, and, run in vesk-maxhost.exe
// under Wine over the stand-in host's DLLs, play what vesk-render plays on Linux.

#include "support/DeclaredFunctions.hpp"
#include "tools/SoundFile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kClasses = {"vesk.meshroam~", "vesk.meshmote~", "vesk.meshcycle~"};

struct CommandResult {
  int status = -1;
  std::string output;
};

CommandResult run(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> chunk;
  std::size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
    result.output.append(chunk.data(), n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text)
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

fs::path pluginPath(const std::string& className) {
  return fs::path(VESK_WINDOWS_BUILD) / "plugins" / (className + ".mxe64");
}

// What objdump -p lists: the exported names, and the imported names per DLL.
struct PeTables {
  std::vector<std::string> exports;
  std::map<std::string, std::set<std::string>> imports; // by DLL name in lower case
};

PeTables readTables(const fs::path& file) {
  const CommandResult dump = run(std::string(VESK_MINGW_OBJDUMP) + " -p " + quoted(file));
  EXPECT_EQ(dump.status, 0) << dump.output;
  PeTables tables;
  std::istringstream lines(dump.output);
  std::string line, dll;
  enum { kNone, kImports, kExports } section = kNone;
  while (std::getline(lines, line)) {
    if (line.rfind("\tDLL Name: ", 0) == 0) {
      dll = lower(line.substr(11));
      tables.imports[dll];
      section = kImports;
    } else if (line.find("[Ordinal/Name Pointer] Table") != std::string::npos) {
      section = kExports;
    } else if (line.empty() || line.find("vma:") != std::string::npos) {
      if (line.empty()) section = kNone;
    } else if (section == kImports) {
      std::istringstream fields(line); // "\t<vma>\t<hint>  <name>"
      std::string vma, hint, name;
      if (fields >> vma >> hint >> name) tables.imports[dll].insert(name);
    } else if (section == kExports) {
      const auto close = line.find(']');
      if (close != std::string::npos) {
        std::istringstream fields(line.substr(close + 1));
        std::string name;
        if (fields >> name) tables.exports.push_back(name);
      }
    }
  }
  return tables;
}

std::set<std::string> defNames(const std::string& dll) {
  std::ifstream def(fs::path(VESK_IMPORT_LISTS) / (dll + ".def"));
  std::set<std::string> names;
  std::string line;
  bool inExports = false;
  while (std::getline(def, line)) {
    line.erase(0, line.find_first_not_of(" \t"));
    line.erase(line.find_last_not_of(" \t\r") + 1);
    if (line == "EXPORTS") {
      inExports = true;
    } else if (inExports && !line.empty() && line[0] != ';') {
      names.insert(line);
    }
  }
  return names;
}

TEST(WindowsPlugins, ExportOnlyTheEntryPoint) {
  for (const auto& className : kClasses) {
    ASSERT_TRUE(fs::exists(pluginPath(className))) << pluginPath(className);
    EXPECT_EQ(readTables(pluginPath(className)).exports, std::vector<std::string>{"ext_main"})
        << className;
  }
}

// Windows' own DLLs: the kernel and the C runtime every mingw-w64 program uses. No C++ runtime
// or thread library DLL may appear: they are linked in.
TEST(WindowsPlugins, ImportOnlyFromTheHostAndWindows) {
  const std::set<std::string> allowed = {"maxapi.dll", "maxaudio.dll", "kernel32.dll",
                                         "msvcrt.dll", "user32.dll",   "advapi32.dll"};
  for (const auto& className : kClasses) {
    const PeTables tables = readTables(pluginPath(className));
    for (const auto& [dll, names] : tables.imports)
      EXPECT_TRUE(allowed.count(dll)) << className << " imports from " << dll;
    EXPECT_TRUE(tables.imports.count("maxapi.dll")) << className;
    EXPECT_TRUE(tables.imports.count("maxaudio.dll")) << className;
  }
}

// The import libraries come from the lists in host/max/windows/: together the plug-ins import
// every function listed there, and none that is not (a link would fail first).
TEST(WindowsPlugins, ImportExactlyTheListedHostFunctions) {
  std::map<std::string, std::set<std::string>> imported;
  for (const auto& className : kClasses)
    for (const auto& [dll, names] : readTables(pluginPath(className)).imports)
      imported[dll].insert(names.begin(), names.end());
  EXPECT_EQ(imported["maxapi.dll"], defNames("MaxAPI"));
  EXPECT_EQ(imported["maxaudio.dll"], defNames("MaxAudio"));
}

// The stand-in's MaxAPI.dll exports every function the host's declarations promise (so that a
// plug-in built with the host's own headers, whose commonsyms.c fetches the host's table of
// common symbols, finds what it calls), MaxAudio.dll exactly its list, and every listed name
// is declared.
TEST(WindowsPlugins, TheHostDllsExportWhatTheHeadersDeclare) {
  const fs::path bin = fs::path(VESK_WINDOWS_BUILD) / "bin";
  const std::vector<std::string> api = readTables(bin / "MaxAPI.dll").exports;
  const std::vector<std::string> audio = readTables(bin / "MaxAudio.dll").exports;
  std::set<std::string> declared =
      vesk::test::declaredFunctions(std::string(MAXHOST_HEADERS) + "/maxhost.h");
  EXPECT_TRUE(declared.count("common_symbols_gettable"));
  declared.erase("common_symbols_init"); // compiled into each plug-in
  for (const auto& dll : {"MaxAPI", "MaxAudio"})
    for (const std::string& name : defNames(dll))
      EXPECT_TRUE(declared.count(name)) << dll << ".def lists " << name << ", never declared";
  const auto control =
      vesk::test::declaredFunctions(std::string(MAXHOST_HEADERS) + "/maxhost_control.h");
  declared.insert(control.begin(), control.end());
  for (const std::string& name : declared)
    EXPECT_NE(std::find(api.begin(), api.end(), name), api.end())
        << "MaxAPI.dll does not export " << name;
  const std::set<std::string> forwarded(audio.begin(), audio.end());
  EXPECT_EQ(forwarded, defNames("MaxAudio"));
}

// What Wine prints when a program dies of an exception it did not handle, a call of a function
// a DLL does not export among them, or null. Wine's exit status does not always tell: after
// such a failure it has ended with status 0.
const char* unhandledException(const std::string& output) {
  static const char* const kReports[] = {"Unhandled exception", "Unhandled page fault",
                                         "unimplemented function"};
  for (const char* report : kReports)
    if (output.find(report) != std::string::npos) return report;
  return nullptr;
}

// Wine's reports as Wine 8 writes them, beside output that must pass.
TEST(WindowsPlugins, WineFailuresAreToldByWinesReports) {
  const std::pair<const char*, bool> cases[] = {
      {"wine: Call from 000000017002D3F8 to unimplemented function MaxAPI.dll."
       "common_symbols_gettable, aborting\n",
       true},
      {"Unhandled exception: page fault on write access to 0x0000000000000000 in 64-bit code",
       true},
      {"wine: Unhandled page fault on write access to 0000000000000000 at address 00000001400015C2",
       true},
      {"vesk-maxhost: wrote 6 s to out.wav\n", false},
      {"", false},
  };
  for (const auto& [output, failed] : cases)
    EXPECT_EQ(unhandledException(output) != nullptr, failed) << output;
}

// ---- under Wine ----------------------------------------------------------------------------

// A Wine prefix and an output folder of this test program's own, made afresh by the first
// test that needs them (about 10 s): CTest runs each test in a program of its own, side by
// side with the others.
class UnderWine : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    sPrefix = fs::path(VESK_WINE_PREFIX) / std::to_string(::getpid());
    sOutput = fs::path(VESK_WINDOWS_OUTPUT) / std::to_string(::getpid());
    std::error_code ignored;
    fs::remove_all(sPrefix, ignored);
    fs::remove_all(sOutput, ignored);
    fs::create_directories(sOutput);
    fs::create_directories(sPrefix.parent_path()); // Wine makes the prefix, not its parents
    sPrefixReady = wine("wineboot --init").status == 0;
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(sPrefix, ignored);
    fs::remove_all(sOutput, ignored);
  }

  // Every run fails the test on Wine's report of an unhandled exception, whatever its status.
  static CommandResult wine(const std::string& arguments) {
    CommandResult result = run("WINEPREFIX=" + quoted(sPrefix.string()) + " WINEDEBUG=-all " +
                               quoted(VESK_WINE) + " " + arguments);
    if (const char* report = unhandledException(result.output)) {
      ADD_FAILURE() << "Wine reports \"" << report << "\" running " << arguments << ":\n"
                    << result.output;
      result.status = -1;
    }
    return result;
  }

  // A path as the Windows program sees it: Wine's drive Z: is the root of the file system.
  static std::string windowsPath(const fs::path& path) { return "Z:" + path.string(); }

  static inline fs::path sPrefix;
  static inline fs::path sOutput;
  static inline bool sPrefixReady = false;
};

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct RenderCase {
  const char* object;
  const char* arguments; // also the object's attributes
};

// Both programs write 24-bit samples. The Windows externals use the portable FFT, the Linux
// renderer FFTW: their spectra differ by rounding only, which moves at most a sample's last
// bit (measured: 1 step in 5 of 132300 samples of vesk.meshmote~, none in the others).
constexpr double kSampleTolerance = 2.0 / 8388608.0;

TEST_F(UnderWine, RendersAsTheLinuxRendererDoes) {
  ASSERT_TRUE(sPrefixReady) << "wineboot failed";
  const RenderCase cases[] = {
      {"meshroam", "--seconds 6 --seed 7"},
      {"meshmote", "--seconds 6 --seed 11"},
      {"meshcycle", "--seconds 6 --seed 3 --start 0.2 --end 0.6"},
      {"meshroam", "--seconds 4 --seed 5 --fftsettings 1024 256 4096"},
  };
  const fs::path out = sOutput;
  const fs::path host = fs::path(VESK_WINDOWS_BUILD) / "bin" / "vesk-maxhost.exe";
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = std::string(c.object) + "-" + std::to_string(n++);
    const CommandResult windows = wine(
        quoted(host.string()) + " " + c.object + " " + quoted(windowsPath(VESK_EXAMPLE_SOUND)) +
        " -o " + quoted(windowsPath(out / (name + "-windows.wav"))) + " --record " +
        quoted(windowsPath(out / (name + "-windows.csv"))) + " --externals " +
        quoted(windowsPath(fs::path(VESK_WINDOWS_BUILD) / "plugins")) + " " + c.arguments);
    ASSERT_EQ(windows.status, 0) << name << ": " << windows.output;
    const CommandResult native =
        run(std::string(quoted(VESK_RENDER_PATH)) + " " + c.object + " " +
            quoted(VESK_EXAMPLE_SOUND) + " -o " + quoted(out / (name + "-linux.wav")) +
            " --record " + quoted(out / (name + "-linux.csv")) + " -q " + c.arguments);
    ASSERT_EQ(native.status, 0) << name << ": " << native.output;

    // The same walk: the records agree to the byte.
    const std::string record = readText(out / (name + "-linux.csv"));
    EXPECT_GT(record.size(), 20u) << name;
    EXPECT_EQ(readText(out / (name + "-windows.csv")), record) << name;

    const auto a = vesk::tools::readSoundFile((out / (name + "-windows.wav")).string());
    const auto b = vesk::tools::readSoundFile((out / (name + "-linux.wav")).string());
    ASSERT_EQ(a.frames, b.frames) << name;
    ASSERT_EQ(a.channels, b.channels) << name;
    EXPECT_EQ(a.sampleRate, b.sampleRate) << name;
    double largest = 0.0, peak = 0.0;
    for (std::size_t i = 0; i < b.samples.size(); ++i) {
      largest = std::max(largest, std::abs(double(a.samples[i]) - double(b.samples[i])));
      peak = std::max(peak, std::abs(double(b.samples[i])));
    }
    EXPECT_GT(peak, 0.01) << name << ": silence proves nothing";
    EXPECT_LE(largest, kSampleTolerance) << name;
    std::printf("%s: largest difference %.3g (peak %.3g)\n", name.c_str(), largest, peak);
  }
}

TEST_F(UnderWine, OutputsReplaceNothingUntilTheRunSucceeds) {
  ASSERT_TRUE(sPrefixReady) << "wineboot failed";
  const fs::path dir = sOutput / "outputs";
  fs::create_directories(dir);
  fs::copy_file(VESK_EXAMPLE_SOUND, dir / "s.wav");
  std::ofstream(dir / "out.wav") << "earlier";
  const std::string source = readText(dir / "s.wav");
  const fs::path host = fs::path(VESK_WINDOWS_BUILD) / "bin" / "vesk-maxhost.exe";
  auto runHost = [&](const std::string& arguments) {
    return wine(quoted(host.string()) + " meshroam " + quoted(windowsPath(dir / "s.wav")) + " " +
                arguments + " --seconds 1 --externals " +
                quoted(windowsPath(fs::path(VESK_WINDOWS_BUILD) / "plugins")));
  };
  const struct {
    std::string arguments;
    int status;
  } failures[] = {
      {"-o " + quoted(windowsPath(dir / "s.wav")), 2},
      {"-o " + quoted(windowsPath(dir / "out.wav")) + " --record " +
           quoted(windowsPath(dir / "s.wav")),
       2},
      {"-o " + quoted(windowsPath(dir / "out.wav")) + " --record " +
           quoted(windowsPath(dir / "missing" / "r.csv")),
       1},
      {"-o " + quoted(windowsPath(dir / "out.wav")) + " --numbands 0", 1},
  };
  for (const auto& f : failures) {
    const CommandResult r = runHost(f.arguments);
    EXPECT_EQ(r.status, f.status) << f.arguments << ": " << r.output;
    EXPECT_EQ(readText(dir / "out.wav"), "earlier") << f.arguments;
  }
  EXPECT_EQ(readText(dir / "s.wav"), source);
  // An existing output is replaced once the run succeeds, and no temporary is left.
  const CommandResult r = runHost("-o " + quoted(windowsPath(dir / "out.wav")) + " --record " +
                                  quoted(windowsPath(dir / "r.csv")));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(readText(dir / "out.wav").substr(0, 4), "RIFF");
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"s.wav", "out.wav", "r.csv"}));
}

} // namespace

// The plug-ins' threads under Wine, made and let go by the thousand from four threads at once,
// each of which also joins a thread of its own: no thread takes the identity of another, which
// ended in std::terminate (a join of oneself), a crash or a wait without end.
TEST_F(UnderWine, ThreadsMadeByTheThousandStayApart) {
  ASSERT_TRUE(sPrefixReady) << "wineboot failed";
  const fs::path program = fs::path(VESK_WINDOWS_BUILD) / "bin" / "vesk-thread-churn.exe";
  const CommandResult result = wine(quoted(program.string()));
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("16000 threads, 0 failures"), std::string::npos) << result.output;
}
