#pragma once

// The help patch of an object's Pd external, made from its client's parameter table: it loads
// a sound into an array, analyses it at load, and has a message box for every attribute (at
// its default) and every message, the object, its dump outlet printed and its sound on the
// speakers. An object's own lines of description come first.

#include "client/ParameterNames.hpp"
#include "client/ParameterTypes.hpp"
#include "client/VeskClient.hpp"

#include <cstddef>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace vesk::client::pd {

// Patch text: Pd reads ',' ';' and '$' as its own unless escaped.
inline std::string patchText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ',' || c == ';' || c == '$') out += '\\';
    out += c;
  }
  return out;
}

// A patch built box by box; boxes are numbered in the order they are added.
class PatchWriter {
public:
  int add(const std::string& line) {
    mLines.push_back(line + ";");
    return mCount++;
  }
  // A line that is not a box of this canvas (such as the start of a subpatch).
  void line(const std::string& text) { mLines.push_back(text + ";"); }
  int object(int x, int y, const std::string& text) { return add(box("obj", x, y, text)); }
  int message(int x, int y, const std::string& text) { return add(box("msg", x, y, text)); }
  int comment(int x, int y, const std::string& text) {
    return add(box("text", x, y, patchText(text)));
  }
  void connect(int from, int outlet, int to, int inlet) {
    std::ostringstream s;
    s << "#X connect " << from << " " << outlet << " " << to << " " << inlet << ";";
    mConnections.push_back(s.str());
  }
  std::string text(int width, int height) const {
    std::ostringstream s;
    s << "#N canvas 40 40 " << width << " " << height << " 12;\n";
    for (const std::string& line : mLines)
      s << line << "\n";
    for (const std::string& line : mConnections)
      s << line << "\n";
    return s.str();
  }

private:
  static std::string box(const char* kind, int x, int y, const std::string& text) {
    std::ostringstream s;
    s << "#X " << kind << " " << x << " " << y << " " << text;
    return s.str();
  }

  std::vector<std::string> mLines;
  std::vector<std::string> mConnections;
  int mCount = 0;
};

// The value of a parameter as its message box shows it.
template <typename Descriptor>
std::string defaultText(const Descriptor& d) {
  using Kind = typename Descriptor::kind;
  std::ostringstream s;
  if constexpr (std::is_same_v<Kind, FFTParamsT>)
    s << d.defaultValue.winSize() << " " << d.defaultValue.rawHopSize() << " "
      << d.defaultValue.rawFFTSize();
  else if constexpr (!isBufferKind<Kind>)
    s << d.defaultValue;
  return s.str();
}

// `className` as vesk.meshroam~, `soundFile` next to the patch, `notes` the object's own
// description, one comment per line.
template <typename Client>
std::string helpPatch(const std::string& className, const std::string& soundFile,
                      const std::vector<std::string>& notes) {
  using Wrapped = ClientWrapper<Client>;
  std::string base = className;
  if (!base.empty() && base.back() == '~') base.pop_back();
  const std::string sourceArray = base + "-source";
  const std::string recordArray = base + "-record";

  PatchWriter p;
  int y = 14;
  p.comment(14, y, className);
  for (const std::string& line : notes)
    p.comment(14, y += 24, line);
  y += 40;

  const int load = p.object(14, y, "loadbang");
  const int order = p.object(14, y + 30, "t b b");
  const int read = p.message(110, y + 60, "read -resize " + soundFile + " " + sourceArray);
  const int reader = p.object(110, y + 90, "soundfiler");
  p.object(450, y, "table " + sourceArray);
  p.object(450, y + 30, "table " + recordArray + " " + std::to_string(Client::kRecordSize));
  p.comment(450, y + 60, "click a table to see it");
  p.connect(load, 0, order, 0);
  p.connect(order, 1, read, 0);
  p.connect(read, 0, reader, 0);
  y += 130;

  p.comment(14, y,
            "Attributes: a message per attribute sets it; the bare name or get <name> "
            "sends it out of the right outlet");
  y += 30;
  std::vector<int> toObject;
  std::string setup;
  Wrapped::descriptors().iterate([&](auto, const auto& d) {
    using Kind = typename std::remove_cvref_t<decltype(d)>::kind;
    const std::string name = attributeName(d.name);
    if (std::remove_cvref_t<decltype(d)>::fixed) {
      p.comment(14, y, name + " (creation argument) - " + d.description);
    } else {
      std::string value = defaultText(d);
      if constexpr (std::is_same_v<Kind, InputBufferT>) value = sourceArray;
      if constexpr (std::is_same_v<Kind, BufferT>) value = recordArray;
      if constexpr (isBufferKind<Kind>) setup += name + " " + value + " \\, ";
      toObject.push_back(p.message(14, y, name + " " + value));
      p.comment(300, y, d.description);
    }
    y += 30;
  });
  toObject.push_back(p.message(14, y, "warnings 1"));
  p.comment(300, y, "Report Warnings");
  y += 30;
  toObject.push_back(p.message(14, y, "get latency"));
  p.comment(300, y, "Latency (samples)");
  y += 40;

  p.comment(14, y, "Messages");
  y += 30;
  int x = 14;
  std::apply(
      [&](const auto&... m) {
        ((toObject.push_back(p.message(x, y, attributeName(m.name))), x += 90), ...);
      },
      Wrapped::messages());
  toObject.push_back(p.message(x, y, "reset"));
  toObject.push_back(p.message(x + 70, y, "version"));
  p.comment(300, y, "analyze the source; reset to the creation values");
  y += 40;

  p.message(14, y, "\\; pd dsp 1");
  p.message(120, y, "\\; pd dsp 0");
  p.comment(230, y, "sound on and off");
  y += 40;

  const int object = p.object(14, y, className);
  for (int box : toObject)
    p.connect(box, 0, object, 0);
  // At load: the arrays, then the first analysis.
  const int first = p.message(250, y, setup + "analyze");
  p.connect(order, 0, first, 0);
  p.connect(first, 0, object, 0);

  const int gain = p.object(14, y + 40, "*~ 0.2");
  const int dac = p.object(14, y + 80, "dac~");
  const int print = p.object(200, y + 40, "print " + className);
  p.comment(200, y + 80, "the dump outlet: analyze when the new analysis plays");
  p.connect(object, 0, gain, 0);
  p.connect(gain, 0, dac, 0);
  p.connect(gain, 0, dac, 1);
  p.connect(object, 1, print, 0);
  return p.text(760, y + 130);
}

} // namespace vesk::client::pd
