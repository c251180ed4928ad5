#pragma once

// The help patch of an object's Pd external, made from its reference (its client's tables and
// its own text, ObjectReference). Its first screen says what the object does and plays it: the
// example sound read into an array and analysed at load, a DSP toggle, the sound on the
// speakers, a number box for each attribute that changes the walk as it plays, and the
// object's own example messages, each with what is heard after it. A [pd reference] subpatch
// holds every attribute with its range, default and option names beside a message box that
// sets it, every message, and the inlet and outlets.
//
// Boxes are placed by the size Pd gives them (its font of size 12: 7 x 16 pixels a character,
// text wrapped at a box's width), so that none overlaps another.

#include "client/ObjectReference.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace vesk::pd {

using namespace client;

// Text as Pd writes it in a patch: a comma or semicolon is an atom of its own (" \, ", " \; "),
// a dollar sign is escaped, and words are one space apart.
inline std::string patchText(const std::string& text) {
  std::string spaced;
  for (char c : text) {
    if (c == ',' || c == ';')
      spaced += std::string(" \\") + c + " ";
    else if (c == '$')
      spaced += "\\$";
    else
      spaced += c;
  }
  std::istringstream words(spaced);
  std::string out;
  for (std::string word; words >> word;)
    out += (out.empty() ? "" : " ") + word;
  return out;
}

