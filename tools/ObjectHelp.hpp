/*
 * Prints what --help shows for one client type, writing straight to the stream it is given. The
 * attribute list of one ObjectReference is read several times: first to sort its entries into
 * table rows and buffers, then for the options tied to analysis and for the notes. Nothing is kept
 * between calls, since the functions are static and hand their cells to printTable or their
 * running text to printWrapped. Descriptions of the file columns are found by column name, so a
 * name and its text must match exactly.
 */
#pragma once

// The help text of one object: how to render it, the renderer's options, and a table of its
// attributes made from its parameter table (ObjectReference: values, label, default,
// constraints), then its buffers and the columns of --record and --analysis.

#include "VeskObjects.hpp"
#include "client/ObjectReference.hpp"
#include "tools/AnalysisWriter.hpp"
#include "tools/CommandLine.hpp"
#include "tools/RenderObject.hpp"
#include "tools/RenderTraits.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace vesk::tools {

// The tools drive the clients and objects, in their terms.
using namespace client;
using namespace objects;

template <typename Client>
class ObjectHelp {
public:
  static void print(const RenderObject& object, std::ostream& out) {
    out << "vesk-render " << object.name << ": renders " << object.hostClass << ", which "
        << object.summary() << ".\n\n"
        << "Usage: vesk-render " << object.name
        << " SOURCE -o OUTPUT [options] [--ATTRIBUTE VALUE...]\n\n"
        << "SOURCE is any sound file libsndfile reads; the object plays as many of its channels\n"
        << "as --channels says, all of them by default.\n"
        << "The output has the source's sample rate and holds what the object plays from its\n"
        << "first block on, the delay of its resynthesis included.\n\n"
        << renderOptionsHelp() << '\n'
        << "Attributes of " << object.hostClass
        << ", taken and constrained as the object takes them (a value\n"
        << "out of range is brought into range with a warning):\n";
    // The headings are an ordinary first row, so they count towards the column widths; a row added
    // below must fill its five cells in this order.
    std::vector<std::array<std::string, 5>> rows{
        {"ATTRIBUTE", "VALUES", "LABEL", "DEFAULT", "CONSTRAINTS"}};
    std::vector<std::array<std::string, 3>> buffers;
    using Kind = AttributeReference::Kind;
    const ObjectReference reference = referenceOf(object.hostClass);
    for (const AttributeReference& a : reference.attributes) {
      if (a.binding) continue;
      if (a.isBuffer()) {
        buffers.push_back({a.name, a.label,
                           a.kind == Kind::kInputBuffer
                               ? "the SOURCE file"
                               : "not set; --record writes what it would receive"});
        continue;
      }
      std::string constraints = a.range;
      // The parts present are joined by "; ", with no separator before the first. A fixed
      // attribute with a range of "1 to 8" reads "1 to 8; creation argument", one with neither
      // range nor options just "creation argument".
      if (!a.options.empty()) constraints += (constraints.empty() ? "" : "; ") + a.optionsText();
      if (a.fixed) constraints += constraints.empty() ? "creation argument" : "; creation argument";
      // A frame count takes precedence over the syntax of its kind, because the command line also
      // accepts a time for it, and a share only when it counts frames of the source.
      const std::string values = a.frameCount == FrameCount::kFramesOfSource ? "N|TIME|N%"
                                 : a.frameCount == FrameCount::kFrames       ? "N|TIME"
                                                                             : valueSyntax(a.kind);
      rows.push_back({"--" + a.name, values, a.label, a.defaultText(), constraints});
    }
    printTable(out, rows);
    out << "N|TIME: a number of analysis frames, or a time (3s, 250ms, 1m30s) taken in frames\n"
           "of the hop at the source's sample rate; N%: a share of the source's frames.\n";
    printNextAnalysis(out, reference);
    out << "\nWhat the attributes do:\n";
    for (const AttributeReference& a : reference.attributes)
      if (!a.binding && !a.isBuffer() && !a.note.empty()) printNote(out, "--" + a.name, a.note);
    for (const std::string& label : reference.analysisReplyLabels)
      out << "What the object reports on its right outlet, vesk-render prints on stderr, as\n"
             "\"vesk-render: "
          << label << " 0.25\".\n";
    if (!buffers.empty()) {
      out << "\nBuffers (not options):\n";
      for (const auto& b : buffers)
        out << "  " << b[0] << " (" << b[1] << "): " << b[2] << '\n';
    }
    out << "\n--record writes a header line, then a row per synthesised frame:\n";
    // The time column is put in front here, while analysisColumns below has to supply its complete
    // list, the common names included.
    printColumns(out, "time," + std::string(object.recordColumns), kRecordColumnTexts,
                 ownTexts<true>());
    out << "\n--analysis writes a header line, then a row per source frame:\n";
    printColumns(out, analysisColumns<Client>(), kAnalysisColumnTexts, ownTexts<false>());
  }

  // The columns every object's --record and --analysis begin with; the object's own are in
  // its RenderTraits.
  static constexpr ColumnText kRecordColumnTexts[] = {
      {"time", "the output time of the frame, in samples"}};
  // Kept apart from the record list because both have a "time" column with different meanings:
  // samples of output there, seconds of source here.
  static constexpr ColumnText kAnalysisColumnTexts[] = {
      {"frame", "the index of the source frame"},
      {"time", "the time of the frame's centre in the source, in seconds"},
      {"level", "the frame's energy in dB relative to the loudest frame (0), at least -120"}};

