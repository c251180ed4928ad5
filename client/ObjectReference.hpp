#pragma once

// What a host's documentation says of an object (Pd's help patches, Max's help patchers and
// reference pages), made from its client's parameter and message tables and the object's own
// text. That text, one file per object (objects/<class>.txt), holds
//   two lines of what the object does, the first of them its digest;
//   "@name words" lines, a note on the attribute or message `name`;
//   "> message | what it does" lines, a message to try on the example sound, with what is
//   heard then (the help's first examples), the first of them the settings that measure best;
//   any further lines, more description.
// Everything else (types, defaults, ranges, option names, the host's common messages, the
// outlets) comes from the tables, so a new parameter appears in every document.

#include "client/FFTParams.hpp"
#include "client/ParameterNames.hpp"
#include "client/ParameterText.hpp"
#include "client/ParameterTypes.hpp"
#include "client/VeskClient.hpp"

#include <cstddef>
#include <limits>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace vesk::client {

// The mark of an attribute that only an analysis reads.
inline constexpr const char* kAppliesAtNextAnalysis = "Applies at the next analysis";

struct AttributeReference {
  using Kind = ParameterKind;
  std::string name;  // as the host spells it ("mindur")
  std::string label; // the table's description ("Min duration (frames)")
  Kind kind = Kind::kLong;
  std::string defaultValue;         // as a message gives it ("2048 512 -1"; an enum by index)
  std::string range;                // the constraints ("min 0, max 1"), empty for none
  std::vector<std::string> options; // an enum's names, by index
  bool fixed = false;               // a creation argument
  bool readOnly = false;
  bool binding = false; // the host binding's own (warnings, latency), not in the client's table
  bool atNextAnalysis = false; // read only by an analysis: heard after the next analyze
  bool startPoint = false;     // where in the source the sound starts, 0 to 1
  FrameCount frameCount = FrameCount::kNone; // what a whole number counts
  std::string note;                          // the object's own words on it
  // The bounds of a number, from the table's Min and Max; not a number where there is none.
  double minimum = std::numeric_limits<double>::quiet_NaN();
  double maximum = std::numeric_limits<double>::quiet_NaN();

  bool isBuffer() const { return client::isBuffer(kind); }
  // "long", "float64" or "symbol", as Max names attribute types; FFT settings are 3 longs.
  const char* maxType() const {
    switch (kind) {
    case Kind::kFloat:
      return "float64";
    case Kind::kInputBuffer:
    case Kind::kBuffer:
      return "symbol";
    default:
      return "long";
    }
  }
  // The default with an enum's name, for reading: "1 (RTPGHI)".
  std::string defaultText() const {
    if (kind != Kind::kEnum) return defaultValue;
    const auto k = static_cast<std::size_t>(std::stoll(defaultValue));
    return k < options.size() ? defaultValue + " (" + options[k] + ")" : defaultValue;
  }
  // ". Applies at the next analysis" for an attribute only an analysis reads, to end its text.
  std::string nextAnalysisMark() const {
    return atNextAnalysis ? std::string(". ") + kAppliesAtNextAnalysis : std::string();
  }
  // An enum's names by index: "0 Original, 1 RTPGHI".
  std::string optionsText() const {
    std::string out;
    for (std::size_t k = 0; k < options.size(); ++k)
      out += (k ? ", " : "") + std::to_string(k) + " " + options[k];
    return out;
  }
  // Range and option names in one text: "index 0 to 1; 0 Original, 1 RTPGHI".
  std::string rangeText() const {
    std::string out = range;
    if (!options.empty()) out += (out.empty() ? "" : "; ") + optionsText();
    if (kind == Kind::kFFT) out = "window [hop [FFT size]], -1 for the default; " + out;
    return out;
  }
};

// A message to try in a help's example, and what is heard after it.
struct ExampleReference {
  std::string message; // as a message box holds it: "start 0.5", "nclusters 1, analyze"
  std::string effect;
};

struct MessageReference {
  std::string name;
  std::string arguments; // as typed after the name, empty for none
  std::string description;
};

struct ObjectReference {
  std::string className;
  std::string digest;            // the first line of what the object does
  std::vector<std::string> what; // both lines
  std::vector<std::string> more; // further description
  std::vector<AttributeReference> attributes;
  std::vector<MessageReference> messages;
  std::string analysisMessage; // the message that analyses the source (empty for none)
  std::vector<std::string> analysisReplyLabels; // what its replies' values are called
  std::vector<ExampleReference> examples;
  Index recordSize = 0;             // values the output buffer receives per frame
  std::vector<std::string> outlets; // signal outlets, then the dump outlet

  std::string description() const {
    std::string out;
    for (const auto& l : what)
      out += (out.empty() ? "" : " ") + l;
    for (const auto& l : more)
      out += " " + l;
    return out;
  }
  const AttributeReference* attribute(const std::string& name) const {
    return firstWhere([&](const AttributeReference& a) { return a.name == name; });
  }
  // The first attribute of that kind (the source is the input buffer): nullptr for none.
  const AttributeReference* firstOfKind(AttributeReference::Kind kind) const {
    return firstWhere([&](const AttributeReference& a) { return a.kind == kind; });
  }
  const AttributeReference* startPoint() const {
    return firstWhere([](const AttributeReference& a) { return a.startPoint; });
  }

private:
  template <typename Test>
  const AttributeReference* firstWhere(Test test) const {
    for (const auto& a : attributes)
      if (test(a)) return &a;
    return nullptr;
  }
};