// What Pd shows of a box's patch text: atoms one space apart, none before a comma or a
// semicolon, and a line break after a semicolon.
inline std::string shownText(const std::string& text) {
  std::istringstream words(text);
  std::string out;
  for (std::string word; words >> word;) {
    if (word == "\\," || word == "\\;") {
      if (!out.empty() && out.back() == ' ') out.pop_back();
      out += word == "\\," ? ", " : ";\n";
      continue;
    }
    std::string plain;
    for (std::size_t i = 0; i < word.size(); ++i)
      if (!(word[i] == '\\' && i + 1 < word.size())) plain += word[i];
    out += plain + " ";
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\n'))
    out.pop_back();
  return out;
}

// The size in pixels of a box holding `shown` (Pd's text of it) with Pd's font of size 12,
// wrapped at `widthChars` characters, or at 60 and as wide as its longest line when 0: as
// Pd 0.53 lays out an object, message or comment box (g_rtext.c).
struct BoxSize {
  int width = 0;
  int height = 0;
};

inline BoxSize textBoxSize(const std::string& shown, int widthChars = 0) {
  constexpr int kCharWidth = 7, kLineHeight = 16, kDefaultWidth = 60;
  const std::size_t limit = static_cast<std::size_t>(widthChars ? widthChars : kDefaultWidth);
  int lines = 0;
  std::size_t columns = 0, at = 0;
  while (at < shown.size()) {
    const std::size_t left = shown.size() - at;
    std::size_t take = std::min(left, limit), next;
    const std::size_t newline = shown.find('\n', at);
    if (newline != std::string::npos && newline - at < take) {
      take = newline - at;
      next = newline + 1;
    } else if (left > limit) {
      // The last space at most one past the limit breaks the line, and is eaten.
      const std::size_t space = shown.rfind(' ', at + limit);
      if (space != std::string::npos && space >= at) {
        take = space - at;
        next = space + 1;
      } else {
        next = at + take;
      }
    } else {
      next = at + take;
    }
    columns = std::max(columns, take);
    ++lines;
    at = next;
  }
  lines = std::max(lines, 1);
  if (widthChars) columns = static_cast<std::size_t>(widthChars);
  return {static_cast<int>(columns) * kCharWidth + 4, lines * kLineHeight + 5};
}

// A patch built box by box; boxes are numbered in the order they are added, and each keeps
// the place and size Pd gives it.
class PatchWriter {
public:
  struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    int right() const { return x + width; }
    int bottom() const { return y + height; }
  };

  int add(const std::string& line) { return add(line, Rect{}); }
  // A line that is not a box of this canvas (such as the start of a subpatch).
  void line(const std::string& text) { mLines.push_back(text + ";"); }
  int object(int x, int y, const std::string& text) {
    return add(box("obj", x, y, text), textRect(x, y, text));
  }
  int message(int x, int y, const std::string& text) {
    return add(box("msg", x, y, text), textRect(x, y, text));
  }
  int comment(int x, int y, const std::string& text) {
    return add(box("text", x, y, patchText(text)), textRect(x, y, patchText(text)));
  }
  // A comment wrapped at `width` characters; returns the height it takes.
  int paragraph(int x, int y, const std::string& text, int width = kWrap) {
    const std::string words = patchText(text);
    const int index = add(box("text", x, y, words + ", f " + std::to_string(width)),
                          textRect(x, y, words, width));
    return mRects[static_cast<std::size_t>(index)].height;
  }
  // A toggle sending 0 or 1.
  int toggle(int x, int y) {
    return add("#X obj " + std::to_string(x) + " " + std::to_string(y) +
                   " tgl 19 0 empty empty empty 0 -10 0 12 #fcfcfc #000000 #000000 0 1",
               Rect{x, y, 19, 19});
  }
  // A number box `width` characters wide, kept within minimum ... maximum unless both are 0.
  int number(int x, int y, int width, double minimum = 0, double maximum = 0) {
    std::ostringstream s;
    s << "#X floatatom " << x << " " << y << " " << width << " " << minimum << " " << maximum
      << " 0 - - - 0";
    return add(s.str(), Rect{x, y, width * 7 + 4, 21});
  }
  // A subpatch box "pd name" holding `inside`, whose window is width x height.
  int subpatch(int x, int y, const std::string& name, const PatchWriter& inside, int width,
               int height) {
    line("#N canvas 60 60 " + std::to_string(width) + " " + std::to_string(height) + " " + name +
         " 0");
    for (const std::string& l : inside.mLines)
      mLines.push_back(l);
    for (const std::string& l : inside.connectionLines())
      mLines.push_back(l);
    return add("#X restore " + std::to_string(x) + " " + std::to_string(y) + " pd " + name,
               textRect(x, y, "pd " + name));
  }

  static constexpr int kWrap = 90;
  void connect(int from, int outlet, int to, int inlet) {
    mConnections.push_back({from, outlet, to, inlet});
  }
  const Rect& rect(int box) const { return mRects[static_cast<std::size_t>(box)]; }
  // The lowest edge of any box so far.
  int bottom() const {
    int out = 0;
    for (const Rect& r : mRects)
      out = std::max(out, r.bottom());
    return out;
  }
  std::string text(int width, int height) const {
    std::ostringstream s;
    s << "#N canvas 40 40 " << width << " " << height << " 12;\n";
    for (const std::string& line : mLines)
      s << line << "\n";
    for (const std::string& line : connectionLines())
      s << line << "\n";
    return s.str();
  }

private:
  struct Connection {
    int from, outlet, to, inlet;
  };

  // In the order Pd saves them: by box and outlet, each outlet's in the order they were made.
  std::vector<std::string> connectionLines() const {
    std::vector<Connection> sorted = mConnections;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Connection& a, const Connection& b) {
      return a.from != b.from ? a.from < b.from : a.outlet < b.outlet;
    });
    std::vector<std::string> lines;
    for (const Connection& c : sorted)
      lines.push_back("#X connect " + std::to_string(c.from) + " " + std::to_string(c.outlet) +
                      " " + std::to_string(c.to) + " " + std::to_string(c.inlet) + ";");
    return lines;
  }

  int add(const std::string& line, Rect rect) {
    mLines.push_back(line + ";");
    mRects.push_back(rect);
    return mCount++;
  }
  static Rect textRect(int x, int y, const std::string& text, int widthChars = 0) {
    const BoxSize size = textBoxSize(shownText(text), widthChars);
    return {x, y, size.width, size.height};
  }
  static std::string box(const char* kind, int x, int y, const std::string& text) {
    std::ostringstream s;
    s << "#X " << kind << " " << x << " " << y << " " << text;
    return s.str();
  }

  std::vector<std::string> mLines;
  std::vector<Connection> mConnections;
  std::vector<Rect> mRects;
  int mCount = 0;
};

