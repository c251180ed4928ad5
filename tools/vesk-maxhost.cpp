// vesk-maxhost: runs an object's plug-in in the stand-in host as a patch would: creates the
// object by its class name, fills a buffer~ from a WAV file, sends the analysis message,
// starts signal processing and writes what the object plays, and what its output buffer
// receives per frame, as vesk-render writes them. Of the objects' code it needs only the
// names in their tables (PatchNames).

#include "VeskObjectInfos.hpp"
#include "tools/Interruption.hpp"
#include "tools/PatchNames.hpp"
#include "tools/PendingFile.hpp"
#include "tools/RecordFormat.hpp"
#include "tools/ToolError.hpp"
#include "tools/WavFile.hpp"

#include "maxhost_control.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

using namespace vesk::tools;

namespace {

constexpr long kBlockSize = 512; // the renderer's default
// run makes the two buffers under these names and creationArguments puts the same names into the
// object's text; the name is all that ties a buffer to the object.
constexpr const char* kSourceName = "vesk-maxhost.source";
constexpr const char* kRecordName = "vesk-maxhost.record";

// One --NAME option as typed: the name without its dashes and the words that followed it. values
// may be empty here; creationArguments refuses that.
struct Attribute {
  std::string name;
  std::vector<std::string> values;
};

// An empty record or externals, or an unset seconds or seed, means the option was not given.
// source and output are never empty once parse has returned.
struct Options {
  std::string className;
  std::string source;
  std::string output;
  std::string record;
  std::string externals;
  std::optional<double> seconds;
  std::optional<std::uint32_t> seed;
  std::vector<Attribute> attributes;
};

const char* const kUsage =
    "Usage: vesk-maxhost OBJECT SOURCE.wav -o OUTPUT.wav [options] [--ATTRIBUTE VALUE...]\n\n"
    "Runs the plug-in of OBJECT (a class name such as vesk.meshroam~, or meshroam) in the\n"
    "stand-in host: SOURCE.wav fills the object's source buffer~, \"analyze\" is sent, and the\n"
    "object's signal is written to OUTPUT.wav (24-bit PCM at the source's rate).\n\n"
    "Options:\n"
    "  -o, --output FILE   the WAV file to write\n"
    "  --seconds S         length to render (default: the source's length)\n"
    "  --seed N            seed the object's random choices (0 to 4294967295)\n"
    "  --record FILE.csv   write, for every synthesised frame, its output time in samples\n"
    "                      and what the object's output buffer receives\n"
    "  --externals DIR     the folder of the plug-ins (default: beside this program, or\n"
    "                      ../plugins from it)\n"
    "  -h, --help          show this help\n"
    "Any other --NAME VALUE... sets the object's attribute NAME (creation arguments for\n"
    "the fixed ones); a menu attribute takes an option's index or its name.\n\n"
    "Existing files are replaced only once the run has succeeded, as vesk-render replaces\n"
    "them (a symbolic link is written through to the file it names); neither output may\n"
    "name SOURCE or the other output.\n";

// A single dash does not count, so a negative number such as -0.5 can be an attribute's value.
// "-o" is not matched either, which is why parse tests for it by itself.
bool isOption(const std::string& word) {
  return word.size() > 2 && word.compare(0, 2, "--") == 0;
}

// Leaves i on the value it returns, so that the ++i of parse's loop goes on to the word after it.
const std::string& valueOf(const std::vector<std::string>& args, std::size_t& i) {
  if (i + 1 >= args.size()) throw usageError(args[i] + " needs a value");
  return args[++i];
}

double parseNumber(const std::string& word, const std::string& option) {
  std::size_t used = 0;
  double value = 0.0;
  try {
    value = std::stod(word, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // used is how far stod read: for "12x" it is 2 against a size of 3, so trailing text is refused.
  // stod also accepts "inf" and "nan", which isfinite turns away.
  if (used != word.size() || !std::isfinite(value))
    throw usageError(option + " takes a number, not '" + word + "'");
  return value;
}

// Needs at least one argument, which main has checked, since args[0] is read at once. "meshroam"
// becomes "vesk.meshroam~"; a name with a dot in it is used as it stands.
Options parse(const std::vector<std::string>& args) {
  Options o;
  o.className = args[0];
  if (o.className.find('.') == std::string::npos) o.className = "vesk." + o.className + "~";
  for (std::size_t i = 1; i < args.size(); ++i) {
    // Bound before valueOf moves i, so a still names the option when its value is refused.
    const std::string& a = args[i];
    if (a == "-o" || a == "--output") {
      o.output = valueOf(args, i);
    } else if (a == "--record") {
      o.record = valueOf(args, i);
    } else if (a == "--externals") {
      o.externals = valueOf(args, i);
    } else if (a == "--seconds") {
      o.seconds = parseNumber(valueOf(args, i), a);
      if (!(*o.seconds > 0.0)) throw usageError("--seconds must be above 0");
    } else if (a == "--seed") {
      const double seed = parseNumber(valueOf(args, i), a);
      // The range is checked while the value is still a double, because converting one outside it
      // to an unsigned integer is undefined. The comparison with floor refuses fractions such as
      // 1.5.
      if (seed < 0 || seed > std::numeric_limits<std::uint32_t>::max() || seed != std::floor(seed))
        throw usageError("--seed takes a whole number from 0 to 4294967295");
      o.seed = static_cast<std::uint32_t>(seed);
    } else if (isOption(a)) {
      Attribute attribute{a.substr(2), {}};
      // Takes every word up to the next option, so SOURCE cannot directly follow an attribute: in
      // "--NAME 1 in.wav" both words become values of NAME. It has to come earlier, or after an
      // option that takes exactly one value.
      while (i + 1 < args.size() && !isOption(args[i + 1]) && args[i + 1] != "-o")
        attribute.values.push_back(args[++i]);
      o.attributes.push_back(std::move(attribute));
    } else if (o.source.empty()) {
      o.source = a;
    } else {
      throw usageError("unexpected argument '" + a + "'");
    }
  }
  if (o.source.empty()) throw usageError("no SOURCE file given");
  if (o.output.empty()) throw usageError("no output file given (-o OUTPUT.wav)");
  return o;
}

std::filesystem::path programFolder() {
#ifdef _WIN32
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return std::filesystem::path(std::string(path, n)).parent_path();
#else
  std::error_code error;
  // The overload with an error code does not throw here; a link that cannot be read gives an empty
  // path.
  return std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
#endif
}

void loadPlugin(const Options& o) {
  std::vector<std::filesystem::path> folders;
  if (!o.externals.empty()) {
    folders.push_back(o.externals);
  } else {
    const std::filesystem::path here = programFolder();
    // A program in /opt/x/bin looks there first and then in /opt/x/plugins. With --externals only
    // the folder given is tried.
    folders = {here, here.parent_path() / "plugins"};
  }
  std::string why;
  for (const auto& folder : folders) {
    // Cleared for each folder, so that what is added to why is a terminated string belonging to
    // this attempt. The texts are shown only if no folder works.
    char error[512] = {};
    if (maxhost_load_class(folder.string().c_str(), o.className.c_str(), error, sizeof error) ==
        MAX_ERR_NONE)
      return;
    why += std::string("\n  ") + error;
  }
  throw usageError("cannot load the plug-in of " + o.className + ":" + why);
}

// The console's new entries on stderr; true when one of them is an error.
// Whether any outlet of x has sent `selector`.
bool replied(t_object* x, const char* selector) {
  // Starts from the first message of each outlet at every call and keeps no position, so a reply
  // sent before the first call is found as well.
  for (long outlet = 0; outlet < maxhost_outlet_count(x); ++outlet)
    for (long n = 0; n < maxhost_outlet_message_count(x, outlet); ++n) {
      const char* sent = nullptr;
      if (maxhost_outlet_message(x, outlet, n, &sent, nullptr, 0) >= 0 && sent &&
          std::string(sent) == selector)
        return true;
    }
  return false;
}

// seen is the caller's place in the console: run passes the same variable every time, so no entry
// is printed twice. Plain posts are passed over but counted, and reading goes on after an error so
// that the entries behind it are shown too.
bool reportConsole(long& seen) {
  bool error = false;
  for (; seen < maxhost_console_count(); ++seen) {
    t_maxhost_console_entry e{};
    maxhost_console_entry(seen, &e);
    if (e.kind == MAXHOST_POST) continue;
    const bool isError = e.kind == MAXHOST_ERROR || e.kind == MAXHOST_FAULT;
    std::cerr << "vesk-maxhost: " << (isError ? "error: " : "warning: ") << e.text << '\n';
    error = error || isError;
  }
  return error;
}

// A value as the object takes it: a menu attribute's option name becomes its index.
std::string attributeValue(const std::string& cls, const std::string& name,
                           const std::string& value) {
  t_atom options[64];
  const long n = maxhost_attr_property_atoms(cls.c_str(), name.c_str(), "enumvals", options, 64);
  // The second bound keeps the loop inside the array should n be above 64. With the options a, b
  // and c, the value "c" becomes "2"; a word that matches none, such as an index already, is
  // returned unchanged.
  for (long i = 0; i < n && i < 64; ++i)
    if (options[i].a_type == A_SYM && value == options[i].a_w.w_sym->s_name)
      return std::to_string(i);
  return value;
}

// The creation arguments: the fixed parameters' values in their order, then "@name values"
// for the attributes, the source buffer and the record buffer.
std::string creationArguments(const Options& o, const PatchNames& names) {
  // Sorts the options into two groups: read-only attributes are kept aside for the leading
  // positional values, and the others are appended as "@name values" in the order typed. The class
  // must be loaded by then, since its attributes are looked up by class name.
  const std::string& cls = o.className;
  std::vector<const Attribute*> fixed;
  std::string attributes;
  for (const Attribute& a : o.attributes) {
    if (a.name == names.source || a.name == names.record)
      throw usageError("--" + a.name + " is set by vesk-maxhost itself");
    if (!maxhost_attr_type(cls.c_str(), a.name.c_str()))
      throw usageError(cls + " has no attribute '" + a.name + "'");
    if (a.values.empty()) throw usageError("--" + a.name + " needs a value");
    if (maxhost_attr_readonly(cls.c_str(), a.name.c_str())) {
      if (a.name == "latency") throw usageError("latency cannot be set");
      // The pointers lead into o.attributes, which stays unchanged for the whole call.
      fixed.push_back(&a);
      continue;
    }
    attributes += " @" + a.name;
    for (const std::string& v : a.values) {
      attributes += ' ';
      attributes += attributeValue(cls, a.name, v);
    }
  }
  // Fixed parameters are the read-only attributes after "latency", in the order of the
  // creation arguments; one may be left out only when no later one is given.
  std::string leading;
  std::size_t given = 0;
  bool skipped = false;
  for (long i = 0; i < maxhost_class_attr_count(cls.c_str()) && given < fixed.size(); ++i) {
    const std::string name = maxhost_class_attr_name(cls.c_str(), i);
    if (name == "latency" || !maxhost_attr_readonly(cls.c_str(), name.c_str())) continue;
    const Attribute* a = nullptr;
    // The search does not stop at the first match, so of a fixed parameter given twice the last
    // one counts.
    for (const Attribute* f : fixed)
      if (f->name == name) a = f;
    if (!a) {
      skipped = true;
      continue;
    }
    // With fixed parameters A, B and C in that order, giving A and B ends the loop before C is
    // reached. Giving A and C passes over B, sets skipped and fails at C, whose value would
    // otherwise land in B's place.
    if (skipped) throw usageError("--" + name + " needs the creation arguments before it");
    for (const std::string& v : a->values)
      leading += (leading.empty() ? "" : " ") + v;
    ++given;
  }
  // Fixed values 4 and 2 with --gain 0.5 give "4 2 @gain 0.5", followed by the source attribute
  // and its buffer's name.
  std::string args = leading + attributes + " @" + names.source + " " + kSourceName;
  if (!o.record.empty()) args += " @" + names.record + " " + kRecordName;
  return args;
}

int run(const Options& o) {
  // Every output checked and opened before the work, put in place only once all of it is
  // done: an output that cannot be written fails the run before anything is replaced.
  checkOutputFiles({{o.source, "SOURCE"}, {o.output, "-o"}, {o.record, "--record"}});
  // The wait for the analysis pumps the main loop from this same thread.
  maxhost_set_main_thread();
  loadPlugin(o);
  const std::optional<PatchNames> names = patchNamesOf(o.className);
  if (!names) throw usageError(o.className + " is not one of the objects");
  const WavSound sound = readWavFile(o.source);
  std::int64_t length = sound.frames;
  if (o.seconds) {
    // Half a second at 44100 Hz is 22050 frames. The limits, 1 and 2^32, are tested before the
    // conversion to an integer, so a huge value never reaches the cast.
    const double samples = std::round(*o.seconds * sound.sampleRate);
    if (samples < 1 || samples > static_cast<double>(std::int64_t{1} << 32))
      throw usageError("--seconds gives no render length at this rate");
    length = static_cast<std::int64_t>(samples);
  }
  // Stays null when no entry has this class name; the object can then still be played, and only
  // --record is refused.
  const vesk::objects::ObjectInfo* info = nullptr;
  for (const vesk::objects::ObjectInfo& i : vesk::objects::kObjectInfos)
    if (o.className == i.hostClass) info = &i;
  const char* columns = info ? info->recordColumns : nullptr;
  if (!o.record.empty() && !columns) throw usageError(o.className + " has no record to write");
  const long recordSize = info ? info->recordSize : 0;
  const std::int64_t recordColumns = columns ? recordColumnCount(columns) : 0;

  PendingFile output(o.output);
  std::optional<PendingFile> recordFile;
  if (!o.record.empty()) recordFile.emplace(o.record);

  long seen = 0;
  t_buffer_obj* source = maxhost_buffer_new(kSourceName, static_cast<long>(sound.frames),
                                            sound.channels, sound.sampleRate, sound.samples.data());
  // From here on a null record means that --record was not given, and the code below tests the
  // pointer for that. The buffer has one channel, so its recordSize frames are the values of one
  // record.
  t_buffer_obj* record =
      o.record.empty() ? nullptr
                       : maxhost_buffer_new(kRecordName, recordSize, 1, sound.sampleRate, nullptr);
  if (!source || (!o.record.empty() && !record))
    throw failure("cannot make the buffers of '" + o.source + "'");
  // Set before the object is made, as the seed is for new objects.
  if (o.seed) maxhost_seed_new_objects(1, static_cast<t_atom_long>(*o.seed));
  t_object* x = maxhost_new_text(o.className.c_str(), creationArguments(o, *names).c_str());
  // The console is read first, so that the object's own messages are printed even when x is null.
  if (reportConsole(seen) || !x) throw failure("cannot make " + o.className);

  maxhost_send_text(x, names->analysis.c_str());
  // The analysis ends on the main thread, which runs its loop meanwhile: with the reply out of
  // the dump outlet, or with an error.
  while (!replied(x, names->analysis.c_str())) {
    // Checked on every pass, because after an error the reply may never come and the loop would
    // not end. The sleep is taken only when the pump returns 0, so it does not hold up waiting
    // work.
    if (reportConsole(seen)) throw failure("analysis of '" + o.source + "' failed");
    if (maxhost_main_pump() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The loop ends as soon as the reply is there, without another look at the console; this catches
  // errors that came along with it.
  if (reportConsole(seen)) throw failure("analysis of '" + o.source + "' failed");

  // With a record, blocks of one sample: a frame starts at most once in each, at its start,
  // and the record buffer shows whether one did. The output does not depend on block sizes.
  const long block = record ? 1 : kBlockSize;
  t_object* chain = maxhost_dsp_start(x, sound.sampleRate, block, nullptr, 0);
  if (reportConsole(seen) || !chain) throw failure("cannot start signal processing");
  const int channels = static_cast<int>(maxhost_dsp_numouts(chain));
  if (channels < 1) throw failure(o.className + " has no audio output to render");

  WavWriter writer(output, channels, sound.sampleRate, length);
  std::string rows = columns ? recordHeader(columns) + "\n" : "";
  std::string line;
  const long blocksPerCall = record ? 1 : 16;
  // Samples per channel from one perform call: 512 * 16 = 8192 without a record, 1 with one.
  const std::int64_t span = block * blocksPerCall;
  std::vector<std::vector<double>> outs(static_cast<std::size_t>(channels),
                                        std::vector<double>(static_cast<std::size_t>(span)));
  // These point into the vectors of outs, which must not be resized while the loop runs.
  std::vector<double*> outPointers;
  for (auto& v : outs)
    outPointers.push_back(v.data());
  std::vector<double> interleaved(static_cast<std::size_t>(span * channels));
  const std::vector<float> unset(static_cast<std::size_t>(recordSize),
                                 std::numeric_limits<float>::quiet_NaN());
  std::vector<float> values(static_cast<std::size_t>(recordSize));

  for (std::int64_t done = 0; done < length;) {
    if (interrupted()) throw failure("interrupted");
    // The buffer is filled with NaN before each one-sample block. If values[0] is still NaN
    // afterwards, no frame started in it and no row is added; otherwise done is that frame's
    // output time.
    if (record) maxhost_buffer_write(record, unset.data(), recordSize);
    maxhost_dsp_perform(chain, blocksPerCall, nullptr, outPointers.data());
    if (record) {
      maxhost_buffer_read(record, values.data(), recordSize);
      if (!std::isnan(values[0])) {
        makeRecordRow(line, done, recordColumns, [&](std::int64_t i) {
          return static_cast<double>(values[static_cast<std::size_t>(i)]);
        });
        rows += line + "\n";
      }
    }
    // The last call still computes a whole span, of which only the rest is kept: a length of 10000
    // takes 8192 frames, then 1808.
    const std::int64_t frames = std::min<std::int64_t>(span, length - done);
    for (std::int64_t i = 0; i < frames; ++i)
      for (int c = 0; c < channels; ++c) {
        const double v = outs[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)];
        // Throwing here comes before either commit, so existing files stay as they were.
        if (!std::isfinite(v))
          throw failure("the object produced a non-finite sample at " + std::to_string(done + i) +
                        "; nothing written");
        // From one array per channel to interleaved frames: in stereo, channel 1 of frame 3 goes
        // to index 7.
        interleaved[static_cast<std::size_t>(i * channels + c)] = v;
      }
    writer.write(interleaved.data(), frames);
    done += frames;
  }
  // Errors from playing are looked for once, after the loop but before anything is put in place.
  if (reportConsole(seen)) throw failure("the object reported an error while playing");
  maxhost_dsp_stop(chain);
  object_free(x);
  writer.checkComplete();
  if (recordFile) recordFile->write(rows.data(), rows.size());
  // Every file complete before any is put in place: a failure leaves all the old ones.
  output.finish();
  if (recordFile) recordFile->finish();
  output.commit();
  if (recordFile) recordFile->commit();
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "-h" || args[0] == "--help") {
      std::cout << kUsage;
      return args.empty() ? ToolError::kUsageStatus : 0;
    }
    // Searched for before parse runs, so help is shown even if the rest of the line is incomplete,
    // and also where the word would have been an option's value.
    for (const std::string& a : args)
      if (a == "-h" || a == "--help") {
        std::cout << kUsage;
        return 0;
      }
    catchInterruptions();
    return run(parse(args));
  } catch (const ToolError& e) {
    std::cerr << "vesk-maxhost: " << e.what() << '\n';
    return e.exitStatus();
  } catch (const std::exception& e) {
    // Exceptions without a status of their own, such as the one readWavFile throws for a file it
    // cannot read, end with the general failure status.
    std::cerr << "vesk-maxhost: " << e.what() << '\n';
    return ToolError::kFailureStatus;
  }
}
