#pragma once

// Runs one object's client headless, as its host object would run it: the parameter set is
// built the way the host builds it at creation (creation argument first and constrained,
// then the attributes, stored as given, then constraint-keeping on), the SOURCE file becomes
// the `source` buffer, "analyze" runs, and the signal is played block by block into a file.
// Nothing here is specific to one object: every client that offers what RenderableClient
// asks for is rendered by the same code.

#include "client/MemoryBufferAdaptor.hpp"
#include "client/ParameterSet.hpp"
#include "client/VeskClient.hpp"
#include "client/VeskContext.hpp"
#include "tools/CommandLine.hpp"
#include "tools/Interruption.hpp"
#include "tools/Progress.hpp"
#include "tools/RecordWriter.hpp"
#include "tools/RenderObject.hpp"
#include "tools/SoundFile.hpp"
#include "tools/ToolError.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vesk::client {

// What the renderer needs of a client beyond what every binding uses.
template <typename Client>
concept RenderableClient = requires(Client& client, std::uint32_t seed, FrameRecordListener* l) {
  client.seedEngines(seed);
  client.setFrameRecordListener(l);
};

namespace impl {

// The attribute name of a parameter: its name lower-cased, as the host names attributes.
inline std::string attributeName(const char* name) {
  std::string out(name);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

inline void printWarning(const Result& result) {
  // A warning without text (a hop of 0 made automatic) has nothing to tell.
  if (result.status() == Result::kWarning && !result.message().empty())
    std::cerr << "vesk-render: warning: " << result.message() << '\n';
}

template <typename Results>
void printWarnings(const Results& results) {
  for (const Result& r : results)
    printWarning(r);
}

// Index of the first parameter of kind Kind, or the table size when there is none.
template <typename Kind, typename DescSet>
constexpr std::size_t indexOfKind() {
  std::size_t found = DescSet::size();
  [&]<std::size_t... Is>(std::index_sequence<Is...>) {
    ((found == DescSet::size() &&
              std::is_same_v<typename DescSet::template Descriptor<Is>::kind, Kind>
          ? (void)(found = Is)
          : (void)0),
     ...);
  }
  (typename DescSet::Indices{});
  return found;
}

} // namespace impl

template <typename Client>
class ObjectRenderer {
  static_assert(RenderableClient<Client>,
                "the renderer seeds the client's engines and listens to its frame records");

  using Wrapper = ClientWrapper<Client>;
  using DescSet = typename Wrapper::ParamDescType;
  using ParamSet = typename Wrapper::ParamSetType;
  static constexpr std::size_t kSourceIndex = impl::indexOfKind<InputBufferT, DescSet>();
  static_assert(kSourceIndex < DescSet::size(), "the renderer feeds the file to a source buffer");

  // One attribute or creation argument from the command line, checked and ready to apply.
  struct Setting {
    bool fixed;
    std::function<void(ParamSet&)> apply;
  };

public:
  static int run(const RenderObject& object, std::span<const std::string> args) {
    if (wantsHelp(args)) {
      help(object, std::cout);
      return 0;
    }
    RenderOptions options;
    std::vector<Setting> settings = parse(object, args, options);
    checkRenderOptions(options, object.name);
    render(object, options, settings);
    return 0;
  }