namespace impl {

constexpr int kMargin = 14;
constexpr int kGap = 8;

// An attribute a number box may drive as the sound plays: a number acted on at once.
inline bool playsWithNumberBox(const AttributeReference& a) {
  using Kind = AttributeReference::Kind;
  return (a.kind == Kind::kFloat || a.kind == Kind::kLong) && !a.fixed && !a.readOnly &&
         !a.binding && !a.atNextAnalysis;
}

// "0 to 1, default 0.3" for a number box's label.
inline std::string rangeAndDefault(const AttributeReference& a) {
  std::ostringstream s;
  if (!std::isnan(a.minimum) && !std::isnan(a.maximum))
    s << a.minimum << " to " << a.maximum << ", ";
  else if (!std::isnan(a.minimum))
    s << "from " << a.minimum << ", ";
  s << "default " << a.defaultText();
  return s.str();
}

// "numbands, fftsettings and autothreshold apply at the next analyze; the rest at once."
inline std::string nextAnalysisText(const ObjectReference& object) {
  std::vector<std::string> names;
  for (const auto& a : object.attributes)
    if (a.atNextAnalysis && !a.isBuffer()) names.push_back(a.name);
  std::string out;
  for (std::size_t k = 0; k < names.size(); ++k)
    out += (k == 0 ? "" : k + 1 < names.size() ? ", " : " and ") + names[k];
  if (names.empty()) return "Every attribute acts at once.";
  return out + (names.size() == 1 ? " applies" : " apply") + " at the next " +
         object.analysisMessage + ", the other attributes at once.";
}

// The reference: every attribute, every message, the inlet and outlets, with a message box
// for each that sets or asks for it, all sent to the subpatch's inlet. Returns its height.
inline int writeReference(PatchWriter& p, const ObjectReference& object,
                          const std::string& sourceArray, const std::string& recordArray) {
  constexpr int kText = 300;
  int y = kMargin;
  const int inlet = p.object(kMargin, y, "inlet");
  const int outlet = p.object(kMargin + 60, y, "outlet");
  y += p.paragraph(kMargin + 130, y,
                   "Every message box here goes to the " + object.className +
                       " of the help patch; what it sends back arrives below.",
                   70) +
       kGap;
  p.connect(inlet, 0, outlet, 0);
  y += p.paragraph(kMargin, y,
                   "In a patch of your own, with the vesk folder where Pd finds externals "
                   "(~/.local/lib/pd/extra on Linux, ~/Documents/Pd/externals on macOS and "
                   "Windows): put [declare -path vesk] and create [" +
                       object.className + "], or create [vesk/" + object.className + "].") +
       kGap;
  for (const std::string& line : object.more)
    y += p.paragraph(kMargin, y, line) + kGap;
  y += kGap;
  y += p.paragraph(kMargin, y,
                   "Attributes: a message sets one (as do @name value... creation arguments); "
                   "the bare name or get <name> sends its value out of the dump outlet.") +
       kGap;
  const auto row = [&](const std::string& message, const std::string& text) {
    const int box = p.message(kMargin, y, message);
    p.connect(box, 0, outlet, 0);
    y += std::max(p.rect(box).height, p.paragraph(kText, y, text, 70)) + kGap;
  };
  // The creation arguments in their order: one is given after those before it.
  std::string creationArguments;
  for (const auto& a : object.attributes) {
    if (a.fixed) creationArguments += " <" + a.name + ">";
    std::string text = a.name + " - " + a.label;
    if (!a.note.empty()) text += ": " + a.note;
    if (a.isBuffer()) {
      text += a.kind == AttributeReference::Kind::kInputBuffer
                  ? " (the name of an array, one per channel played)"
                  : " (the name of an array)";
    } else if (!a.readOnly) {
      const std::string range = a.rangeText();
      text += " (" + (range.empty() ? std::string() : range + "; ") + "default " + a.defaultText() +
              ")";
    }
    if (a.fixed) text += ". A creation argument: " + object.className + creationArguments;
    if (a.readOnly) text += ". Read-only";
    text += a.nextAnalysisMark();
    if (a.fixed || a.readOnly) {
      row("get " + a.name, text);
    } else {
      std::string value = a.defaultValue;
      if (a.kind == AttributeReference::Kind::kInputBuffer) value = sourceArray;
      if (a.kind == AttributeReference::Kind::kBuffer) value = recordArray;
      row(a.name + " " + value, text);
    }
  }
  y += kGap;
  y += p.paragraph(kMargin, y, "Messages:") + kGap;
  for (const auto& m : object.messages)
    row(m.name, m.name + " - " + m.description);
  y += kGap;
  y += p.paragraph(kMargin, y, "Inlet: the messages and attributes above.") + kGap;
  for (std::size_t k = 0; k < object.outlets.size(); ++k)
    y += p.paragraph(kMargin, y, "Outlet " + std::to_string(k + 1) + ": " + object.outlets[k]) +
         kGap;
  return y + kMargin;
}

} // namespace impl

