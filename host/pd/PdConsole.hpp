#pragma once

// The Pd window as an object's console (for client/ConsoleReport.hpp): errors through
// pd_error, so that Pd can find the object, everything else through post, each line led by
// the class name ("vesk.meshroam~: ...", "warning: vesk.meshroam~: ...").

#include "m_pd.h"

namespace vesk::pd::impl {

struct PdConsole {
  const void* object; // the object's box, as pd_error takes it
  const char* className;

  void error(const char* text) const noexcept { pd_error(object, "%s: %s", className, text); }
  void warning(const char* text) const noexcept { ::post("warning: %s: %s", className, text); }
  void post(const char* text) const noexcept { ::post("%s: %s", className, text); }
};

} // namespace vesk::pd::impl
