// The stand-in Pd's signal chain: the dsp methods add perform routines, a tick runs them.
#include "HostState.hpp"
#include "PdHost.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

// Under AddressSanitizer the allocations made while the chain runs are counted: the perform
// routines must allocate nothing.
#if defined(__SANITIZE_ADDRESS__)
#define PDHOST_COUNTS_ALLOCATIONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test stands in an #if of its own because a preprocessor that lacks __has_feature
// could not parse its call, even behind a defined() check on the same line.
#define PDHOST_COUNTS_ALLOCATIONS 1
#endif
#endif

#if defined(PDHOST_COUNTS_ALLOCATIONS)
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                              void (*)(const volatile void*));
void __sanitizer_print_stack_trace();
}
#endif

namespace pdhost {

namespace {

// Allocations on Pd's thread while the chain runs.
thread_local bool tPerforming = false;
// Shared by all threads, unlike the flag above, but the hook raises it only on a thread whose own
// tPerforming is set.
std::size_t gPerformAllocations = 0;

#if defined(PDHOST_COUNTS_ALLOCATIONS)
// The first one's stack is printed, to show where the fault is.
void countAllocation(const volatile void*, std::size_t) {
  // The counter goes up before the trace prints, so an allocation made by the printing itself is
  // counted but starts no second trace.
  if (tPerforming && gPerformAllocations++ == 0) __sanitizer_print_stack_trace();
}
void ignoreFree(const volatile void*) {}
// Exists for its initialiser, which installs the hooks when the namespace's variables are set up;
// the value is not read.
[[maybe_unused]] const int gHooks =
    __sanitizer_install_malloc_and_free_hooks(&countAllocation, &ignoreFree);
#endif

// Lays a routine out as Pd does: the function in one word, then its n arguments. The entry keeps
// an offset rather than a pointer, since the chain may move as it grows. Routines with 2 and 3
// arguments start at 0 and 3 and fill 7 words.
void addRoutine(t_perfroutine f, int n, const t_int* vec) {
  if (!state().buildingChain) fault("a perform routine added outside a dsp method");
  state().entries.push_back({state().chain.size(), n});
  state().chain.push_back(reinterpret_cast<t_int>(f));
  state().chain.insert(state().chain.end(), vec, vec + n);
}

// w[0] is the routine itself, so its arguments begin at w[1]. The return value skips all three
// words, which is what tick() checks for.
t_int* zeroPerform(t_int* w) {
  std::fill_n(reinterpret_cast<t_sample*>(w[1]), static_cast<int>(w[2]), t_sample(0));
  return w + 3;
}

// The signal borrows its samples from the vector added alongside it, so the two lists grow
// together and are cleared together.
t_signal* newSignal() {
  State& s = state();
  s.signalVectors.emplace_back(static_cast<std::size_t>(s.blockSize));
  auto& signal = s.signals.emplace_back(std::make_unique<t_signal>());
  signal->s_n = s.blockSize;
  signal->s_vec = s.signalVectors.back().data();
  signal->s_sr = s.sampleRate;
  signal->s_vecsize = s.blockSize;
  return signal.get();
}

} // namespace

// Builds the chain afresh instead of patching it. The clearing comes before the dspOn test so that
// stopping leaves nothing behind; pointers got earlier from signal() are dead afterwards.
void rebuildChain() {
  State& s = state();
  s.chain.clear();
  s.entries.clear();
  s.signals.clear();
  s.signalVectors.clear();
  if (!s.dspOn) return;
  // Objects in the order they were made, as they stand in the patch.
  std::vector<std::pair<std::uint64_t, t_pd*>> objects;
  for (auto& [x, record] : s.objects)
    objects.emplace_back(record.serial, x);
  // Serials come from a counter that pd_new raises for each object, so no two tie and the sort
  // never falls back on comparing addresses.
  std::sort(objects.begin(), objects.end());
  for (auto [serial, x] : objects) {
    ObjectRecord& record = s.objects.at(x);
    const t_class::Method* dsp = record.pdClass->find(gensym("dsp"));
    // A "dsp" taken as A_GIMME is an ordinary message with another signature, so calling it with a
    // signal array would be wrong.
    if (!dsp || dsp->type != A_CANT) continue;
    // No signal inlets: only outlets make signals. An array of just their number, so that
    // reading past it is caught.
    std::size_t count = 0;
    for (const auto& outlet : record.outlets)
      count += outlet->type == &s_signal;
    const auto signals = std::make_unique<t_signal*[]>(count);
    // Numbering runs on from object to object: if the first has two signal outlets they are
    // signal(0) and signal(1), and the next object's begin at signal(2).
    for (std::size_t i = 0; i < count; ++i)
      signals[i] = newSignal();
    // addRoutine() faults unless this flag is up, which ties each routine to a dsp method being
    // run from here.
    s.buildingChain = true;
    reinterpret_cast<void (*)(t_pd*, t_signal**)>(dsp->fn)(x, signals.get());
    s.buildingChain = false;
  }
}

// The settings must be stored before the rebuild, because newSignal() sizes the vectors from them
// and dsp methods may ask for the sample rate.
void startDSP(int blockSize, t_float sampleRate) {
  state().dspOn = true;
  state().blockSize = blockSize;
  state().sampleRate = sampleRate;
  rebuildChain();
}

void stopDSP() {
  state().dspOn = false;
  rebuildChain();
}

// Null past the last signal, and so for every k once the chain is stopped. The pointer lasts until
// the next rebuild.
const t_sample* signal(std::size_t k) {
  const State& s = state();
  return k < s.signalVectors.size() ? s.signalVectors[k].data() : nullptr;
}

t_float sampleRate() {
  return state().sampleRate;
}

int blockSize() {
  return state().blockSize;
}

void tick() {
  State& s = state();
  advance(1000.0 * s.blockSize / s.sampleRate);
  if (!s.dspOn) return;
  // Filling with not-a-number makes a sample that no routine writes fail the finite check at the
  // end, instead of passing with the last block's value.
  for (auto& vector : s.signalVectors)
    std::fill(vector.begin(), vector.end(), std::numeric_limits<t_sample>::quiet_NaN());
  gPerformAllocations = 0;
  tPerforming = true;
  for (const ChainEntry& entry : s.entries) {
    t_int* w = s.chain.data() + entry.start;
    const t_int* next = reinterpret_cast<t_perfroutine>(w[0])(w);
    // A routine returns the address of the next one, its own word plus its arguments further on: w
    // + 3 for two arguments.
    if (next != w + entry.arguments + 1) fault("a perform routine returned past another place");
  }
  tPerforming = false;
  if (gPerformAllocations != 0)
    fault("the perform routines allocated " + std::to_string(gPerformAllocations) + " times");
  for (const auto& vector : s.signalVectors)
    for (std::size_t i = 0; i < vector.size(); ++i)
      if (!std::isfinite(vector[i]))
        fault("output sample " + std::to_string(i) + " is " + std::to_string(vector[i]));
}

// Returns to the starting state between patches. Objects or clocks still alive are a fault, listed
// together in one message, and the transcript is cleared only after that check because fault()
// prints its last lines.
void reset() {
  State& s = state();
  stopDSP();
  s.arrays.clear();
  std::string left;
  for (auto& [x, record] : s.objects) {
    left += " an object of ";
    left += record.pdClass->name;
    left += ',';
  }
  if (!s.clocks.empty()) {
    left += ' ';
    left += std::to_string(s.clocks.size());
    left += " clocks,";
  }
  if (!left.empty()) fault(std::string("left at the end of the patch:").append(left));
  s.transcript.clear();
  s.now = 0;
  s.clocksSet = 0;
  s.blockSize = 64;
  s.sampleRate = 44100;
}

} // namespace pdhost

using namespace pdhost;

extern "C" {

void dsp_addv(t_perfroutine f, int n, t_int* vec) {
  onPdThread("dsp_addv");
  // A null vec is accepted as long as n is 0, since nothing is then read through it.
  if (n < 0 || (n > 0 && !vec)) fault("dsp_addv with no arguments");
  addRoutine(f, n, vec);
}

void dsp_add_zero(t_sample* out, int n) {
  onPdThread("dsp_add_zero");
  // A local array is enough, because addRoutine() copies the words into the chain.
  const t_int args[] = {reinterpret_cast<t_int>(out), n};
  addRoutine(&zeroPerform, 2, args);
}

t_float sys_getsr(void) {
  onPdThread("sys_getsr");
  return state().sampleRate;
}

} // extern "C"
