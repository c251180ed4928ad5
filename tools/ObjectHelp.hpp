#pragma once

// The help text of one object: how to render it, the renderer's options, and a table of its
// attributes made from its parameter table (values, label, default, constraints), then its
// buffers and the columns of --record.

#include "client/FFTParams.hpp"
#include "client/ParameterNames.hpp"
#include "client/ParameterTypes.hpp"
#include "client/Result.hpp"
#include "client/VeskClient.hpp"
#include "tools/AnalysisWriter.hpp"
#include "tools/CommandLine.hpp"
#include "tools/RenderObject.hpp"
#include "tools/RenderableClient.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

namespace vesk::client {

template <typename Client>
class ObjectHelp {
  using Wrapper = ClientWrapper<Client>;

public:
  static void print(const RenderObject& object, std::ostream& out) {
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
      if constexpr (isBufferKind<Kind>) {
        buffers.push_back({attributeName(d.name), d.description,
                           I == kSourceIndex<Client>
                               ? "the SOURCE file"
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
        rows.push_back({"--" + attributeName(d.name), valuesText<Kind>(), d.description,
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
    out << "The table of --analysis holds: " << analysisColumns<Client>() << '\n';
  }

private:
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
};

} // namespace vesk::client