  static void help(const RenderObject& object, std::ostream& out) {
    out << "vesk-render " << object.name << ": renders " << object.hostClass << ", which "
        << object.summary << ".\n\n"
        << "Usage: vesk-render " << object.name
        << " SOURCE -o OUTPUT [options] [--ATTRIBUTE VALUE...]\n\n"
        << "SOURCE is any sound file libsndfile reads; the object plays its first channel.\n"
        << "The output has the source's sample rate and holds what the object plays from its\n"
        << "first block on, the delay of its resynthesis included.\n\n"
        << renderOptionsHelp() << '\n'
        << "Attributes of " << object.hostClass
        << ", taken and constrained as the object takes them (a value\n"
        << "out of range is brought into range with a warning):\n";
    std::vector<std::array<std::string, 5>> rows{
        {"ATTRIBUTE", "VALUES", "LABEL", "DEFAULT", "CONSTRAINTS"}};
    std::vector<std::array<std::string, 3>> buffers;
    Wrapper::descriptors().iterate([&](auto index, const auto& d) {
      constexpr std::size_t I = decltype(index)::value;
      using Kind = typename std::remove_cvref_t<decltype(d)>::kind;
      if constexpr (std::is_same_v<Kind, InputBufferT> || std::is_same_v<Kind, BufferT>) {
        buffers.push_back({impl::attributeName(d.name), d.description,
                           I == kSourceIndex ? "the SOURCE file"
                                             : "not set; --record writes what it would receive"});
      } else {
        std::string constraints = Wrapper::descriptors().template constraintsText<I>();
        if constexpr (std::is_same_v<Kind, EnumT>) {
          std::string names;
          for (std::size_t k = 0; k < d.numOptions; ++k)
            names += (k ? ", " : "") + std::to_string(k) + " " + d.options[k];
          constraints += (constraints.empty() ? "" : "; ") + names;
        }
        if (d.fixed)
          constraints += constraints.empty() ? "creation argument" : "; creation argument";
        rows.push_back({"--" + impl::attributeName(d.name), valuesText<Kind>(), d.description,
                        defaultText(d), constraints});
      }
    });
    printTable(out, rows);
    if (!buffers.empty()) {
      out << "\nBuffers (not options):\n";
      for (const auto& b : buffers)
        out << "  " << b[0] << " (" << b[1] << "): " << b[2] << '\n';
    }
    out << "\nThe record of --record holds: time," << object.recordColumns << '\n';
  }

private:
  static bool wantsHelp(std::span<const std::string> args) {
    for (const std::string& a : args) {
      if (a == "--") return false;
      if (a == "--help" || a == "-h") return true;
    }
    return false;
  }

  static bool looksLikeOption(const std::string& word) {
    return word.size() > 1 && word[0] == '-' && !parseReal(word);
  }

  static std::vector<Setting> parse(const RenderObject& object, std::span<const std::string> args,
                                    RenderOptions& options) {
    std::vector<Setting> settings;
    ArgumentCursor cursor(args);
    bool positionalOnly = false;
    while (!cursor.done()) {
      const std::string& word = cursor.next();
      if (!positionalOnly && word == "--") {
        positionalOnly = true;
      } else if (!positionalOnly && looksLikeOption(word)) {
        if (parseRenderOption(word, cursor, options)) continue;
        std::optional<Setting> setting = parseAttribute(object, word, cursor);
        if (!setting)
          throw usageError("unknown option " + word + " for " + object.name + " (see vesk-render " +
                           object.name + " --help)");
        settings.push_back(std::move(*setting));
      } else if (options.source.empty()) {
        options.source = word;
      } else {
        throw usageError("unexpected argument '" + word + "': SOURCE is already '" +
                         options.source + "'");
      }
    }
    return settings;
  }

  static std::optional<Setting> parseAttribute(const RenderObject& object,
                                               const std::string& option, ArgumentCursor& cursor) {
    if (option.rfind("--", 0) != 0) return std::nullopt;
    const std::string name = option.substr(2);
    std::optional<Setting> setting;
    Wrapper::descriptors().iterate([&](auto index, const auto& d) {
      constexpr std::size_t I = decltype(index)::value;
      if (setting || impl::attributeName(d.name) != name) return;
      using Kind = typename std::remove_cvref_t<decltype(d)>::kind;
      if constexpr (std::is_same_v<Kind, InputBufferT> || std::is_same_v<Kind, BufferT>) {
        if (I == kSourceIndex)
          throw usageError(option + ": the source is the SOURCE argument, not an option");
        throw usageError(option + ": " + object.name +
                         "'s buffers other than its source are kept by the renderer; --record "
                         "writes what this one receives");
      } else if constexpr (DescSet::template isFixed<I>()) {
        // Taken like a creation argument: converted by the host's fetcher, then constrained.
        std::vector<std::string> words{cursor.value(option)};
        fetch(Kind{}, d, option, words.front()); // check it now, before anything runs
        setting = Setting{true, [words](ParamSet& params) {
                            params.setParameterValues(
                                std::index_sequence<I>{},
                                [&](auto kind, auto& first, auto) {
                                  return fetch(kind, params.template descriptor<I>(), "", *first++);
                                },
                                true, words.begin(), words.end());
                          }};
      } else {
        const auto value = attributeValue<Kind>(d, option, cursor);
        setting = Setting{false, [value](ParamSet& params) { params.template set<I>(value); }};
      }
    });
    return setting;
  }

