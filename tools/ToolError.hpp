#pragma once

// A failure that ends a run of the renderer, with the exit status it gives: 2 for a command
// line that cannot be run as written, 1 for everything else.

#include <stdexcept>
#include <string>

namespace vesk::tools {

class ToolError : public std::runtime_error {
public:
  static constexpr int kUsageStatus = 2;
  static constexpr int kFailureStatus = 1;

  ToolError(int exitStatus, const std::string& message)
      : std::runtime_error(message), mExitStatus(exitStatus) {}

  int exitStatus() const { return mExitStatus; }

private:
  int mExitStatus;
};

inline ToolError usageError(const std::string& message) {
  return ToolError(ToolError::kUsageStatus, message);
}

inline ToolError failure(const std::string& message) {
  return ToolError(ToolError::kFailureStatus, message);
}

} // namespace vesk::tools
