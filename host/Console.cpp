#include "host/Console.hpp"

#include <exception>
#include <new>

namespace vesk::client::impl {

void printResult(t_object* x, const Result& result, bool force, bool warnings) {
  switch (result.status()) {
  case Result::kError:
    object_error(x, "%s", result.message().c_str());
    break;
  case Result::kWarning:
    if (force || warnings) object_warn(x, "%s", result.message().c_str());
    break;
  default:
    break;
  }
}

bool checkResult(t_object* x, const Result& result) {
  switch (result.status()) {
  case Result::kOk:
    return true;
  case Result::kWarning:
    object_warn(x, "%s", result.message().c_str());
    return true;
  case Result::kError:
    object_error(x, "%s", result.message().c_str());
    return false;
  case Result::kCancelled:
    object_post(x, "%s", "Job cancelled");
    return false;
  }
  return false;
}

void reportException(t_object* x, const char* context) noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    object_error(x, "%s: not enough memory", context);
  } catch (const std::exception& e) {
    object_error(x, "%s: %s", context, e.what());
  } catch (...) {
    object_error(x, "%s: unknown error", context);
  }
}

} // namespace vesk::client::impl
