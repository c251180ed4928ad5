#pragma once

// The command line of one object: SOURCE, the renderer's own options, and the object's
// attributes as --ATTRIBUTE VALUE..., the fixed parameters among them in place of creation
// arguments. Each value is checked as it is read and kept as a setting, applied to the
// parameter set later in the host's creation order.

#include "client/FFTParams.hpp"
#include "client/ParameterNames.hpp"
#include "client/ParameterText.hpp"
#include "client/ParameterTypes.hpp"
#include "client/Result.hpp"
#include "client/VeskClient.hpp"
#include "tools/CommandLine.hpp"
#include "tools/RenderObject.hpp"
#include "tools/RenderableClient.hpp"
#include "tools/ToolError.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace vesk::tools {

// The tools drive the clients and objects, in their terms.
using namespace client;
using namespace objects;

template <typename Client>
class ObjectCommandLine {
  using Wrapper = ClientWrapper<Client>;
  using DescSet = typename Wrapper::ParamDescType;
  using ParamSet = typename Wrapper::ParamSetType;

public:
  // One attribute or creation argument from the command line, checked and ready to apply.
  // One counted in frames but given as a time or a share waits for the source and the hop:
  // it is applied by applyInFrames.
  struct Setting {
    bool fixed;
    std::function<void(ParamSet&)> apply;
    std::string written; // "--mindur 3s"
    std::optional<FrameAmount> amount;
    std::function<Result(ParamSet&, Index)> applyInFrames;
  };

  static bool wantsHelp(std::span<const std::string> args) {
    for (const std::string& a : args) {
      if (a == "--") return false;
      if (a == "--help" || a == "-h") return true;
    }
    return false;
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
        const std::string option = word;
        if (parseRenderOption(option, cursor, options)) {
          cursor.checkAttachedValueTaken(option);
          continue;
        }
        std::optional<Setting> setting = parseAttribute(object, option, cursor);
        if (!setting) throw unknownOption(object, option);
        cursor.checkAttachedValueTaken(option);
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

private:
  // The error for an option neither the renderer nor the object has, with the nearest of theirs.
  static ToolError unknownOption(const RenderObject& object, const std::string& option) {
    std::vector<std::string> known = renderOptionNames();
    Wrapper::descriptors().iterate([&](auto, const auto& d) {
      using Kind = typename std::remove_cvref_t<decltype(d)>::kind;
      if constexpr (!isBufferKind<Kind>) known.push_back("--" + attributeName(d.name));
    });
    const std::optional<std::string> nearest =
        nearestWord(option.rfind("--", 0) == 0 ? option : "-" + option, known);
    return usageError("unknown option " + option + " for " + object.name +
                      (nearest ? "; did you mean " + *nearest + "?" : "") + " (see vesk-render " +
                      object.name + " --help)");
  }

  static bool looksLikeOption(const std::string& word) {
    return word.size() > 1 && word[0] == '-' && !parseReal(word);
  }

  static std::optional<Setting> parseAttribute(const RenderObject& object,
                                               const std::string& option, ArgumentCursor& cursor) {
    if (option.rfind("--", 0) != 0) return std::nullopt;
    const std::string name = option.substr(2);
    std::optional<Setting> setting;
    Wrapper::descriptors().iterate([&](auto index, const auto& d) {
      constexpr std::size_t I = decltype(index)::value;
      if (setting || attributeName(d.name) != name) return;
      using Kind = typename std::remove_cvref_t<decltype(d)>::kind;
      if constexpr (isBufferKind<Kind>) {
        if (I == kSourceIndex<Client>)
          throw usageError(option + ": the source is the SOURCE argument, not an option");
        throw usageError(option + ": " + object.name +
                         "'s buffers other than its source are kept by the renderer; --record "
                         "writes what this one receives");
      } else if constexpr (DescSet::template isFixed<I>()) {
        // Taken like a creation argument: converted by the host's fetcher, then constrained.
        std::vector<std::string> words{cursor.value(option)};
        fetch(Kind{}, d, option, words.front()); // check it now, before anything runs
        setting = Setting{true,
                          [words](ParamSet& params) {
                            params.setParameterValues(
                                std::index_sequence<I>{},
                                [&](auto kind, auto& first, auto) {
                                  return fetch(kind, params.template descriptor<I>(), "", *first++);
                                },
                                true, words.begin(), words.end());
                          },
                          option,
                          {},
                          {}};
      } else {
        if constexpr (std::is_same_v<Kind, LongT>) {
          if (d.frameCount != FrameCount::kNone) {
            setting = frameSetting<I>(option, cursor.value(option), d.frameCount);
            return;
          }
        }
        const auto value = attributeValue<Kind>(d, option, cursor);
        setting = Setting{
            false, [value](ParamSet& params) { params.template set<I>(value); }, option, {}, {}};
      }
    });
    return setting;
  }

  // A whole number of frames is set at once; a time or a share once the source is read.
  template <std::size_t I>
  static Setting frameSetting(const std::string& option, const std::string& word,
                              FrameCount frames) {
    const bool shares = frames == FrameCount::kFramesOfSource;
    const std::optional<FrameAmount> amount = parseFrameAmount(word, shares);
    if (!amount)
      throw usageError(option + " takes a whole number of frames or a time (3s, 250ms" +
                       (shares ? std::string(") or a share of the source (50%") : "") + "), not '" +
                       word + "'");
    const auto set = [](ParamSet& params, Index value) {
      Result result;
      params.template set<I>(value, &result);
      return result;
    };
    const std::string written = option + " " + word;
    if (amount->unit == FrameAmount::Unit::kFrames) {
      const Index value = static_cast<Index>(amount->value);
      return Setting{false, [=](ParamSet& params) { set(params, value); }, written, {}, {}};
    }
    return Setting{false, {}, written, amount, set};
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
  // An option by its index, or by its name in any case.
  template <typename Descriptor>
  static auto fetch(EnumT, const Descriptor& d, const std::string& option,
                    const std::string& word) {
    if (const std::optional<Index> value = parseInteger(word)) return *value;
    if (const std::optional<Index> value = optionIndex(d, word)) return *value;
    std::string known;
    for (std::size_t k = 0; k < d.numOptions; ++k)
      known += (k ? ", " : "") + std::to_string(k) + " " + d.options[k];
    throw usageError(option + " takes an option index or name (" + known + "), not '" + word + "'");
  }

  // The candidate value of an attribute, as the host's setter makes it from its atoms.
  template <typename Kind, typename Descriptor>
  static auto attributeValue(const Descriptor& d, const std::string& option,
                             ArgumentCursor& cursor) {
    if constexpr (std::is_same_v<Kind, FFTParamsT>) {
      // One to three integers (window, hop, FFT size); the missing ones are the defaults.
      Index sizes[3] = {};
      std::size_t count = 0;
      while (count < 3 && !cursor.done() && parseInteger(cursor.peek()))
        sizes[count++] = *parseInteger(cursor.next());
      if (count == 0) {
        if (cursor.done()) throw usageError(option + " needs 1 to 3 whole numbers");
        throw usageError(option + " takes 1 to 3 whole numbers (window, hop, FFT size), not '" +
                         cursor.peek() + "'");
      }
      return fftSettingsFrom(d.defaultValue, std::span<const Index>(sizes, count));
    } else {
      return fetch(Kind{}, d, option, cursor.value(option));
    }
  }
};

} // namespace vesk::tools
