// The standard text-to-number conversions every file and definition line goes
// through. Both accept optional leading blanks and an optional sign and nothing
// after the number; anything else raises ConvertError naming the text.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tgf {

// Failure of a conversion. what() is UTF-8 and quotes the offending text.
class ConvertError : public std::runtime_error {
 public:
  ConvertError(std::string text, const std::string& message)
      : std::runtime_error(message), text_(std::move(text)) {}
  const std::string& text() const { return text_; }  // the text as given (GBK)

 private:
  std::string text_;
};

// Decimal digits only; the value must fit a signed 32-bit integer.
int str_to_int(std::string_view text);

// Decimal digits with the locale's decimal separator, optional exponent.
double str_to_float(std::string_view text);

}  // namespace tgf
