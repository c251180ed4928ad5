#pragma once

// Command-line pieces shared by every object the renderer runs: number parsing, a cursor
// over the arguments, and the options that are not attributes of the object.

#include "client/VeskTensor.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vesk::client {

// A whole word as an integer ("20", "+20", "-1"; "2e1" too, being integral). Nothing for
// anything else, fractions and out-of-range values included.
std::optional<Index> parseInteger(std::string_view word);

// A whole word as a finite real number; nothing for text, "nan" or "inf".
std::optional<double> parseReal(std::string_view word);

// Reads arguments front to back.
class ArgumentCursor {
public:
  explicit ArgumentCursor(std::span<const std::string> args) : mArgs(args) {}

  bool done() const { return mNext >= mArgs.size(); }
  const std::string& peek() const { return mArgs[mNext]; }
  const std::string& next() { return mArgs[mNext++]; }

  // The value of option `option`; a usage error when none follows.
  const std::string& value(std::string_view option);

private:
  std::span<const std::string> mArgs;
  std::size_t mNext = 0;
};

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

} // namespace vesk::client
