// The stand-in host's console: texts recorded with their object, echoed on request.
#include "HostState.hpp"

#include <cstdarg>
#include <cstdio>

namespace maxhost {

namespace {

std::string vformat(const char* fmt, va_list args) {
  if (!fmt) return {};
  // Measuring uses up a va_list, so it works on a copy and leaves `args` for the real formatting.
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::string text(static_cast<size_t>(n), '\0');
  // The length passed includes the terminator, which lands on the string's own closing null: "a
  // %d" with 12 measures 4 and passes 5.
  std::vsnprintf(text.data(), text.size() + 1, fmt, args);
  return text;
}

} // namespace

// The caller must not hold state().lock, since consoleAdd takes it.
void hostFault(t_object* x, std::string text) {
  state().faults.fetch_add(1);
  consoleAdd(MAXHOST_FAULT, x, std::move(text));
}

void consoleAdd(int kind, t_object* x, std::string text) {
  // The echo has to come before the text is moved into the console below.
  if (state().echo.load()) {
    static const char* const kNames[] = {"post", "warning", "error", "fault"};
    // The mask keeps the index between 0 and 3, within the four names.
    std::fprintf(stderr, "[maxhost %s] %s\n", kNames[kind & 3], text.c_str());
  }
  std::lock_guard<std::mutex> guard(state().lock);
  state().console.push_back(ConsoleEntry{kind, x, std::move(text)});
}

} // namespace maxhost

using namespace maxhost;

extern "C" {

void object_post(t_object* x, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  consoleAdd(MAXHOST_POST, x, vformat(fmt, args));
  va_end(args);
}

void object_warn(t_object* x, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  consoleAdd(MAXHOST_WARN, x, vformat(fmt, args));
  va_end(args);
}

void object_error(t_object* x, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  consoleAdd(MAXHOST_ERROR, x, vformat(fmt, args));
  va_end(args);
}

} // extern "C"
