/*
 * Scans each number by hand and then returns it or throws ConvertError, whose message quotes the
 * text turned from GBK into UTF-8. Integers build up in 64 bits; a float is rewritten with '.' as
 * its separator and passed to from_chars, so the locale's separator is accepted in place of '.'.
 */
#include "convert.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>

#include "gbk.h"

namespace tgf {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void fail(std::string_view text, const char* what) {
  throw ConvertError(std::string(text), "\"" + gbk_to_utf8(text) + "\" " + what);
}

}  // namespace

int str_to_int(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Empty text, blanks only, or a lone sign has no digits.
  if (i == text.size()) fail(text, "不是整数");
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (!is_digit(text[i])) fail(text, "不是整数");
    value = value * 10 + (text[i] - '0');
    if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) fail(text, "超出整数范围");
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min())
    fail(text, "超出整数范围");
  return static_cast<int>(value);
}

double str_to_float(std::string_view text) {
  const lconv* lc = std::localeconv();
  // Falls back to '.' when the locale gives no separator.
  const std::string_view sep = (lc && lc->decimal_point && *lc->decimal_point) ? lc->decimal_point : ".";

  size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  std::string normal;  // the number rewritten with '.' for from_chars
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') normal += '-';
    ++i;
  }
  size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) normal += text[i++], ++digits;
  if (text.substr(i, sep.size()) == sep) {
    normal += '.';
    i += sep.size();
    while (i < text.size() && is_digit(text[i])) normal += text[i++], ++digits;
  }
  // Rejects text such as "." or "-" that has a separator or sign but no digits.
  if (digits == 0) fail(text, "不是数字");
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    normal += 'e';
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) normal += text[i++];
    size_t exp_digits = 0;
    while (i < text.size() && is_digit(text[i])) normal += text[i++], ++exp_digits;
    if (exp_digits == 0) fail(text, "不是数字");
  }
  // Trailing blanks are refused, as is any other extra text.
  if (i != text.size()) fail(text, "不是数字");

  double value = 0;
  auto [ptr, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), value);
  // An exponent such as "1e400" overflows here.
  if (ec == std::errc::result_out_of_range || !std::isfinite(value)) fail(text, "超出数值范围");
  if (ec != std::errc() || ptr != normal.data() + normal.size()) fail(text, "不是数字");
  return value;
}

}  // namespace tgf
