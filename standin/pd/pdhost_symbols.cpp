// The stand-in Pd's symbols: one per name, kept for the life of the process, as in Pd.
#include "HostState.hpp"

#include <deque>
#include <unordered_map>

extern "C" {
t_symbol s_bang = {"bang", nullptr, nullptr};
t_symbol s_float = {"float", nullptr, nullptr};
t_symbol s_list = {"list", nullptr, nullptr};
t_symbol s_anything = {"anything", nullptr, nullptr};
t_symbol s_signal = {"signal", nullptr, nullptr};

t_symbol* gensym(const char* s) {
  pdhost::onPdThread("gensym");
  // The names are the table's keys, which stay where they are.
  static std::unordered_map<std::string, t_symbol*> table = {
      {"bang", &s_bang},         {"float", &s_float},   {"list", &s_list},
      {"anything", &s_anything}, {"signal", &s_signal},
  };
  static std::deque<t_symbol> made;
  auto [found, added] = table.try_emplace(s, nullptr);
  if (added) found->second = &made.emplace_back(t_symbol{found->first.c_str(), nullptr, nullptr});
  return found->second;
}

// Only symbol atoms are handled: the binding asks only of atoms it has seen to be symbols.
t_symbol* atom_getsymbol(const t_atom* a) {
  pdhost::onPdThread("atom_getsymbol");
  if (a->a_type != A_SYMBOL) pdhost::fault("atom_getsymbol of an atom that is no symbol");
  return a->a_w.w_symbol;
}

} // extern "C"
