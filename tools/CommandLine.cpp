#include "tools/CommandLine.hpp"

#include "tools/Plot.hpp"
#include "tools/SoundFile.hpp"
#include "tools/ToolError.hpp"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <limits>
#include <sys/stat.h>

namespace vesk::client {

namespace {

// from_chars takes no leading '+', which people do type.
std::string_view withoutPlus(std::string_view word) {
  if (word.size() > 1 && word.front() == '+' && word[1] != '-' && word[1] != '+')
    word.remove_prefix(1);
  return word;
}

} // namespace

std::optional<Index> parseInteger(std::string_view word) {
  word = withoutPlus(word);
  if (word.empty()) return std::nullopt;
  Index value = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error == std::errc() && end == word.data() + word.size()) return value;
  const std::optional<double> real = parseReal(word);
  // Integral reals such as 2e1; 2^63 itself is already out of range.
  if (real && std::trunc(*real) == *real && std::fabs(*real) < 9.2233720368547758e18)
    return static_cast<Index>(*real);
  return std::nullopt;
}

std::optional<double> parseReal(std::string_view word) {
  word = withoutPlus(word);
  if (word.empty()) return std::nullopt;
  double value = 0.0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

const std::string& ArgumentCursor::value(std::string_view option) {
  if (done()) throw usageError(std::string(option) + " needs a value");
  return next();
}

bool parseRenderOption(const std::string& option, ArgumentCursor& cursor, RenderOptions& options) {
  if (option == "-h" || option == "--help") {
    options.help = true;
  } else if (option == "-o" || option == "--output") {
    options.output = cursor.value(option);
    if (options.output.empty()) throw usageError(option + " needs a file name");
  } else if (option == "--analysis") {
    options.analysis = cursor.value(option);
    if (options.analysis.empty()) throw usageError("--analysis needs a file name");
  } else if (option == "--plot") {
    options.plot = cursor.value(option);
    if (options.plot.empty()) throw usageError("--plot needs a file name");
  } else if (option == "--record") {
    options.record = cursor.value(option);
    if (options.record.empty()) throw usageError("--record needs a file name");
  } else if (option == "--seconds") {
    const std::string& word = cursor.value(option);
    const std::optional<double> seconds = parseReal(word);
    if (!seconds) throw usageError("--seconds takes a number of seconds, not '" + word + "'");
    if (*seconds <= 0.0) throw usageError("--seconds must be above 0, not " + word);
    options.seconds = seconds;
  } else if (option == "--blocksize") {
    const std::string& word = cursor.value(option);
    const std::optional<Index> size = parseInteger(word);
    if (!size) throw usageError("--blocksize takes a whole number of samples, not '" + word + "'");
    if (*size < 1 || *size > RenderOptions::kMaxBlockSize)
      throw usageError("--blocksize must be 1 to " + std::to_string(RenderOptions::kMaxBlockSize) +
                       ", not " + word);
    options.blockSize = *size;
  } else if (option == "--seed") {
    const std::string& word = cursor.value(option);
    const std::optional<Index> seed = parseInteger(word);
    if (!seed || *seed < 0 || *seed > std::numeric_limits<std::uint32_t>::max())
      throw usageError("--seed takes a whole number from 0 to 4294967295, not '" + word + "'");
    options.seed = static_cast<std::uint32_t>(*seed);
  } else if (option == "--gain") {
    const std::string& word = cursor.value(option);
    const std::optional<double> gain = parseReal(word);
    if (!gain || std::fabs(*gain) > 120.0)
      throw usageError("--gain takes a number of dB from -120 to 120, not '" + word + "'");
    options.gainDecibels = *gain;
  } else if (option == "--float") {
    options.floatSamples = true;
  } else if (option == "--quiet" || option == "-q") {
    options.quiet = true;
  } else if (option == "--progress") {
    options.progress = true;
  } else {
    return false;
  }
  return true;
}

namespace {

// Whether two paths name one file, however spelt: by device and inode when both exist (links
// and other names included), else by their absolute paths with links resolved.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0)
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  std::error_code errorA, errorB;
  const auto resolvedA = std::filesystem::weakly_canonical(a, errorA);
  const auto resolvedB = std::filesystem::weakly_canonical(b, errorB);
  if (errorA || errorB) return a == b;
  return resolvedA == resolvedB;
}

} // namespace

