/*
 * Callers pass mixed values to a Result constructor, addMessage or makeMessage, and each part goes
 * in order through one compile-time dispatcher that picks a text form by type. The non-template
 * append functions do the formatting and write into the string they are given. MessageResult adds
 * a value beside the inherited status and message, so a function can return a plain value or a
 * failure and let either convert.
 */
#pragma once

// Outcome of a fallible framework operation: a status and a message built by appending
// parts. Nothing here prints; the host binding decides what reaches the console.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vesk::client {

class BufferAdaptor;

namespace impl {

void appendText(std::string& out, std::string_view text);
void appendInteger(std::string& out, long long value);
void appendUnsigned(std::string& out, unsigned long long value);
// As a default-configured output stream prints a double: six significant digits, no
// trailing zeros, exponent form for very large or very small magnitudes.
void appendDouble(std::string& out, double value);
void appendAdaptor(std::string& out, const BufferAdaptor* adaptor);

// Branch order matters: char and bool are integral types too, so their cases come before the
// integer ones. References and const are stripped first, so an lvalue and a temporary format
// alike.
template <typename T>
void appendPart(std::string& out, T&& part) {
  using U = std::remove_cvref_t<T>;
  // Plain char is a character, but signed char and unsigned char fall to the integer branches: a
  // char of 65 appends "A", a std::uint8_t of 65 appends "65".
  if constexpr (std::is_same_v<U, char>) {
    out.push_back(part);
  } else if constexpr (std::is_same_v<U, bool>) {
    out.push_back(part ? '1' : '0');
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    // A char pointer must be non-null and null-terminated, as its length is measured here; a
    // std::string keeps its full length, embedded zeros included.
    appendText(out, std::string_view(part));
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    appendInteger(out, static_cast<long long>(part));
  } else if constexpr (std::is_integral_v<U>) {
    appendUnsigned(out, static_cast<unsigned long long>(part));
  } else if constexpr (std::is_floating_point_v<U>) {
    appendDouble(out, static_cast<double>(part));
  } else if constexpr (std::is_enum_v<U>) {
    // Enums, scoped or not, appear as their number: Result::kError appends "2".
    appendInteger(out, static_cast<long long>(part));
  } else if constexpr (std::is_convertible_v<const U&, const BufferAdaptor*>) {
    appendAdaptor(out, static_cast<const BufferAdaptor*>(part));
  } else {
    // The condition depends on U, so it fails the build just for a type that reaches this branch.
    static_assert(sizeof(U) == 0, "unsupported message part type");
  }
}

} // namespace impl

// The parts concatenated as a Result message would hold them (no separators).
template <typename... Parts>
std::string makeMessage(Parts&&... parts) {
  // For example, makeMessage("k", 1.5, true) gives "k1.51".
  std::string out;
  (impl::appendPart(out, std::forward<Parts>(parts)), ...);
  return out;
}

class Result {
public:
  enum Status : std::int32_t { kOk = 0, kWarning = 1, kError = 2, kCancelled = 3 };

  Result() = default;

  // Parts are optional: with none, the pack expands to nothing and the message stays empty.
  template <typename... Parts>
  explicit Result(Status status, Parts&&... parts) : mStatus(status) {
    addMessage(std::forward<Parts>(parts)...);
  }

  // Declaring the move operations would otherwise delete the implicit copies.
  Result(const Result&) = default;
  Result& operator=(const Result&) = default;
  // A moved-from result is an empty success, ready for reuse.
  Result(Result&& other) noexcept
      : mStatus(std::exchange(other.mStatus, kOk)), mMessage(std::move(other.mMessage)) {
    other.mMessage.clear();
  }
  Result& operator=(Result&& other) noexcept {
    // Without this test, a self-move would end by clearing its own message.
    if (this != &other) {
      mStatus = std::exchange(other.mStatus, kOk);
      mMessage = std::move(other.mMessage);
      other.mMessage.clear();
    }
    return *this;
  }

  template <typename... Parts>
  void addMessage(Parts&&... parts) {
    (impl::appendPart(mMessage, std::forward<Parts>(parts)), ...);
  }

  // The message is kept, so a status can be raised after text was gathered.
  void set(Status status) { mStatus = status; }
  Status status() const { return mStatus; }
  bool ok() const { return mStatus == kOk; }
  // Returns a copy, which later addMessage or reset calls don't affect.
  std::string message() const { return mMessage; }

  void reset() {
    mStatus = kOk;
    mMessage.clear();
  }

private:
  Status mStatus = kOk;
  std::string mMessage;
};

// What a client message returns: a Result that may also carry a value.
template <typename T = void>
class MessageResult : public Result {
public:
  MessageResult() = default;
  MessageResult(T value) : mValue(std::move(value)) {}
  // Lets a function return Error(...) directly; the value is then a default-constructed T, so
  // check ok() before relying on it.
  MessageResult(Result result) : Result(std::move(result)) {}
  MessageResult(Result result, T value) : Result(std::move(result)), mValue(std::move(value)) {}

  const T& value() const { return mValue; }
  T& value() { return mValue; }

private:
  // The inherited reset() leaves this value as it was.
  T mValue{};
};

// A member of type void cannot exist, so this form carries the Result alone; it is also what
// MessageResult<> names.
template <>
class MessageResult<void> : public Result {
public:
  MessageResult() = default;
  MessageResult(Result result) : Result(std::move(result)) {}
};

// The text is copied into the message, so the caller's characters need not outlive the call.
inline Result Error(std::string_view text) {
  return Result(Result::kError, text);
}
inline Result OK() {
  return Result();
}

// Error texts for clients to pass to Error().
inline constexpr const char* NoBuffer = "No buffer passed";
inline constexpr const char* InvalidBuffer = "Invalid buffer";
inline constexpr const char* EmptyBuffer = "Empty buffer";
inline constexpr const char* PointNotFound = "Point not found";
inline constexpr const char* WrongPointSize = "Wrong Point Size";
inline constexpr const char* WrongPointNumber = "Wrong number of points";
inline constexpr const char* WrongNumInitial = "Wrong number of initial points";
inline constexpr const char* DuplicateLabel = "Label already in dataset";
inline constexpr const char* SmallDataSet = "DataSet is smaller than k";
inline constexpr const char* SmallK = "k is too small";
inline constexpr const char* LargeK = "k is too large";
inline constexpr const char* SmallDim = "Number of dimensions is too small";
inline constexpr const char* LargeDim = "Number of dimensions is too large";
inline constexpr const char* EmptyDataSet = "DataSet is empty";
inline constexpr const char* EmptyLabelSet = "LabelSet is empty";
inline constexpr const char* NoDataSet = "DataSet does not exist";
inline constexpr const char* NoLabelSet = "LabelSet does not exist";
inline constexpr const char* NoDataFitted = "No data fitted";
inline constexpr const char* NotEnoughData = "Not enough data";
inline constexpr const char* EmptyLabel = "Empty label";
inline constexpr const char* EmptyId = "Empty id";
inline constexpr const char* BufferAlloc = "Can't allocate buffer";
inline constexpr const char* FileRead = "Couldn't read file";
inline constexpr const char* FileWrite = "Couldn't write file";
inline constexpr const char* NotImplemented = "Not implemented";
inline constexpr const char* SizesDontMatch = "Sizes do not match";
inline constexpr const char* DimensionsDontMatch = "Dimensions do not match";

} // namespace vesk::client