// `soundFile` next to the patch.
inline std::string helpPatch(const ObjectReference& object, const std::string& soundFile) {
  using impl::kGap;
  using impl::kMargin;
  constexpr int kWidth = 900;
  constexpr int kRight = 460; // the left edge of the controls
  std::string base = object.className;
  if (!base.empty() && base.back() == '~') base.pop_back();
  const std::string sourceArray = base + "-source";
  const std::string recordArray = base + "-record";

  PatchWriter p;
  int y = kMargin;
  y += p.rect(p.comment(kMargin, y, object.className)).height + kGap;
  for (const std::string& line : object.what)
    y += p.paragraph(kMargin, y, line, 100);
  y += kGap;
  y += p.paragraph(kMargin, y,
                   "Switch DSP on with the toggle and listen; then drag a number box "
                   "(shift-drag for fine steps) or click a message.",
                   100) +
       2 * kGap;

  // The example: at load the sound into its array, then the arrays and "analyze".
  const int top = y;
  const int load = p.object(kMargin, y, "loadbang");
  const int order = p.object(kMargin, y += 30, "t b b");
  const int read = p.message(kMargin, y += 30, "read -resize " + soundFile + " " + sourceArray);
  const int reader = p.object(kMargin, y += 30, "soundfiler");
  p.connect(load, 0, order, 0);
  p.connect(order, 1, read, 0);
  p.connect(read, 0, reader, 0);
  std::string setup;
  for (const auto& a : object.attributes) {
    if (a.kind == AttributeReference::Kind::kInputBuffer)
      setup += a.name + " " + sourceArray + " \\, ";
    if (a.kind == AttributeReference::Kind::kBuffer) setup += a.name + " " + recordArray + " \\, ";
  }
  const int first = p.message(kMargin, y += 40, setup + object.analysisMessage);
  p.connect(order, 0, first, 0);
  const int box = p.object(kMargin, y = p.rect(first).bottom() + 2 * kGap, object.className);
  p.connect(first, 0, box, 0);
  const int gain = p.object(kMargin, y += 40, "*~ 0.2");
  const int print = p.object(kMargin + 90, y, "print " + object.className);
  p.connect(box, 1, print, 0);
  const int dac = p.object(kMargin, y += 40, "dac~");
  p.connect(box, 0, gain, 0);
  p.connect(gain, 0, dac, 0);
  p.connect(gain, 0, dac, 1);
  const int dspToggle = p.toggle(kMargin + 60, y);
  const int dsp = p.message(kMargin + 90, y, "\\; pd dsp \\$1");
  p.connect(dspToggle, 0, dsp, 0);
  p.comment(p.rect(dsp).right() + kGap, y, "DSP on/off");
  y = p.rect(dsp).bottom() + kGap;
  y += p.paragraph(kMargin, y,
                   "The dump outlet prints " + object.className + ": " + object.analysisMessage +
                       " in the Pd window when an analysis is done and plays.",
                   48) +
       kGap;
  p.object(kMargin, y, "table " + sourceArray);
  const int table =
      p.object(kMargin, y += 30, "table " + recordArray + " " + std::to_string(object.recordSize));
  p.comment(p.rect(table).right() + kGap, y, "click a table to see it");

  // The controls: number boxes, then the object's own examples.
  y = top;
  // What a control does, beside it, or under it where there is too little room beside.
  const auto control = [&](int sender, const std::string& text) {
    p.connect(sender, 0, box, 0);
    const PatchWriter::Rect r = p.rect(sender);
    const int beside = (kWidth - kMargin - r.right() - kGap) / 7;
    if (beside >= 28) {
      y = std::max(r.bottom(), r.y + p.paragraph(r.right() + kGap, r.y, text, beside)) + kGap;
    } else {
      const int indent = kRight + 20;
      y = r.bottom() + 2;
      y += p.paragraph(indent, y, text, (kWidth - kMargin - indent) / 7) + kGap;
    }
  };
  for (const auto& a : object.attributes) {
    if (!impl::playsWithNumberBox(a)) continue;
    const bool bounded = !std::isnan(a.minimum) && !std::isnan(a.maximum);
    const int number = p.number(kRight, y, 6, bounded ? a.minimum : 0.0, bounded ? a.maximum : 0.0);
    const int message = p.message(kRight + 60, y, a.name + " \\$1");
    p.connect(number, 0, message, 0);
    control(message, a.label + " (" + impl::rangeAndDefault(a) + ")");
  }
  y += kGap;
  y += p.paragraph(kRight, y, impl::nextAnalysisText(object), (kWidth - kMargin - kRight) / 7) +
       kGap;
  for (const auto& e : object.examples)
    control(p.message(kRight, y, patchText(e.message)), e.effect);
  y += kGap;
  PatchWriter inside;
  const int referenceHeight = impl::writeReference(inside, object, sourceArray, recordArray);
  const int reference =
      p.subpatch(kRight, y, "reference", inside, kWidth, std::min(referenceHeight, 760));
  p.connect(reference, 0, box, 0);
  p.paragraph(p.rect(reference).right() + kGap, y,
              "open it: every attribute and message, with ranges and defaults",
              (kWidth - kMargin - p.rect(reference).right() - kGap) / 7);
  return p.text(kWidth, p.bottom() + kMargin);
}

} // namespace vesk::pd