void checkRenderOptions(const RenderOptions& options, std::string_view objectName) {
  const std::string object(objectName);
  if (options.source.empty())
    throw usageError("no SOURCE sound file given (see vesk-render " + object + " --help)");
  if (options.output.empty())
    throw usageError("no output file given: add -o OUTPUT (see vesk-render " + object + " --help)");
  // An extension we cannot write, or --float for a format without float samples, is a usage
  // error.
  outputFormatFor(options.output, options.floatSamples);
  // No output may replace the source or another output: refused however the paths are spelt.
  const struct {
    const std::string& path;
    const char* name;
  } files[] = {{options.source, "SOURCE"},
               {options.output, "-o"},
               {options.record, "--record"},
               {options.analysis, "--analysis"},
               {options.plot, "--plot"}};
  for (std::size_t table = 1; table < std::size(files); ++table)
    for (std::size_t other = 0; other < table; ++other)
      if (!files[table].path.empty() && !files[other].path.empty() &&
          sameFile(files[table].path, files[other].path))
        throw usageError(std::string(files[table].name) + " and " + files[other].name +
                         " name the same file");
  if (!options.plot.empty()) checkPlotPath(options.plot);
  for (std::size_t output = 1; output < std::size(files); ++output)
    if (!files[output].path.empty()) checkReplaceable(files[output].path);
}

std::string renderOptionsHelp() {
  return "Options:\n"
         "  -o, --output FILE   the sound file to write, at the source's sample rate; its\n"
         "                      extension picks the format:\n"
         "                      " +
         supportedOutputFormatsText() +
         "\n"
         "  --seconds S         length to render (default: the source's length)\n"
         "  --blocksize B       samples per processing block, 1 to 1048576 (default 512)\n"
         "  --gain DB           scale the output by DB decibels (-120 to 120, default 0);\n"
         "                      samples beyond full scale are clipped, with a warning that\n"
         "                      says how many and the gain that would avoid it\n"
         "  --float             write 32-bit float samples (.wav and .aif/.aiff only), which\n"
         "                      keep samples beyond full scale\n"
         "  --seed N            seed the object's random choices (0 to 4294967295): the same\n"
         "                      arguments and seed give the same output, byte for byte;\n"
         "                      without it every run of a random walk differs\n"
         "  --record FILE.csv   write, for every synthesised frame, its output time in samples\n"
         "                      and what the object's output buffer receives\n"
         "  --analysis FILE.csv\n"
         "                      write one row per source frame with what the analysis decided\n"
         "                      about it: its index, the time of its centre in seconds and the\n"
         "                      object's own columns (listed below)\n"
         "  --plot FILE.png|FILE.svg\n"
         "                      draw the source's self-similarity matrix (dark: alike frames),\n"
         "                      the pairs the threshold admits in orange, the object's walk\n"
         "                      or loops on it, and the source frame played against output\n"
         "                      time under it\n"
         "  --progress          show progress even when stderr is not a terminal\n"
         "  -q, --quiet         show no progress (warnings and errors still show)\n"
         "  -h, --help          show this help\n"
         "\nLimits: a render writes at most 2^32 samples per channel. A .wav over 4 GB is\n"
         "written as RF64 (readers that know only WAV may not open it); an .aif cannot\n"
         "exceed 4 GB and is refused before the analysis, as is a .wav or .aif larger than\n"
         "the free space on its disk.\n"
         "\nExisting files: an output (or the file of --record, --analysis or --plot) that\n"
         "exists is replaced only once the render has succeeded, and keeps its permissions\n"
         "and its other hard links; a symbolic link is written through to the file it\n"
         "names. No output may name SOURCE or another output, and a file you may not write\n"
         "is refused before the analysis.\n";
}

} // namespace vesk::client