  // One host value converted to the parameter's value type, as the host's fetcher converts
  // creation arguments.
  template <typename Descriptor>
  static auto fetch(LongT, const Descriptor&, const std::string& option, const std::string& word) {
    const std::optional<Index> value = parseInteger(word);
    if (!value) throw usageError(option + " takes a whole number, not '" + word + "'");
    return *value;
  }
  template <typename Descriptor>
  static auto fetch(FloatT, const Descriptor&, const std::string& option, const std::string& word) {
    const std::optional<double> value = parseReal(word);
    if (!value) throw usageError(option + " takes a number, not '" + word + "'");
    return *value;
  }
  template <typename Descriptor>
  static auto fetch(EnumT, const Descriptor& d, const std::string& option,
                    const std::string& word) {
    if (const std::optional<Index> value = parseInteger(word)) return *value;
    for (std::size_t k = 0; k < d.numOptions; ++k)
      if (impl::attributeName(d.options[k]) == impl::attributeName(word.c_str()))
        return static_cast<Index>(k);
    throw usageError(option + " takes an option index or name, not '" + word + "'");
  }

  // The candidate value of an attribute, as the host's setter makes it from its atoms.
  template <typename Kind, typename Descriptor>
  static auto attributeValue(const Descriptor& d, const std::string& option,
                             ArgumentCursor& cursor) {
    if constexpr (std::is_same_v<Kind, FFTParamsT>) {
      // One to three integers (window, hop, FFT size); the missing ones are the defaults.
      FFTParams defaults = d.defaultValue;
      Index sizes[3] = {defaults.winSize(), defaults.rawHopSize(), defaults.rawFFTSize()};
      int count = 0;
      while (count < 3 && !cursor.done() && parseInteger(cursor.peek()))
        sizes[count++] = *parseInteger(cursor.next());
      if (count == 0) {
        if (cursor.done()) throw usageError(option + " needs 1 to 3 whole numbers");
        throw usageError(option + " takes 1 to 3 whole numbers (window, hop, FFT size), not '" +
                         cursor.peek() + "'");
      }
      return FFTParams(sizes[0], sizes[1], sizes[2]);
    } else {
      return fetch(Kind{}, d, option, cursor.value(option));
    }
  }

  template <typename Kind>
  static std::string valuesText() {
    if constexpr (std::is_same_v<Kind, FFTParamsT>)
      return "W [H [N]]";
    else if constexpr (std::is_same_v<Kind, FloatT>)
      return "X";
    else if constexpr (std::is_same_v<Kind, EnumT>)
      return "INDEX|NAME";
    else
      return "N";
  }

  template <typename Descriptor>
  static std::string defaultText(const Descriptor& d) {
    using Kind = typename Descriptor::kind;
    if constexpr (std::is_same_v<Kind, FFTParamsT>) {
      const FFTParams& f = d.defaultValue;
      return makeMessage(f.winSize(), " ", f.rawHopSize(), " ", f.rawFFTSize());
    } else if constexpr (std::is_same_v<Kind, EnumT>) {
      const auto k = static_cast<std::size_t>(d.defaultValue);
      return makeMessage(d.defaultValue,
                         k < d.numOptions ? makeMessage(" (", d.options[k], ")") : std::string());
    } else {
      return makeMessage(d.defaultValue);
    }
  }

  template <std::size_t Columns>
  static void printTable(std::ostream& out,
                         const std::vector<std::array<std::string, Columns>>& rows) {
    std::array<std::size_t, Columns> widths{};
    for (const auto& row : rows)
      for (std::size_t c = 0; c < Columns; ++c)
        widths[c] = std::max(widths[c], row[c].size());
    for (const auto& row : rows) {
      std::string line = " ";
      for (std::size_t c = 0; c < Columns; ++c) {
        line += ' ';
        line += row[c];
        if (c + 1 < Columns) line.append(widths[c] - row[c].size() + 1, ' ');
      }
      while (!line.empty() && line.back() == ' ')
        line.pop_back();
      out << line << '\n';
    }
  }

  static Result analyze(Client& client) {
    Result result(Result::kError, "the object has no analyze message");
    bool found = false;
    std::apply(
        [&](const auto&... message) {
          (
              [&](const auto& m) {
                if (!found && std::string_view(m.name) == "analyze") {
                  found = true;
                  result = (client.*(m.function))();
                }
              }(message),
              ...);
        },
        Wrapper::messages());
    return result;
  }

