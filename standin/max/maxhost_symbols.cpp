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

} // namespace

extern "C" {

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
