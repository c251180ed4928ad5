// The stand-in host's symbols: one per text, for the life of the process.
#include "HostState.hpp"

#include <mutex>
#include <string>
#include <unordered_map>

namespace {

struct SymbolTable {
  std::mutex lock;
  std::unordered_map<std::string, t_symbol*> symbols;
};

// Plug-ins may hold symbols in their own static storage, which outlives any ordering of
// static destructors.
SymbolTable& symbolTable() {
  static SymbolTable* table = new SymbolTable;
  return *table;
}

// The table SDK-built plug-ins fetch in common_symbols_init: a C long, the table's version,
// then one symbol per entry, 1454 in the host's SDK. Which text each entry holds is the
// host's; the stand-in's entries are all the empty symbol, so that reading any of them is
// safe, but a plug-in that compares by them matches nothing (the binding interns its own
// symbols by name).
struct CommonSymbolsTable {
  long version = 0;
  t_symbol* entries[1454] = {};
};

} // namespace

extern "C" {

t_common_symbols_table* common_symbols_gettable(void) {
  static CommonSymbolsTable* table = [] {
    auto* made = new CommonSymbolsTable;
    for (t_symbol*& entry : made->entries)
      entry = gensym("");
    return made;
  }();
  return reinterpret_cast<t_common_symbols_table*>(table);
}

t_symbol* gensym(const char* s) {
  SymbolTable& table = symbolTable();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.symbols.find(s ? s : "");
  if (it != table.symbols.end()) return it->second;
  auto inserted = table.symbols.emplace(s ? s : "", nullptr).first;
  // The name is not const in the host's API, yet no one may write it.
  inserted->second = new t_symbol{const_cast<char*>(inserted->first.c_str()), nullptr};
  return inserted->second;
}

t_symbol* gensym_tr(const char* s) {
  return gensym(s);
}

char* strncpy_zero(char* dst, const char* src, long size) {
  if (!dst || size <= 0) return dst;
  long i = 0;
  if (src)
    for (; i < size - 1 && src[i]; ++i)
      dst[i] = src[i];
  dst[i] = '\0';
  return dst;
}

} // extern "C"