  static void render(const RenderObject& object, const RenderOptions& options,
                     const std::vector<Setting>& settings) {
    const bool terminal = ::isatty(STDERR_FILENO) != 0;
    Progress progress(!options.quiet && (options.progress || terminal), terminal);

    // The host's creation order: defaults, the creation argument (constrained, its warnings
    // always shown), the attribute arguments stored as given, the client, then every value
    // constrained once and on every later change.
    ParamSet params(Wrapper::descriptors());
    for (const Setting& s : settings)
      if (s.fixed) s.apply(params);
    impl::printWarnings(params.constrainFixedParameterValues());
    for (const Setting& s : settings)
      if (!s.fixed) s.apply(params);
    Client client(params);
    impl::printWarnings(params.keepConstrained(true));

    SoundData sound = readSoundFile(options.source);
    const double rate = sound.sampleRate;
    const Index length = renderLength(options, sound);
    const Index channels = client.audioChannelsOut();
    if (channels < 1) throw failure(std::string(object.name) + " has no audio output to render");

    SoundFileWriter writer(options.output, channels, sound.sampleRate);
    std::unique_ptr<RecordWriter> record;
    if (!options.record.empty()) {
      record = std::make_unique<RecordWriter>(options.record, object.recordColumns);
      record->setEnd(length);
      client.setFrameRecordListener(record.get());
    }

    progress.stage(makeMessage("analysing '", options.source, "' (", sound.frames, " samples, ",
                               sound.channels, " channel(s), ", sound.sampleRate, " Hz)"));
    params.template set<kSourceIndex>(MemoryBufferAdaptor::create(
        options.source, sound.frames, sound.channels, rate, std::move(sound.samples)));
    if (options.seed) {
      client.seedEngines(*options.seed);
      std::srand(*options.seed); // the C generator some analyses draw from
    }
    client.sampleRate(rate);
    Result analysis = analyze(client);
    if (analysis.status() == Result::kError)
      throw failure("analysis of '" + options.source + "' failed: " + analysis.message());
    if (analysis.status() == Result::kCancelled) throw failure("analysis cancelled");
    impl::printWarning(analysis);
    if (interrupted()) throw failure("interrupted");

    playInto(client, writer, length, options.blockSize, channels, progress);
    progress.finish();
    writer.commit();
    if (record) record->commit();
    progress.stage(makeMessage("wrote '", options.output, "' (", length, " samples at ",
                               sound.sampleRate, " Hz)"));
  }

  static Index renderLength(const RenderOptions& options, const SoundData& sound) {
    if (!options.seconds) return sound.frames;
    // Far beyond any use, and safe from overflow.
    constexpr double kMaxSamples = 1099511627776.0; // 2^40
    const double samples = std::round(*options.seconds * sound.sampleRate);
    if (!(samples <= kMaxSamples))
      throw usageError(makeMessage("--seconds ", *options.seconds, " is too long to render"));
    if (samples < 1 && sound.frames > 0 && sound.sampleRate > 0)
      throw usageError(makeMessage("--seconds ", *options.seconds, " is less than one sample at ",
                                   sound.sampleRate, " Hz"));
    return static_cast<Index>(samples);
  }

  static void playInto(Client& client, SoundFileWriter& writer, Index length, Index blockSize,
                       Index channels, Progress& progress) {
    std::vector<RealVector> blocks;
    std::vector<RealVectorView> outputs;
    for (Index c = 0; c < channels; ++c)
      blocks.emplace_back(blockSize);
    for (RealVector& b : blocks)
      outputs.push_back(b.view());
    std::vector<double> interleaved(static_cast<std::size_t>(blockSize * channels));
    VeskContext context;

    for (Index done = 0; done < length;) {
      if (interrupted()) throw failure("interrupted");
      for (RealVector& b : blocks)
        b.fill(0.0); // as the host zeroes its signal vectors before every block
      client.template process<double>({}, std::span<const RealVectorView>(outputs), context);
      const Index frames = std::min(blockSize, length - done);
      for (Index i = 0; i < frames; ++i)
        for (Index c = 0; c < channels; ++c) {
          const double x = blocks[static_cast<std::size_t>(c)](i);
          if (!std::isfinite(x))
            throw failure(makeMessage("the object produced a non-finite sample at ", done + i,
                                      "; nothing written"));
          interleaved[static_cast<std::size_t>(i * channels + c)] = x;
        }
      writer.write(interleaved.data(), frames);
      done += frames;
      progress.fraction("rendering", done, length);
    }
  }
};

} // namespace vesk::client
