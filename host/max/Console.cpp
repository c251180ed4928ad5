/*
 * Passes each report on to the client's shared reporting functions, wrapping the object in a
 * MaxConsole that sends the resulting text to the host.
 */
#include "host/max/Console.hpp"

#include "client/ConsoleReport.hpp"

namespace vesk::max::impl {

using namespace client;

namespace {

// The host's console of one object.
struct MaxConsole {
  t_object* x;
  void error(const char* text) const noexcept { object_error(x, "%s", text); }
  void warning(const char* text) const noexcept { object_warn(x, "%s", text); }
  void post(const char* text) const noexcept { object_post(x, "%s", text); }
};

} // namespace

void printResult(t_object* x, const Result& result, bool force, bool warnings) {
  client::printResult(MaxConsole{x}, result, force, warnings);
}

bool checkResult(t_object* x, const Result& result) {
  return client::checkResult(MaxConsole{x}, result);
}

void reportException(t_object* x, const char* context) noexcept {
  // Without the client:: prefix, lookup would find just this namespace's own reportException,
  // which takes a t_object*.
  client::reportException(MaxConsole{x}, context);
}

} // namespace vesk::max::impl