  // The text of `column`, the common one first; empty when it has none.
  static std::string columnText(std::span<const ColumnText> common, std::span<const ColumnText> own,
                                const std::string& column) {
    // The first match wins, so an object cannot replace the text of a common column by describing
    // the same name again.
    for (const auto texts : {common, own})
      for (const ColumnText& t : texts)
        if (column == t.name) return t.text;
    return {};
  }

private:
  using Traits = RenderTraits<Client>;

  template <bool record>
  static std::span<const ColumnText> ownTexts() {
    // The traits may leave out either list: the requires test picks the empty span then, and the
    // object's own columns are printed by name with no description.
    if constexpr (record && requires { Traits::kRecordColumnTexts; })
      return Traits::kRecordColumnTexts;
    else if constexpr (!record && requires { Traits::kAnalysisColumnTexts; })
      return Traits::kAnalysisColumnTexts;
    else
      return {};
  }

  // The object's reference, with its own words on each attribute.
  static ObjectReference referenceOf(const std::string& className) {
    return objectReference<Client>(className,
                                   std::string(objects::ObjectDescription<Client>::kInfo.text));
  }

  // "  --name  words...", the words wrapped at 80 columns, under the first line's indent.
  static void printNote(std::ostream& out, const std::string& name, const std::string& note) {
    printWrapped(out, "  " + name + " ", note, std::string(5, ' '));
  }

  // `text` after `first`, wrapped at 80 columns, each further line after `indent`.
  static void printWrapped(std::ostream& out, const std::string& first, const std::string& text,
                           const std::string& indent = "") {
    constexpr std::size_t kWidth = 80;
    std::string line = first;
    std::istringstream words(text);
    // Reading word by word drops the line breaks and repeated spaces of the text, so its own
    // layout does not survive.
    for (std::string word; words >> word;) {
      // The 1 is the space before the word: a line of 74 characters still takes a word of 5,
      // making 80, but not one of 6. The second test stops a word too long for any line from
      // leaving a blank line before it; it is put after the indent and runs past the width.
      if (line.size() + 1 + word.size() > kWidth && line.size() > indent.size()) {
        out << line << '\n';
        line = indent;
      }
      line += (line.empty() ? "" : " ") + word;
    }
    out << line << '\n';
  }

  // Which options an object reads only when it analyses, after the table: the renderer
  // analyses once, but the same attributes in a patch wait for the next analyze.
  static void printNextAnalysis(std::ostream& out, const ObjectReference& reference) {
    std::vector<std::string> names;
    for (const AttributeReference& a : reference.attributes)
      if (a.atNextAnalysis && !a.isBuffer()) names.push_back("--" + a.name);
    if (names.empty()) return;
    std::string text;
    // Gives "a", "a and b" or "a, b and c": of three names, k = 1 gets the comma since 2 < 3, and
    // k = 2 gets "and".
    for (std::size_t k = 0; k < names.size(); ++k)
      text += (k == 0 ? "" : k + 1 < names.size() ? ", " : " and ") + names[k];
    text += std::string(names.size() == 1 ? " applies" : " apply") +
            " at the next analysis: in a patch, a new value is heard only after the object's "
            "next analyze; the other attributes act at once.";
    printWrapped(out, "", text);
  }

  static void printColumns(std::ostream& out, const std::string& columns,
                           std::span<const ColumnText> common, std::span<const ColumnText> own) {
    std::vector<std::array<std::string, 2>> rows;
    std::size_t from = 0;
    while (from <= columns.size()) {
      // With no comma left, find returns npos and min makes it the end of the string. For
      // "time,level" the commas are taken at 4 and 10, so the next start is 11, past the size of
      // 10, and the loop ends after the last name.
      const std::size_t comma = std::min(columns.find(',', from), columns.size());
      const std::string name = columns.substr(from, comma - from);
      rows.push_back({name, columnText(common, own, name)});
      from = comma + 1;
    }
    printTable(out, rows);
  }

  template <std::size_t Columns>
  static void printTable(std::ostream& out,
                         const std::vector<std::array<std::string, Columns>>& rows) {
    // All rows are measured before one is printed, so each width is at least the size of any cell
    // in its column and the subtraction below cannot wrap.
    std::array<std::size_t, Columns> widths{};
    for (const auto& row : rows)
      for (std::size_t c = 0; c < Columns; ++c)
        widths[c] = std::max(widths[c], row[c].size());
    for (const auto& row : rows) {
      std::string line = " ";
      for (std::size_t c = 0; c < Columns; ++c) {
        line += ' ';
        line += row[c];
        // Pads to the column width plus one, and the next cell adds its own leading space, so
        // columns stand at least two apart. A cell of 5 characters in a column of 9 gets 5 spaces
        // here.
        if (c + 1 < Columns) line.append(widths[c] - row[c].size() + 1, ' ');
      }
      // An empty last cell, such as an attribute without constraints, would otherwise leave the
      // padding of the cells before it at the end of the line.
      while (!line.empty() && line.back() == ' ')
        line.pop_back();
      out << line << '\n';
    }
  }
};

} // namespace vesk::tools
