/*
 * Turns the words of a vesk-render command line into checked settings, and the clients' messages
 * into the spelling of that command line. An ArgumentCursor hands out the words one at a time,
 * splitting "--name=value" in two; parseRenderOption takes the options common to all objects from
 * it and reads their values with the number and time parsers. Those parsers return nothing for a
 * word they cannot read, and the option code turns that into a usage error naming the word.
 * checkRenderOptions then judges the options together, once they have all been read.
 */
#include "tools/CommandLine.hpp"

#include "tools/PendingFile.hpp"
#include "tools/Plot.hpp"
#include "tools/SoundFile.hpp"
#include "tools/ToolError.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <unistd.h>

namespace vesk::tools {

// The tools drive the clients, in their terms.
using namespace client;

namespace {

// from_chars takes no leading '+', which people do type.
std::string_view withoutPlus(std::string_view word) {
  // "+5" becomes "5", while "+", "+-5" and "++5" keep their sign and are refused by the parsers.
  if (word.size() > 1 && word.front() == '+' && word[1] != '-' && word[1] != '+')
    word.remove_prefix(1);
  return word;
}

} // namespace

// Reads a whole number, first exactly and then by way of parseReal, so that "20", "+20", "2e1" and
// "20.0" all give 20, while "2.5" gives nothing.
std::optional<Index> parseInteger(std::string_view word) {
  word = withoutPlus(word);
  if (word.empty()) return std::nullopt;
  Index value = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  // The whole word must have been read: from_chars stops after the 2 of "2e1" without an error. An
  // integer too large for Index also falls through, and the range check below refuses it.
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
  // strtod, for libc++ has no from_chars of a double before its version 20; what from_chars
  // would refuse and strtod takes (leading blanks, a second sign, hexadecimal) is refused first.
  const unsigned char first = static_cast<unsigned char>(word.front());
  // Words such as "inf" and "nan" fail here by their first letter; "-inf" passes and is stopped by
  // the isfinite check.
  if (!(first == '-' || first == '.' || std::isdigit(first)) ||
      word.find_first_of("xX") != std::string_view::npos)
    return std::nullopt;
  // strtod reads up to a terminating null, which a view into a longer word need not have, hence
  // the copy.
  const std::string text(word);
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (errno == ERANGE || end != text.c_str() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// Adds up numbers with units, so "1m30s" is 60 + 30 = 90 seconds. A number without a unit is
// refused; callers that accept one try parseReal or parseInteger first.
std::optional<double> parseTime(std::string_view word) {
  // Units from the largest down, each at most once: "1h2m3s", "1m30s", "2s250ms".
  static constexpr std::pair<std::string_view, double> kUnits[] = {
      {"h", 3600.0}, {"ms", 0.001}, {"m", 60.0}, {"s", 1.0}};
  double seconds = 0.0;
  // Infinity lets the first unit be any of them.
  double lastScale = std::numeric_limits<double>::infinity();
  if (word.empty()) return std::nullopt;
  while (!word.empty()) {
    const std::size_t digits = word.find_first_not_of("0123456789.");
    // Either no number stands before the unit, which refuses signs too, or no unit follows the
    // number.
    if (digits == 0 || digits == std::string_view::npos) return std::nullopt;
    const std::optional<double> number = parseReal(word.substr(0, digits));
    if (!number) return std::nullopt;
    word.remove_prefix(digits);
    // The first entry that matches wins, so "ms" has to stand before "m" in the table: otherwise
    // "250ms" would be read as 250 minutes with an "s" left over, and refused.
    const auto unit = std::find_if(std::begin(kUnits), std::end(kUnits), [&](const auto& u) {
      return word.substr(0, u.first.size()) == u.first;
    });
    // Strictly smaller than the unit before it, which refuses "1s2s" as well as "30s1m".
    if (unit == std::end(kUnits) || !(unit->second < lastScale)) return std::nullopt;
    lastScale = unit->second;
    seconds += *number * unit->second;
    word.remove_prefix(unit->first.size());
  }
  if (!std::isfinite(seconds)) return std::nullopt;
  return seconds;
}

// Converts to a whole number of frames, the nearest one. 2 seconds at 48000 Hz with a hop of 512
// are 187.5 hops and give 188; a share of 0.25 in a source of 1000 frames gives 250. The hop must
// not be 0, since it divides.
Index FrameAmount::inFrames(const FrameScale& scale) const {
  double frames = value;
  if (unit == Unit::kSeconds) frames = value * scale.sampleRate / static_cast<double>(scale.hop);
  if (unit == Unit::kShare) frames = value * static_cast<double>(scale.sourceFrames);
  // Far beyond any source; the option's own maximum, if any, then applies.
  return static_cast<Index>(std::min(std::round(frames), 1e15));
}

// The order of the attempts decides the meaning: "10" is 10 frames, "10s" is a time, and "10%" is
// the share 0.1 where shares are allowed. "2.5" is neither a whole number nor a time with a unit,
// so it gives nothing.
std::optional<FrameAmount> parseFrameAmount(std::string_view word, bool shareAllowed) {
  if (const std::optional<Index> frames = parseInteger(word))
    return FrameAmount{FrameAmount::Unit::kFrames, static_cast<double>(*frames)};
  if (const std::optional<double> seconds = parseTime(word))
    return FrameAmount{FrameAmount::Unit::kSeconds, *seconds};
  if (shareAllowed && word.size() > 1 && word.back() == '%') {
    const std::optional<double> percent = parseReal(word.substr(0, word.size() - 1));
    if (percent && *percent >= 0.0) return FrameAmount{FrameAmount::Unit::kShare, *percent / 100.0};
  }
  return std::nullopt;
}

// For "--seconds=10" the first call returns "--seconds" and the second "10". The caller must know
// that a word is left. The reference may point into the cursor itself, so a later call can
// overwrite what it refers to; copy the word to keep it longer.
const std::string& ArgumentCursor::next() {
  if (mAttached) {
    // The value moves to mTaken first because resetting mAttached would destroy the string being
    // returned.
    mTaken = std::move(*mAttached);
    mAttached.reset();
    return mTaken;
  }
  const std::string& word = mArgs[mNext++];
  const std::size_t equals = word.find('=');
  // Only a word that starts with "--" and has at least one character before the '=' is split;
  // "a=b.wav" and "--=x" come back whole.
  if (word.rfind("--", 0) != 0 || equals == std::string::npos || equals < 3) return word;
  mWord = word.substr(0, equals);
  mAttached = word.substr(equals + 1);
  return mWord;
}

// Whatever word comes next is the value, even one that starts with a dash, as in "--gain -6".
const std::string& ArgumentCursor::value(std::string_view option) {
  if (done()) throw usageError(std::string(option) + " needs a value");
  return next();
}

// Has to be called after an option has been dealt with and before the next word is taken: a value
// still attached then, as in "--float=1", belongs to an option that did not ask for it.
void ArgumentCursor::checkAttachedValueTaken(std::string_view option) const {
  if (mAttached)
    throw usageError(std::string(option) + " takes no value, not '" + *mAttached + "'");
}

namespace {

bool isWordCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

std::string lowerCase(std::string word) {
  for (char& c : word)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return word;
}

// A name of the objects' tables, spelt in camel case: "minDur", "nClusters", "maxFFTSize"
// (units such as "dB" and "dBFS" are shorter).
bool isCamelCase(const std::string& word) {
  // The length is tested first, so word[0] exists. All letters must be plain: a digit or an
  // underscore anywhere rules the word out.
  return word.size() >= 5 && std::islower(static_cast<unsigned char>(word[0])) &&
         std::any_of(word.begin(), word.end(),
                     [](char c) { return std::isupper(static_cast<unsigned char>(c)); }) &&
         std::all_of(word.begin(), word.end(),
                     [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

// Reads the constraints' phrases at a position, in one pass: each piece is found by searching
// for the character that ends it, so that any length of text takes time in proportion to it.
class PhraseReader {
public:
  PhraseReader(std::string_view text, std::size_t at) : mText(text), mAt(at) {}

  std::size_t at() const { return mAt; }

  bool literal(std::string_view expected) {
    // The position never passes the end of the text, which is what keeps substr from throwing. It
    // moves only on a match, so after a failure another literal can be tried at the same place.
    if (mText.substr(mAt).substr(0, expected.size()) != expected) return false;
    mAt += expected.size();
    return true;
  }

  // One or more characters up to `end`, which is read but not kept.
  std::optional<std::string_view> upTo(char end) {
    const std::size_t stop = mText.find(end, mAt);
    // An empty piece counts as a failure, and the position stays where it was.
    if (stop == std::string_view::npos || stop == mAt) return std::nullopt;
    const std::string_view piece = mText.substr(mAt, stop - mAt);
    mAt = stop + 1;
    return piece;
  }

  // One or more characters while `take` holds.
  template <typename Take>
  std::optional<std::string_view> run(Take take) {
    std::size_t stop = mAt;
    while (stop < mText.size() && take(mText[stop]))
      ++stop;
    if (stop == mAt) return std::nullopt;
    const std::string_view piece = mText.substr(mAt, stop - mAt);
    mAt = stop;
    return piece;
  }

private:
  std::string_view mText;
  std::size_t mAt;
};

// The phrase "NAME value, V, ..." or "NAME value (V) ..." that starts at `at` (NAME
// included), in option words, or nothing when none starts there. Sets `end` past it.
std::optional<std::string> constraintPhrase(std::string_view text, std::size_t at,
                                            std::size_t& end) {
  // For example, "minDur value, 0, below absolute minimum 1" becomes "--minDur 0 is below its
  // minimum; using 1". The name keeps its capitals here; the second pass of inOptionWords lowers
  // them.
  PhraseReader read(text, at);
  const auto name = read.run(isWordCharacter);
  if (!name || !read.literal(" value")) return std::nullopt;
  std::optional<std::string_view> value;
  bool inCommas = false;
  if (read.literal(", ")) {
    value = read.upTo(',');
    inCommas = true;
  } else if (read.literal(" (")) {
    value = read.upTo(')');
  }
  if (!value) return std::nullopt;
  const std::string option = "--" + std::string(*name) + " " + std::string(*value);
  const std::size_t afterValue = read.at();
  auto bound = [&](std::string_view phrase,
                   std::string_view meaning) -> std::optional<std::string> {
    // Each attempt starts again just after the value, for a failed one may already have read part
    // of the text. `end` is set only once the limit has been read too.
    read = PhraseReader(text, afterValue);
    if (!read.literal(phrase)) return std::nullopt;
    const auto limit =
        inCommas ? read.run([](char c) { return !std::isspace(static_cast<unsigned char>(c)); })
                 : read.upTo(')');
    if (!limit) return std::nullopt;
    end = read.at();
    return option + " " + std::string(meaning) + "; using " + std::string(*limit);
  };
  if (inCommas) {
    if (auto out = bound(" below absolute minimum ", "is below its minimum")) return out;
  } else {
    if (auto out = bound(" above absolute maximum (", "is above its maximum")) return out;
    if (auto out = bound(" adjusted to power of two (", "is not a power of two")) return out;
  }
  // A limit set by another parameter: " above parameter nClusters (4)" after the value becomes "is
  // above --nClusters; using 4".
  for (const char* side : {"above", "below"}) {
    read = PhraseReader(text, afterValue);
    if (!read.literal(" ") || !read.literal(side) || !read.literal(" parameter ")) continue;
    const auto other = read.run(isWordCharacter);
    if (!other || !read.literal(" (")) continue;
    const auto limit = read.upTo(')');
    if (!limit) continue;
    end = read.at();
    return option + " is " + side + " --" + std::string(*other) + "; using " + std::string(*limit);
  }
  // What follows the value is none of the known phrases, so only the name and value are reworded
  // and the caller copies the rest unchanged.
  end = afterValue;
  return option;
}

} // namespace

// Works in two passes: the first rewrites the constraint phrases and puts "--" before their names,
// the second lowers those names and marks the camel-case names that stand elsewhere.
std::string inOptionWords(const std::string& text) {
  // The constraints' own phrases first, which name a parameter of any spelling.
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = at;
    // A phrase may begin only at the first character of a word; otherwise the tail of a longer
    // word could be taken for a parameter's name.
    const bool wordStart = isWordCharacter(text[at]) && (at == 0 || !isWordCharacter(text[at - 1]));
    if (const auto phrase = wordStart ? constraintPhrase(text, at, end) : std::nullopt) {
      out += *phrase;
      at = end;
    } else {
      out += text[at++];
    }
  }
  // Then every camel-case name, and the names just marked, in lower case.
  std::string result;
  bool inQuotes = false;
  for (std::size_t i = 0; i < out.size();) {
    if (!isWordCharacter(out[i])) {
      // Flips at each single quote. Within quotes a camel-case word is left alone, as it may be
      // part of a file's name.
      inQuotes = inQuotes != (out[i] == '\'');
      result += out[i++];
      continue;
    }
    std::size_t end = i;
    while (end < out.size() && isWordCharacter(out[end]))
      ++end;
    const std::string word = out.substr(i, end - i);
    // Looks at the text already written: a name that has its "--" is only lowered, so it does not
    // get a second one.
    const bool marked = result.size() >= 2 && result.compare(result.size() - 2, 2, "--") == 0;
    // A name stands alone: not in a quoted or unquoted path, nor part of a longer word.
    const bool alone = (i == 0 || std::strchr(" (", out[i - 1])) &&
                       (end == out.size() || std::strchr(" ,;:)", out[end])) && !inQuotes;
    if (marked)
      result += lowerCase(word);
    else if (alone && isCamelCase(word))
      result += "--" + lowerCase(word);
    else
      result += word;
    i = end;
  }
  return result;
}

// Finds the known word with the fewest single-character insertions, deletions and replacements
// from `word`. Only `word` is lowered before comparing, so the known words have to be in lower
// case to match fully.
std::optional<std::string> nearestWord(const std::string& word,
                                       const std::vector<std::string>& known) {
  auto distance = [](const std::string& a, const std::string& b) {
    // One row of the edit-distance table is enough: before step i, row[j] is the distance from the
    // first i - 1 characters of `a` to the first j of `b`.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
      row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
      std::size_t diagonal = row[0];
      row[0] = i;
      for (std::size_t j = 1; j <= b.size(); ++j) {
        // The old row[j] is saved before it is overwritten, because the next column needs it as
        // its diagonal.
        const std::size_t above = row[j];
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
        diagonal = above;
      }
    }
    return row[b.size()];
  };
  std::optional<std::string> best;
  std::size_t bestDistance = 0;
  const std::string lower = lowerCase(word);
  for (const std::string& k : known) {
    const std::size_t d = distance(lower, k);
    // Strictly less, so of equally near words the first in the list is kept.
    if (!best || d < bestDistance) {
      best = k;
      bestDistance = d;
    }
  }
  // A slip: a third of the word at most, so that nothing far-fetched is offered.
  if (best && bestDistance <= std::max<std::size_t>(1, word.size() / 3)) return best;
  // "--secnds" has 8 characters and allows 2 changes, so "--seconds" at distance 1 is offered. An
  // empty list also ends here.
  return std::nullopt;
}

// Holds the long spellings only. Nothing ties this list to parseRenderOption, so a new option has
// to be added to both, and to the help text.
std::vector<std::string> renderOptionNames() {
  return {"--help", "--output", "--analysis", "--plot",  "--record",   "--seconds", "--blocksize",
          "--seed", "--gain",   "--float",    "--quiet", "--progress", "--verbose"};
}

// Writes about `digits` significant digits but at least `decimals` places, then drops trailing
// zeros. With 6 digits and 1 decimal, 1234.5678 has its first digit in the thousands, gets 6 - 1 -
// 3 = 2 places and reads "1234.57"; 1.5 gets 5 places and is cut back to "1.5".
std::string readableNumber(double value, int digits, int decimals) {
  if (!std::isfinite(value)) return value > 0 ? "inf" : value < 0 ? "-inf" : "nan";
  int places = decimals;
  if (value != 0.0)
    places =
        std::max(places, digits - 1 - static_cast<int>(std::floor(std::log10(std::fabs(value)))));
  // With at most 15 places, a value as small as 1e-20 reads "0".
  places = std::min(places, 15);
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", places, value);
  std::string out = text;
  // Zeros are dropped only behind a decimal point; those of "100" count.
  if (out.find('.') != std::string::npos) {
    while (out.back() == '0')
      out.pop_back();
    if (out.back() == '.') out.pop_back();
  }
  // A small negative value can round to "-0.000", which the trimming has just made "-0".
  if (out == "-0") out = "0";
  return out;
}

// Returns false for an option it does not know, without taking anything from the cursor, so the
// caller can still try the word as something else. A bad value throws instead. A repeated option
// overwrites its earlier value.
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
    std::optional<double> seconds = parseReal(word);
    // A bare number has already been taken as seconds; only a word that is no number is tried with
    // units.
    if (!seconds) seconds = parseTime(word);
    if (!seconds)
      throw usageError("--seconds takes a length of time (10, 2.5s, 250ms, 1m30s, 1h), not '" +
                       word + "'");
    // parseReal lets negative numbers through, so "-5" gets this message rather than the one about
    // the form of a time.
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
    // The range is checked while the number is still an Index: the cast below would quietly wrap
    // 4294967296 to 0.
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
  } else if (option == "--verbose" || option == "-v") {
    options.verbose = true;
  } else {
    return false;
  }
  return true;
}

// Checks what no single option can decide, so it must run after the whole command line has been
// read. The missing files come first, as the later checks work on the paths.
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
  checkOutputFiles({{options.source, "SOURCE"},
                    {options.output, "-o"},
                    {options.record, "--record"},
                    {options.analysis, "--analysis"},
                    {options.plot, "--plot"}});
  // An empty path means that no plot was asked for.
  if (!options.plot.empty()) checkPlotPath(options.plot);
  // Only a terminal is refused, where the bytes of a sound file would be printed as text; a pipe
  // or a redirected file passes.
  if (isStandardStream(options.output) && ::isatty(::fileno(stdout)))
    throw usageError("-o -: standard output is a terminal; send it to a file or a player "
                     "(vesk-render ... -o - | aplay)");
}

// Apart from the list of formats, the text is fixed: the ranges, the defaults and the limit of
// 2^32 samples are written out here, so a change to kMaxBlockSize, kMaxRenderSamples or a check in
// parseRenderOption needs the same change in these lines.
std::string renderOptionsHelp() {
  return "Options:\n"
         "  -o, --output FILE   the sound file to write, at the source's sample rate; its\n"
         "                      extension picks the format:\n"
         "                      " +
         supportedOutputFormatsText() +
         "\n"
         "  --seconds S         length to render, in seconds or as 250ms, 1m30s, 1h (default:\n"
         "                      the source's length)\n"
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
         "  -v, --verbose       also show the value in frames of each option given as a time\n"
         "                      or a share\n"
         "  -q, --quiet         show no progress (warnings and errors still show)\n"
         "  -h, --help          show this help\n"
         "An option's value may also follow it after '=', as in --seconds=10.\n"
         "'-' as SOURCE reads standard input (any format); as -o it writes WAV to standard\n"
         "output, once the render has succeeded, and as --record or --analysis the CSV; at\n"
         "most one output goes there, and --plot needs a file.\n"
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

} // namespace vesk::tools
