// The objects in the stand-in host: random creation arguments, attribute settings and
// messages, as a patch could send them. The first byte picks the object; the first line is
// its box's arguments, every further line a message ("analyze", "fftsettings 1024 ...") or,
// starting with '@', an attribute and its values ("@threshold 0.5"). Any of it may be
// refused with a console error; none of it may crash, hang or leak.
//
// The source, the maximum FFT size and the number of analyses are kept small (see
// FuzzInput.hpp): the settings still range over every frame count a short sound has.

#include "VeskObjectInfos.hpp"
#include "fuzz/FuzzInput.hpp"
#include "maxhost_control.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using vesk::objects::kObjectInfos;

// A short source the arguments can name, so that "analyze" has something to work on.
void makeSourceBuffer() {
  std::vector<float> samples = vesk::fuzz::alternatingTone(vesk::fuzz::kSourceFrames);
  maxhost_buffer_new("src", static_cast<long>(samples.size()), 1, 44100.0, samples.data());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vesk::fuzz::limitObjects();
  for (const auto& info : kObjectInfos) {
    const char* name = info.hostClass;
    char error[512] = {};
    if (maxhost_load_class(VESK_PLUGIN_DIR, name, error, sizeof error) != MAX_ERR_NONE) {
      std::fprintf(stderr, "cannot load %s: %s\n", name, error);
      std::abort();
    }
  }
  makeSourceBuffer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::vector<std::string> lines = vesk::fuzz::splitLines(data + 1, size - 1);
  vesk::fuzz::capFixedSizes(lines[0]);
  t_object* x =
      maxhost_new_text(kObjectInfos[data[0] % std::size(kObjectInfos)].hostClass, lines[0].c_str());
  if (x) {
    int analyses = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      if (!line.empty() && line[0] == '@') {
        const std::size_t space = line.find(' ');
        const std::string name = line.substr(1, space == std::string::npos ? space : space - 1);
        const std::string values = space == std::string::npos ? "" : line.substr(space + 1);
        maxhost_attr_set_text(x, name.c_str(), values.c_str());
      } else if (!line.empty()) {
        const std::vector<std::string> words = vesk::fuzz::splitWords(line);
        const bool analyze = !words.empty() && words[0] == "analyze";
        if (!analyze || ++analyses <= vesk::fuzz::kMaxAnalyses) maxhost_send_text(x, line.c_str());
      }
      maxhost_main_pump();
    }
    object_free(x);
  }
  maxhost_clock_fire();
  maxhost_console_clear();
  if (maxhost_fault_count() != 0) {
    std::fprintf(stderr, "an exception escaped into the host\n");
    std::abort();
  }
  return 0;
}
