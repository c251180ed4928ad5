// The Pd binding's objects in a stand-in Pd (standin/pd/): random creation arguments and
// message sequences as a patch could send them, with arrays made, resized and deleted, DSP
// switched on and off and blocks played in between. The first byte picks the object, the
// first line is its box's arguments, and every further line is either a message to it in
// Pd's syntax ("analyze", "fftsettings 256 128", "get threshold", "0.5", "list 1 2", "bang";
// a word that reads as a number is a float, "(pointer)" a pointer atom) or, after a '#', what
// the patch or the scheduler does:
//
//   #array NAME [FRAMES [VALUE...]]   makes the array anew: the values repeated, or a tone
//   #resize NAME FRAMES               #delete NAME
//   #dsp 1 [BLOCK [RATE]]             #dsp 0
//   #blocks N                         N scheduler ticks: the clocks due, then a block each
//   #wait [MS]                        time passes; by default until no clock is set
//   #new                              the box made again, the old object deleted
//
// Every patch starts with an array "src" holding a tone and a short array "out". Any of it
// may be refused with an error; none of it may crash, hang, leak, call Pd from another thread,
// allocate while the blocks play (under AddressSanitizer) or send a sample that is not finite.
//
// Analyses run on worker threads of their own. Before any clock fires, the target waits until
// every worker has ended, so that each poll finds its analysis done; with the engines seeded,
// every run of an input does the same. Sizes are kept small (see FuzzInput.hpp); a patch plays
// at most kMaxPlayedFrames and sends at most kMaxAnalyses "analyze" messages.

#include "VeskObjects.hpp"
#include "client/AnalysisThreads.hpp"
#include "client/ProcessState.hpp"
#include "fuzz/FuzzInput.hpp"
#include "host/pd/PdObject.hpp"
#include "standin/pd/PdHost.hpp"

#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vesk;
using client::ClientWrapper;
using pd::PdObject;

using objects::kObjectInfos;
constexpr long kMaxArrayFrames = static_cast<long>(fuzz::kSourceFrames);
constexpr int kMaxBlockSize = 2048;
constexpr long kMaxPlayedFrames = 1 << 14;

t_gpointer gPointer{};

std::size_t threadCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

// Threads besides the patch's analyses (the fuzzer's own): counted at the start of each input.
std::size_t gOtherThreads = 0;

// Waits until the analyses' threads, those queued to start included, have not only finished
// but gone, so that what they free is freed within the input that made it.
void waitForAnalyses() {
  while (client::processState().analysisThreads().load() > 0 || threadCount() > gOtherThreads)
    std::this_thread::yield();
}

std::vector<t_atom> atomsOf(const std::vector<std::string>& words) {
  std::vector<t_atom> atoms(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    double value = 0;
    if (words[i] == "(pointer)")
      SETPOINTER(&atoms[i], &gPointer);
    else if (fuzz::parseNumber(words[i], value))
      SETFLOAT(&atoms[i], static_cast<t_float>(value));
    else
      SETSYMBOL(&atoms[i], gensym(words[i].c_str()));
  }
  return atoms;
}

// The number a word holds, within [lowest, highest]; `fallback` for a word that holds none.
double numberIn(const std::vector<std::string>& words, std::size_t i, double lowest, double highest,
                double fallback) {
  double value = 0;
  if (i >= words.size() || !fuzz::parseNumber(words[i], value) || std::isnan(value))
    return fallback;
  return std::fmin(std::fmax(value, lowest), highest);
}

class Patch {
public:
  Patch(const char* className, std::string arguments) : mClassName(className) {
    fuzz::capFixedSizes(arguments);
    mArguments = atomsOf(fuzz::splitWords(arguments));
    pdhost::setArray("src", fuzz::alternatingTone(fuzz::kSourceFrames));
    pdhost::setArray("out", std::vector<float>(16, 0.0f));
    makeObject();
  }

  ~Patch() {
    if (mObject) pd_free(mObject);
  }

  bool made() const { return mObject != nullptr; }