namespace impl {

inline std::string noteOn(const std::vector<std::string>& notes, const std::string& name) {
  for (const std::string& n : notes)
    if (n.rfind(name + " ", 0) == 0) return n.substr(name.size() + 1);
  return {};
}

// "start 0.5 | the walk ..." without its ">".
inline ExampleReference exampleFrom(const std::string& line) {
  const auto trimmed = [](std::string t) {
    t.erase(0, t.find_first_not_of(' '));
    t.erase(t.find_last_not_of(' ') + 1);
    return t;
  };
  const std::size_t bar = line.find('|');
  if (bar == std::string::npos) return {trimmed(line), ""};
  return {trimmed(line.substr(0, bar)), trimmed(line.substr(bar + 1))};
}

template <typename Constraint>
struct BoundOf {
  static constexpr int kSide = 0; // -1: a minimum, 1: a maximum
};
template <typename T>
struct BoundOf<impl::MinImpl<T>> {
  static constexpr int kSide = -1;
};
template <typename T>
struct BoundOf<impl::MaxImpl<T>> {
  static constexpr int kSide = 1;
};

} // namespace impl

// The reference of `className`, from Client's tables and `text`, the object's own lines.
template <typename Client>
ObjectReference objectReference(const std::string& className, const std::string& text) {
  using Wrapped = ClientWrapper<Client>;
  ObjectReference r;
  r.className = className;
  std::vector<std::string> notes;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    if (line[0] == '@')
      notes.push_back(line.substr(1));
    else if (line[0] == '>')
      r.examples.push_back(impl::exampleFrom(line.substr(1)));
    else if (r.what.size() < 2)
      r.what.push_back(line);
    else
      r.more.push_back(line);
  }
  if (!r.what.empty()) r.digest = r.what.front();

  Wrapped::descriptors().iterate([&](auto index, const auto& d) {
    constexpr std::size_t I = decltype(index)::value;
    using D = std::remove_cvref_t<decltype(d)>;
    using Kind = typename D::kind;
    AttributeReference a;
    a.name = attributeName(d.name);
    a.label = d.description;
    a.fixed = D::fixed;
    a.atNextAnalysis = d.appliesAtNextAnalysis;
    a.startPoint = d.isStartPoint;
    a.frameCount = d.frameCount;
    a.defaultValue = defaultValueText(d);
    a.note = impl::noteOn(notes, a.name);
    a.kind = parameterKind<Kind>();
    if constexpr (std::is_same_v<Kind, EnumT>) {
      for (std::size_t k = 0; k < d.numOptions; ++k)
        a.options.push_back(d.options[k]);
    }
    if constexpr (!isBufferKind<Kind>) {
      a.range = Wrapped::descriptors().template constraintsText<I>();
      Wrapped::descriptors().template forEachConstraint<I>([&](const auto& c) {
        using Bound = impl::BoundOf<std::remove_cvref_t<decltype(c)>>;
        if constexpr (Bound::kSide < 0) a.minimum = static_cast<double>(c.bound);
        if constexpr (Bound::kSide > 0) a.maximum = static_cast<double>(c.bound);
      });
    }
    r.attributes.push_back(std::move(a));
  });
  AttributeReference warnings;
  warnings.name = "warnings";
  warnings.label = "Report Warnings";
  warnings.defaultValue = "0";
  warnings.range = "0 or 1";
  warnings.note = "1 prints a warning when a value is brought into range";
  warnings.binding = true;
  r.attributes.push_back(std::move(warnings));
  AttributeReference latency;
  latency.name = "latency";
  latency.label = "Latency (samples)";
  latency.readOnly = true;
  latency.binding = true;
  latency.note = "the delay of the output behind the frames played, in samples";
  r.attributes.push_back(std::move(latency));

  std::apply(
      [&](const auto&... m) {
        ((r.messages.push_back(
             {attributeName(m.name), "", impl::noteOn(notes, attributeName(m.name))})),
         ...);
      },
      Wrapped::messages());
  if (const char* analysis = analysisMessageName(Wrapped::messages()))
    r.analysisMessage = attributeName(analysis);
  if constexpr (requires { Client::analysisReplyLabels(); })
    r.analysisReplyLabels = Client::analysisReplyLabels();
  r.messages.push_back({"reset", "", "brings every attribute back to its value at creation"});
  r.messages.push_back({"version", "", "prints the version and the commit the build came from"});

  r.recordSize = Client::kRecordSize;
  r.outlets.push_back("(signal) the resynthesised sound");
  r.outlets.push_back("dump: attribute values asked for, and analyze when a new analysis plays");
  return r;
}

// Every object's reference, with its own text (objects/ObjectReferences.cpp, in every objects
// library).
std::vector<ObjectReference> allObjectReferences();

} // namespace vesk::client
