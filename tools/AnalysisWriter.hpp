#pragma once

// Writes what an analysis decided about each source frame as CSV, for looking at or plotting
// in any tool: one header line, then one row per frame with the frame index, the time of its
// centre in seconds, its level in dB relative to the loudest frame (0; floored like the
// analysis's own levels) and the object's own columns. An object adds columns by declaring
// kAnalysisColumns and analysisValues in its RenderTraits (facts of the whole analysis are
// columns too, the same on every row).

#include "core/VeskTensor.hpp"
#include "tools/CsvFile.hpp"
#include "tools/RenderTraits.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace vesk::tools {

// The tools drive the clients, in their terms.
using namespace client;

template <typename Client>
std::string analysisColumns() {
  std::string columns = "frame,time,level";
  if constexpr (requires { RenderTraits<Client>::kAnalysisColumns; }) {
    columns += ',';
    columns += RenderTraits<Client>::kAnalysisColumns;
  }
  return columns;
}

template <typename Client>
class AnalysisWriter {
public:
  explicit AnalysisWriter(const std::string& path) : mFile(path) {}

  // The table of `engine`, analysed from a source of `sampleRate` Hz.
  void write(const typename Client::Engine& engine, double sampleRate) {
    const std::string columns = analysisColumns<Client>();
    mFile.writeLine(columns);
    RealVector values(static_cast<Index>(std::count(columns.begin(), columns.end(), ',')) - 2);
    std::string line;
    const std::vector<double> levels = engine.levelsBelowLoudest();
    for (Index frame = 0; frame < engine.numFrames(); ++frame) {
      line = std::to_string(frame);
      line += ',';
      CsvFile::appendNumber(line, static_cast<double>(frame * engine.hopSize()) / sampleRate);
      line += ',';
      CsvFile::appendNumber(line, levels[static_cast<std::size_t>(frame)]);
      if constexpr (requires { RenderTraits<Client>::kAnalysisColumns; }) {
        RenderTraits<Client>::analysisValues(engine, frame, values.view());
        for (Index i = 0; i < values.size(); ++i) {
          line += ',';
          CsvFile::appendNumber(line, values(i));
        }
      }
      mFile.writeLine(line);
    }
  }

  void finish() { mFile.finish(); }
  void commit() { mFile.commit(); }

private:
  CsvFile mFile;
};

} // namespace vesk::tools
