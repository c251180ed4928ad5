// The stand-in Pd's outlets and console, recorded as the lines of one transcript.
#include "HostState.hpp"
#include "PdHost.hpp"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace pdhost {

namespace {

// Formats in two passes, the first only measuring. That pass works on a copy because vsnprintf
// uses up the list it is given. A negative result, meaning a format error, is treated as length 0.
std::string formatted(const char* fmt, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  // The extra one lets the terminator land on the string's own null.
  std::vsnprintf(text.data(), text.size() + 1, fmt, args);
  return text;
}

std::string atomText(const t_atom& a) {
  switch (a.a_type) {
  case A_FLOAT: {
    char text[32];
    // %g keeps six significant digits, so 0.1234567 is recorded as 0.123457.
    std::snprintf(text, sizeof text, "%g", a.a_w.w_float);
    return text;
  }
  case A_SYMBOL:
    if (!a.a_w.w_symbol) fault("an outlet message holds a symbol atom without a symbol");
    return a.a_w.w_symbol->s_name;
  case A_POINTER:
    return "(pointer)";
  default:
    fault("an outlet message holds an atom of type " + std::to_string(a.a_type));
  }
}

} // namespace

} // namespace pdhost

using namespace pdhost;

extern "C" {

t_outlet* outlet_new(t_object* owner, t_symbol* s) {
  onPdThread("outlet_new");
  ObjectRecord* object = findObject(owner);
  if (!object) fault("outlet_new for an object that does not exist");
  auto& outlets = object->outlets;
  // The index is the count before the addition, so the first outlet is 0. The object's record owns
  // the outlet through a pointer, which keeps its address fixed as the list grows and frees it
  // with the record in pd_free.
  outlets.push_back(std::make_unique<_outlet>(_outlet{owner, s, static_cast<int>(outlets.size())}));
  return outlets.back().get();
}

void outlet_anything(t_outlet* x, t_symbol* s, int argc, t_atom* argv) {
  onPdThread("outlet_anything");
  const ObjectRecord* object = x ? findObject(x->owner) : nullptr;
  // Being in range is not enough: the outlet stored at that index must be this very one.
  if (!object || static_cast<std::size_t>(x->index) >= object->outlets.size() ||
      object->outlets[static_cast<std::size_t>(x->index)].get() != x)
    fault("outlet_anything on an outlet of no object");
  if (x->type == &s_signal) fault("outlet_anything on a signal outlet");
  if (!s || argc < 0 || (argc > 0 && !argv)) fault("outlet_anything with no selector or atoms");
  // Selector "list" with atoms 3 and 4 on the second outlet gives "outlet 1: list 3 4".
  std::string line = "outlet " + std::to_string(x->index) + ": " + s->s_name;
  for (int i = 0; i < argc; ++i) {
    line += ' ';
    line += atomText(argv[i]);
  }
  record(std::move(line));
}

void post(const char* fmt, ...) {
  onPdThread("post");
  va_list args;
  va_start(args, fmt);
  record(formatted(fmt, args));
  va_end(args);
}

void pd_error(const void* object, const char* fmt, ...) {
  onPdThread("pd_error");
  // A null object is allowed and means an error tied to none; any other must be alive.
  if (object && !findObject(object)) fault("pd_error for an object that does not exist");
  va_list args;
  va_start(args, fmt);
  record("error: " + formatted(fmt, args));
  va_end(args);
}

} // extern "C"
