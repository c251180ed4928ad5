// The table of common symbols that every plug-in initialises in its entry point. The host's
// own build compiles its table into each plug-in; this one holds the few symbols the binding
// sends, registers and compares by, interned once before the class is made.
#include "host/max/MaxApi.hpp"

namespace {

const char* const kCommonSymbols[] = {"box",   "dumpout",  "getname",   "latency",        "symbol",
                                      "long",  "atom",     "atom_long", "float64",        "label",
                                      "style", "enumvals", "dsp_add64", "buffer_modified"};

} // namespace

extern "C" void common_symbols_init(void) {
  for (const char* name : kCommonSymbols)
    gensym(name);
}
