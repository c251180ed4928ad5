#pragma once

// Command-line pieces shared by every object the renderer runs: number parsing, a cursor
// over the arguments, and the options that are not attributes of the object.

#include "core/VeskTensor.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::tools {

// A whole word as an integer ("20", "+20", "-1"; "2e1" too, being integral). Nothing for
// anything else, fractions and out-of-range values included.
std::optional<Index> parseInteger(std::string_view word);

// A whole word as a finite real number; nothing for text, "nan" or "inf".
std::optional<double> parseReal(std::string_view word);

// A length of time written with its units, in seconds: "3s", "250ms", "1m30s", "1h2m";
// nothing for a bare number or anything else.
std::optional<double> parseTime(std::string_view word);

// How frames, times and shares of the source become frames: the analysis's hop at the
// source's sample rate, and the number of frames the source analyses into.
struct FrameScale {
  Index hop = 1;
  double sampleRate = 0.0;
  Index sourceFrames = 0;
};

// The value of an option counted in analysis frames, as written: a whole number of frames,
// a time ("3s", "250ms") or, where the option allows it, a share of the source ("50%").
struct FrameAmount {
  enum class Unit { kFrames, kSeconds, kShare };
  Unit unit = Unit::kFrames;
  double value = 0.0; // frames, seconds, or the share from 0 to 1

  // The nearest whole number of frames.
  Index inFrames(const FrameScale& scale) const;
};

// Nothing when `word` is none of the forms; a share only when `shareAllowed`.
std::optional<FrameAmount> parseFrameAmount(std::string_view word, bool shareAllowed);

// Reads arguments front to back. An option written --name=value is read as --name, with
// its value next.
class ArgumentCursor {
public:
  explicit ArgumentCursor(std::span<const std::string> args) : mArgs(args) {}

  bool done() const { return !mAttached && mNext >= mArgs.size(); }
  const std::string& peek() const { return mAttached ? *mAttached : mArgs[mNext]; }
  const std::string& next();

  // The value of option `option`; a usage error when none follows.
  const std::string& value(std::string_view option);

  // A usage error when the option just read had a value attached that it did not take.
  void checkAttachedValueTaken(std::string_view option) const;

private:
  std::span<const std::string> mArgs;
  std::size_t mNext = 0;
  std::string mWord;                    // the option part of --name=value
  std::optional<std::string> mAttached; // its value, until read
  std::string mTaken;                   // the value once read
};

// Words of the objects as the command line spells them: "minDur value, 0, below absolute
// minimum 1" becomes "--mindur 0 is below its minimum 1", "nClusters 1" "--nclusters 1".
std::string inOptionWords(const std::string& text);

// The known word nearest to `word` by edit distance, when it is near enough to be a slip.
std::optional<std::string> nearestWord(const std::string& word,
                                       const std::vector<std::string>& known);

// The renderer's own options, long and short.
std::vector<std::string> renderOptionNames();

// A number for people: `digits` significant digits, at most `decimals` decimals (0.00023,
// 83.5, 26.3), without exponent.
std::string readableNumber(double value, int digits = 2, int decimals = 1);

// What the renderer is asked to do, apart from the object's attributes.
struct RenderOptions {
  static constexpr Index kDefaultBlockSize = 512;
  static constexpr Index kMaxBlockSize = Index{1} << 20;

  std::string source;
  std::string output;
  std::string record;
  std::string analysis;
  std::string plot;
  std::optional<double> seconds; // the source's length when not given
  Index blockSize = kDefaultBlockSize;
  std::optional<std::uint32_t> seed;
  double gainDecibels = 0.0;
  bool floatSamples = false; // 32-bit float output, which keeps samples beyond full scale
  bool quiet = false;
  bool verbose = false;  // also the values used, in frames
  bool progress = false; // progress even when stderr is not a terminal
  bool help = false;
};

// Takes `option` (already read from the cursor) and its values if it is one of the
// renderer's own options; false when it is not.
bool parseRenderOption(const std::string& option, ArgumentCursor& cursor, RenderOptions& options);

// Usage errors for what the command line must hold before anything is read.
void checkRenderOptions(const RenderOptions& options, std::string_view objectName);

// The lines of --help that describe the renderer's own options.
std::string renderOptionsHelp();

} // namespace vesk::tools
