#include "client/Result.hpp"

#include "client/BufferAdaptor.hpp"

#include <locale>
#include <sstream>

namespace vesk::client::impl {

void appendText(std::string& out, std::string_view text) {
  out.append(text);
}

void appendInteger(std::string& out, long long value) {
  out += std::to_string(value);
}

void appendUnsigned(std::string& out, unsigned long long value) {
  out += std::to_string(value);
}

void appendDouble(std::string& out, double value) {
  // A fresh stream has the default precision (6) and no fixed/scientific flag; the classic
  // locale keeps the decimal point a '.' whatever the process locale is.
  std::ostringstream stream;
  stream.imbue(std::locale::classic());
  stream << value;
  out += stream.str();
}

void appendAdaptor(std::string& out, const BufferAdaptor* adaptor) {
  std::ostringstream stream;
  stream << adaptor;
  out += stream.str();
}

} // namespace vesk::client::impl
