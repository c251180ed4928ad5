#pragma once

// What a host object says on its console about results and exceptions, the same in every
// binding. A binding passes its console: anything with error(text), warning(text) and
// post(text), each noexcept and printing the text as it is, never as a format.
//
//   struct MaxConsole { t_object* x; void error(const char* t) const noexcept {...} ... };
//   if (!checkResult(MaxConsole{x}, result)) return;

#include "client/Result.hpp"

#include <cstdio>
#include <exception>
#include <new>

namespace vesk::client {

// Errors always; warnings when forced or when the object's warnings are on.
template <typename Console>
void printResult(const Console& console, const Result& result, bool force, bool warnings) {
  if (result.status() == Result::kError)
    console.error(result.message().c_str());
  else if (result.status() == Result::kWarning && (force || warnings))
    console.warning(result.message().c_str());
}

// Prints the result; true when it lets the caller go on (success or warning).
template <typename Console>
bool checkResult(const Console& console, const Result& result) {
  switch (result.status()) {
  case Result::kOk:
    return true;
  case Result::kWarning:
    console.warning(result.message().c_str());
    return true;
  case Result::kError:
    console.error(result.message().c_str());
    return false;
  case Result::kCancelled:
    console.post("Job cancelled");
    return false;
  }
  return false;
}

// Called inside a catch block: the exception being handled becomes an error, "context: what".
// Nothing is allocated, so that running out of memory can be reported too.
template <typename Console>
void reportException(const Console& console, const char* context) noexcept {
  char text[1024];
  try {
    throw;
  } catch (const std::bad_alloc&) {
    std::snprintf(text, sizeof text, "%s: not enough memory", context);
  } catch (const std::exception& e) {
    std::snprintf(text, sizeof text, "%s: %s", context, e.what());
  } catch (...) {
    std::snprintf(text, sizeof text, "%s: unknown error", context);
  }
  console.error(text);
}

} // namespace vesk::client
