#pragma once

// The stand-in Pd's own records behind the opaque types of m_pd.h, and the state they live in.
// Everything runs on one thread, Pd's; a call from another thread is a fault of the caller.

#include "m_pd.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct _class {
  std::string name;
  t_newmethod newMethod = nullptr;
  t_method freeMethod = nullptr;
  std::size_t size = 0;
  // A method by selector: A_GIMME gets the message, A_CANT only calls from Pd itself.
  struct Method {
    t_symbol* selector;
    t_method fn;
    t_atomtype type;
  };
  std::vector<Method> methods;
  t_method anything = nullptr;

  const Method* find(t_symbol* selector) const {
    for (const Method& m : methods)
      if (m.selector == selector) return &m;
    return nullptr;
  }
};

struct _outlet {
  t_object* owner;
  t_symbol* type;
  int index;
};

struct _clock {
  void* owner;
  t_method fn;
  bool set = false;
  double due = 0;
  std::uint64_t order = 0;
};

struct _garray {
  t_pd pd; // garray_class, as every object of Pd starts with its class
  t_symbol* name;
  std::vector<t_word> words;
};

namespace pdhost {

struct ObjectRecord {
  t_class* pdClass;
  std::uint64_t serial; // the order objects were made in, which the signal chain follows
  std::vector<std::unique_ptr<t_outlet>> outlets;
};

// A perform routine's place in the chain and the number of arguments after its pointer.
struct ChainEntry {
  std::size_t start;
  int arguments;
};

struct State {
  std::map<std::string, std::unique_ptr<t_class>> classes;
  std::map<t_pd*, ObjectRecord> objects;
  std::uint64_t objectsMade = 0;
  std::set<t_clock*> clocks;
  std::map<t_symbol*, std::unique_ptr<t_garray>> arrays;
  // What the objects printed and sent, one line each.
  std::vector<std::string> transcript;
  double now = 0;
  std::uint64_t clocksSet = 0;
  void (*beforeClock)() = nullptr;
  bool dspOn = false;
  int blockSize = 64;
  t_float sampleRate = 44100;
  // The perform routines in order: each routine's pointer, then its arguments.
  std::vector<t_int> chain;
  std::vector<ChainEntry> entries;
  bool buildingChain = false;
  std::vector<std::unique_ptr<t_signal>> signals;
  std::vector<std::vector<t_sample>> signalVectors;
};

State& state();

// Aborts with the message, after the end of the transcript: a fault of the code that called
// into Pd.
[[noreturn]] void fault(const std::string& message);

// Adds a line to the transcript (and prints it, when PDHOST_ECHO is set).
void record(std::string line);

// Every call from the binding comes through here first.
void onPdThread(const char* function);

ObjectRecord* findObject(const void* x);

// The signal chain made anew from every object's dsp method (the chain stays empty while
// DSP is off).
void rebuildChain();

} // namespace pdhost
