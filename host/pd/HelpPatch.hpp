#pragma once

// The help patch of an object's Pd external, made from its reference (its client's tables and
// its own text, ObjectReference): what the object does, a working example (the example sound
// read into an array and analysed at load, a DSP toggle, the sound on the speakers, the dump
// outlet printed), then every attribute with its range, default and option names beside a
// message box that sets it, every message, and the inlet and outlets.

#include "client/ObjectReference.hpp"

#include <algorithm>
#include <cstddef>
#include <sstream>
#include <string>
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
  // A comment wrapped at `width` characters; returns the height it takes.
  int paragraph(int x, int y, const std::string& text, int width = kWrap) {
    add(box("text", x, y, patchText(text) + ", f " + std::to_string(width)));
    return kLineHeight * static_cast<int>((text.size() + width - 1) / width) + 8;
  }
  // A toggle sending 0 or 1.
  int toggle(int x, int y) {
    return add("#X obj " + std::to_string(x) + " " + std::to_string(y) +
               " tgl 19 0 empty empty empty 0 -10 0 12 #fcfcfc #000000 #000000 0 1");
  }

  static constexpr int kWrap = 90;
  static constexpr int kLineHeight = 16;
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

// `soundFile` next to the patch.
inline std::string helpPatch(const ObjectReference& object, const std::string& soundFile) {
  std::string base = object.className;
  if (!base.empty() && base.back() == '~') base.pop_back();
  const std::string sourceArray = base + "-source";
  const std::string recordArray = base + "-record";

  PatchWriter p;
  int y = 14;
  p.comment(14, y, object.className);
  y += 28;
  for (const std::string& line : object.what)
    y += p.paragraph(14, y, line);
  for (const std::string& line : object.more)
    y += p.paragraph(14, y, line);
  y += 20;

  // The example: at load the sound into its array, then the arrays and "analyze".
  p.comment(14, y, "Example: switch DSP on with the toggle and listen.");
  y += 30;
  const int load = p.object(14, y, "loadbang");
  const int order = p.object(14, y + 30, "t b b");
  const int read = p.message(110, y + 60, "read -resize " + soundFile + " " + sourceArray);
  const int reader = p.object(110, y + 90, "soundfiler");
  p.object(480, y, "table " + sourceArray);
  p.object(480, y + 30, "table " + recordArray + " " + std::to_string(object.recordSize));
  p.comment(480, y + 60, "click a table to see it");
  p.connect(load, 0, order, 0);
  p.connect(order, 1, read, 0);
  p.connect(read, 0, reader, 0);
  std::string setup;
  for (const auto& a : object.attributes) {
    if (a.kind == AttributeReference::Kind::kInputBuffer)
      setup += a.name + " " + sourceArray + " \\, ";
    if (a.kind == AttributeReference::Kind::kBuffer) setup += a.name + " " + recordArray + " \\, ";
  }
  const int first = p.message(14, y + 130, setup + "analyze");
  p.connect(order, 0, first, 0);
  const int box = p.object(14, y + 170, object.className);
  p.connect(first, 0, box, 0);
  const int gain = p.object(14, y + 210, "*~ 0.2");
  const int dac = p.object(14, y + 250, "dac~");
  p.connect(box, 0, gain, 0);
  p.connect(gain, 0, dac, 0);
  p.connect(gain, 0, dac, 1);
  const int dspToggle = p.toggle(110, y + 250);
  const int dsp = p.message(140, y + 250, "\\; pd dsp \\$1");
  p.connect(dspToggle, 0, dsp, 0);
  p.comment(230, y + 250, "DSP on/off");
  const int print = p.object(300, y + 210, "print " + object.className);
  p.connect(box, 1, print, 0);
  p.paragraph(300, y + 160,
              "the dump outlet: the Pd window shows " + object.className +
                  ": analyze when the analysis is done and plays",
              50);
  y += 300;

  p.comment(14, y, "Attributes: a message sets one (as do @name value... creation arguments);");
  p.comment(14, y + 20, "the bare name or get <name> sends its value out of the dump outlet.");
  y += 50;
  std::vector<int> toObject;
  for (const auto& a : object.attributes) {
    std::string text = a.label;
    if (!a.note.empty()) text += ": " + a.note;
    if (a.isBuffer()) {
      text += ". The name of an array";
    } else if (!a.readOnly) {
      const std::string range = a.rangeText();
      text += ". " + (range.empty() ? std::string() : range + "; ") + "default " + a.defaultText();
    }
    text += a.nextAnalysisMark();
    if (a.fixed) text += ". A creation argument: " + object.className + " <" + a.name + ">";
    if (a.readOnly) text += ". Read-only";
    if (a.fixed || a.readOnly) {
      toObject.push_back(p.message(14, y, "get " + a.name));
    } else {
      std::string value = a.defaultValue;
      if (a.kind == AttributeReference::Kind::kInputBuffer) value = sourceArray;
      if (a.kind == AttributeReference::Kind::kBuffer) value = recordArray;
      toObject.push_back(p.message(14, y, a.name + " " + value));
    }
    y += std::max(30, p.paragraph(300, y, a.name + " - " + text, 70));
  }
  y += 10;
  p.comment(14, y, "Messages:");
  y += 30;
  for (const auto& m : object.messages) {
    toObject.push_back(p.message(14, y, m.name));
    y += std::max(30, p.paragraph(300, y, m.name + " - " + m.description, 70));
  }
  for (int b : toObject)
    p.connect(b, 0, box, 0);
  y += 10;
  y += p.paragraph(14, y, "Inlet: the messages and attributes above.");
  for (std::size_t k = 0; k < object.outlets.size(); ++k)
    y += p.paragraph(14, y, "Outlet " + std::to_string(k + 1) + ": " + object.outlets[k]);
  return p.text(900, y + 40);
}

} // namespace vesk::client::pd
