#pragma once

#include "client/ProcessState.hpp"

#include "maxhost_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vesk::test {

inline constexpr const char* kToyClass = "maxhost.toy~";

// A function as the host's generic method type (through void (*)(), as the cast is meant).
template <typename F>
method asMethod(F* f) {
  return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// Loads the test plug-in once per program.
inline void loadToy() {
  char error[512] = {};
  ASSERT_EQ(maxhost_load_class(MAXHOST_TEST_PLUGIN_DIR, kToyClass, error, sizeof error),
            MAX_ERR_NONE)
      << error;
}

// Runs the main thread's loop until nothing is under way: no analysis thread (nor one freeing
// what an analysis left), nothing due on the main thread.
inline void runMainUntilIdle() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (;;) {
    if (maxhost_main_pump() > 0) continue;
    // A thread sets its qelem before it stops counting itself.
    if (client::processState().analysisThreads().load() == 0 && maxhost_qelem_pending() == 0 &&
        maxhost_defer_pending() == 0 && maxhost_clock_pending() == 0)
      return;
    if (std::chrono::steady_clock::now() > until) {
      ADD_FAILURE() << "the main thread never came to rest";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// "analyze", and the main thread's loop until the analysis has ended and reported.
inline void analyzeAndWait(t_object* x) {
  maxhost_send_text(x, "analyze");
  runMainUntilIdle();
}

inline std::vector<t_maxhost_console_entry> consoleEntries() {
  std::vector<t_maxhost_console_entry> entries;
  for (long i = 0; i < maxhost_console_count(); ++i) {
    t_maxhost_console_entry e{};
    maxhost_console_entry(i, &e);
    entries.push_back(e);
  }
  return entries;
}

// The console's texts of one kind, optionally only those of one object.
inline std::vector<std::string> consoleTexts(int kind, t_object* object = nullptr) {
  std::vector<std::string> texts;
  for (const auto& e : consoleEntries())
    if (e.kind == kind && (!object || e.object == object)) texts.emplace_back(e.text);
  return texts;
}

inline std::string atomText(const t_atom& a) {
  switch (a.a_type) {
  case A_LONG:
    return std::to_string(a.a_w.w_long);
  case A_FLOAT:
    return std::to_string(a.a_w.w_float);
  case A_SYM:
    return a.a_w.w_sym->s_name;
  default:
    return "?";
  }
}

// An attribute's value as text, atoms joined by spaces.
inline std::string attrText(t_object* x, const char* name) {
  t_atom atoms[16];
  const long n = maxhost_attr_get(x, name, atoms, 16);
  if (n < 0) return "<none>";
  std::string text;
  for (long i = 0; i < n && i < 16; ++i) {
    if (i) text += ' ';
    text += atomText(atoms[i]);
  }
  return text;
}

// Message n out of an outlet as "selector atom atom ...".
inline std::string outletText(t_object* x, long outlet, long n) {
  const char* selector = nullptr;
  t_atom atoms[16];
  const long count = maxhost_outlet_message(x, outlet, n, &selector, atoms, 16);
  if (count < 0) return "<none>";
  std::string text = selector;
  for (long i = 0; i < count && i < 16; ++i) {
    text += ' ';
    text += atomText(atoms[i]);
  }
  return text;
}

} // namespace vesk::test