  void line(const std::string& text) {
    std::vector<std::string> words = fuzz::splitWords(text);
    if (!words.empty() && words[0].starts_with('#'))
      command(words);
    else if (!words.empty())
      message(words);
  }

private:
  void makeObject() {
    mObject = pdhost::create(mClassName, static_cast<int>(mArguments.size()), mArguments.data());
  }

  void message(const std::vector<std::string>& words) {
    if (words[0] == "analyze" && ++mAnalyses > fuzz::kMaxAnalyses) return;
    std::vector<t_atom> atoms = atomsOf(words);
    if (mObject) pdhost::send(mObject, static_cast<int>(atoms.size()), atoms.data());
  }

  void command(const std::vector<std::string>& words) {
    const std::string& what = words[0];
    const std::string name = words.size() > 1 ? words[1] : "";
    if (what == "#array") {
      const auto frames =
          static_cast<std::size_t>(numberIn(words, 2, 0, kMaxArrayFrames, kMaxArrayFrames));
      std::vector<float> values;
      for (std::size_t i = 3; i < words.size(); ++i)
        if (double v = 0; fuzz::parseNumber(words[i], v)) values.push_back(static_cast<float>(v));
      std::vector<float> samples = fuzz::alternatingTone(frames);
      for (std::size_t i = 0; i < frames && !values.empty(); ++i)
        samples[i] = values[i % values.size()];
      pdhost::setArray(name, samples);
    } else if (what == "#resize") {
      pdhost::resizeArray(name, static_cast<long>(numberIn(words, 2, 0, kMaxArrayFrames, 0)));
    } else if (what == "#delete") {
      pdhost::deleteArray(name);
    } else if (what == "#dsp") {
      if (numberIn(words, 1, 0, 1, 0) == 0) return pdhost::stopDSP();
      // Pd's blocks are powers of two.
      const double block = numberIn(words, 2, 1, kMaxBlockSize, pdhost::blockSize());
      const double rate = numberIn(words, 3, 1, 384000, pdhost::sampleRate());
      pdhost::startDSP(1 << static_cast<int>(std::log2(block)), static_cast<t_float>(rate));
    } else if (what == "#blocks") {
      const long blocks = static_cast<long>(numberIn(words, 1, 0, kMaxPlayedFrames, 1));
      for (long i = 0; i < blocks && mPlayedFrames < kMaxPlayedFrames; ++i) {
        pdhost::tick();
        mPlayedFrames += pdhost::blockSize();
      }
    } else if (what == "#wait") {
      if (words.size() > 1)
        pdhost::advance(numberIn(words, 1, 0, 60000, 0));
      else
        pdhost::settle();
    } else if (what == "#new") {
      if (mObject) pd_free(mObject);
      makeObject();
    }
  }

  const char* mClassName;
  std::vector<t_atom> mArguments;
  t_pd* mObject = nullptr;
  long mPlayedFrames = 0;
  int mAnalyses = 0;
};

// Seeded, so that every run of an input walks the same way.
template <typename Client>
void makeClass(const char* name) {
  PdObject<ClientWrapper<Client>>::makeClass(name);
  PdObject<ClientWrapper<Client>>::seedNewObjects(1);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::limitObjects();
  client::AnalysisThreads::prepare(); // the thread that starts the others: one of the fuzzer's
  objects::AllObjects::forEach([]<typename Client>() {
    makeClass<Client>(objects::ObjectDescription<Client>::kInfo.hostClass);
  });
  pdhost::setBeforeClock(&waitForAnalyses);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  gOtherThreads = threadCount();
  const std::vector<std::string> lines = fuzz::splitLines(data + 1, size - 1);
  {
    Patch patch(kObjectInfos[data[0] % std::size(kObjectInfos)].hostClass, lines[0]);
    for (std::size_t i = 1; i < lines.size() && patch.made(); ++i)
      patch.line(lines[i]);
  }
  waitForAnalyses();
  pdhost::reset();
  return 0;
}
