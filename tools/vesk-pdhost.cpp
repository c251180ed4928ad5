// vesk-pdhost: runs an object's Pd external in the stand-in Pd (standin/pd/) as a patch would:
// loads the external from its file and calls its setup function, fills an array from a WAV
// file, makes the object on it, seeds it, sends the analysis message and, once the dump
// outlet says it back, switches DSP on and writes what the object plays (24-bit WAV) and, per
// block, what its output array holds (CSV: the block's first sample, then the array's
// values). Of the objects' code it needs only the names in their tables (PatchNames), so that
// the same program runs the Linux external and, built for Windows beside the stand-in's
// pd.dll, the Windows one.

#include "standin/pd/PdHost.hpp"
#include "tools/PatchNames.hpp"
#include "tools/PendingFile.hpp"
#include "tools/WavFile.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

constexpr const char* kUsage =
    "Usage: vesk-pdhost EXTERNAL CLASS SOURCE.wav OUTPUT.wav SECONDS SEED RECORD.csv "
    "[RECORD_SIZE]\n";
constexpr int kBlockSize = 64;
constexpr double kAnalysisTimeoutSeconds = 120.0;

// The setup function Pd's loader calls for `className`: "setup_" and the name with each
// character a C name cannot hold as 0x<hex> where there is one, else "<name>_setup"; a final
// "~" is "_tilde" either way.
std::string setupName(std::string className) {
  bool tilde = !className.empty() && className.back() == '~';
  if (tilde) className.pop_back();
  std::string spelled;
  bool hex = false;
  for (char c : className) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      spelled += c;
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "0x%02x", static_cast<unsigned char>(c));
      spelled += code;
      hex = true;
    }
  }
  if (tilde) spelled += "_tilde";
  return hex ? "setup_" + spelled : spelled + "_setup";
}

void loadExternal(const std::string& path, const std::string& className) {
  const std::string name = setupName(className);
#ifdef _WIN32
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) throw std::runtime_error("cannot load " + path);
  auto setup =
      reinterpret_cast<void (*)()>(reinterpret_cast<void*>(GetProcAddress(module, name.c_str())));
#else
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) throw std::runtime_error(std::string("cannot load ") + dlerror());
  auto setup = reinterpret_cast<void (*)()>(dlsym(module, name.c_str()));
#endif
  if (!setup) throw std::runtime_error(path + " has no " + name);
  setup();
}

t_atom symbolAtom(const char* s) {
  t_atom a;
  SETSYMBOL(&a, gensym(s));
  return a;
}

bool said(const std::string& line) {
  const auto& lines = pdhost::transcript();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

int run(const std::vector<std::string>& args) {
  const std::string& external = args[0];
  const std::string& className = args[1];
  const vesk::tools::WavSound sound = vesk::tools::readWavFile(args[2]);
  const auto length = static_cast<std::int64_t>(std::round(std::stod(args[4]) * sound.sampleRate));
  const auto seed = static_cast<t_int>(std::stoll(args[5]));
  const long recordSize = args.size() > 7 ? std::stol(args[7]) : 2;

  loadExternal(external, className);
  const std::optional<vesk::tools::PatchNames> names = vesk::tools::patchNamesOf(className);
  if (!names) throw std::runtime_error(className + " is not one of the objects");
  std::vector<float> mono(static_cast<std::size_t>(sound.frames));
  for (std::int64_t i = 0; i < sound.frames; ++i)
    mono[static_cast<std::size_t>(i)] = sound.samples[static_cast<std::size_t>(i * sound.channels)];
  pdhost::setArray("src", mono);
  pdhost::setArray("rec", std::vector<float>(static_cast<std::size_t>(recordSize), 0.0f));
  const std::string sourceAttribute = "@" + names->source;
  const std::string recordAttribute = "@" + names->record;
  std::vector<t_atom> arguments{symbolAtom(sourceAttribute.c_str()), symbolAtom("src"),
                                symbolAtom(recordAttribute.c_str()), symbolAtom("rec")};
  t_pd* x = pdhost::create(className.c_str(), static_cast<int>(arguments.size()), arguments.data());
  if (!x) throw std::runtime_error("cannot make " + className);
  if (auto seeding = reinterpret_cast<void (*)(t_pd*, t_int)>(zgetfn(x, gensym("seedengines"))))
    seeding(x, seed);
  t_atom analyze = symbolAtom(names->analysis.c_str());
  pdhost::send(x, 1, &analyze);
  // The analysis runs on a thread of its own; Pd's clock polls it.
  const auto start = std::chrono::steady_clock::now();
  while (!said("outlet 1: " + names->analysis)) {
    for (const std::string& line : pdhost::transcript())
      if (line.rfind("error:", 0) == 0) throw std::runtime_error(line);
    if (std::chrono::steady_clock::now() - start >
        std::chrono::duration<double>(kAnalysisTimeoutSeconds))
      throw std::runtime_error("the analysis did not end");
    pdhost::advance(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  pdhost::startDSP(kBlockSize, static_cast<t_float>(sound.sampleRate));
  vesk::tools::PendingFile output(args[3]);
  vesk::tools::WavWriter writer(output, 1, sound.sampleRate, length);
  std::ofstream record(args[6], std::ios::binary | std::ios::trunc);
  std::vector<double> block(kBlockSize);
  for (std::int64_t done = 0; done < length; done += kBlockSize) {
    pdhost::tick();
    const t_sample* out = pdhost::signal(0);
    if (!out) throw std::runtime_error(className + " has no signal outlet");
    const auto frames = std::min<std::int64_t>(kBlockSize, length - done);
    std::copy(out, out + frames, block.begin());
    writer.write(block.data(), frames);
    t_garray* array = reinterpret_cast<t_garray*>(pd_findbyclass(gensym("rec"), garray_class));
    int size = 0;
    t_word* words = nullptr;
    record << done;
    if (array && garray_getfloatwords(array, &size, &words))
      for (int i = 0; i < size; ++i)
        record << ',' << words[i].w_float;
    record << '\n';
  }
  pdhost::stopDSP();
  pd_free(x);
  writer.checkComplete();
  output.finish();
  output.commit();
  if (!record) throw std::runtime_error("cannot write " + args[6]);
  for (const std::string& line : pdhost::transcript())
    if (line.rfind("error:", 0) == 0) throw std::runtime_error(line);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 7) {
    std::cerr << kUsage;
    return 2;
  }
  try {
    return run(args);
  } catch (const std::exception& e) {
    std::cerr << "vesk-pdhost: " << e.what() << '\n';
    return 1;
  }
}
