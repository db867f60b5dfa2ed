/*
 * Renders a double in the general format: snprintf's %e rounds to the wanted significant digits
 * and gives the exponent after rounding, the digits become a mantissa without trailing zeros, and
 * the point position then picks fixed or scientific layout. NaN, infinities and zero return fixed
 * words first.
 */
#include "general_format.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tgf {

std::string format_general(double value, int digits, char decimal_separator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (digits < 1) digits = 1;
  if (digits > 17) digits = 17;
  if (value == 0.0) return "0";

  std::string sign;
  if (value < 0) {
    sign = "-";
    value = -value;
  }
  // printf rounds to the digits we want and tells the exponent after rounding
  // (99.96 becomes 1.00e+02).
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*e", digits - 1, value);
  std::string mantissa;
  const char* p = buf;
  // Only digits are kept, so whatever separator the C locale writes into buf never reaches the
  // mantissa.
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') mantissa += *p;
  const int exp10 = *p == 'e' ? std::atoi(p + 1) : 0;
  while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();

  // value = 0.d1d2d3... x 10^point
  const int point = exp10 + 1;
  std::string out = sign;
  // Example 0.0123 with 3 digits: 1.23e-02 gives point -1, so the first branch writes 0, the
  // separator, one zero and 123.
  if (point <= digits && point >= -4) {
    if (point <= 0) {
      out += '0';
      out += decimal_separator;
      out.append(static_cast<size_t>(-point), '0');
      out += mantissa;
    } else if (static_cast<int>(mantissa.size()) <= point) {
      out += mantissa;
      out.append(static_cast<size_t>(point) - mantissa.size(), '0');
    } else {
      out += mantissa.substr(0, static_cast<size_t>(point));
      out += decimal_separator;
      out += mantissa.substr(static_cast<size_t>(point));
    }
    return out;
  }
  // Example 1234 with 3 digits: point 4 exceeds 3, so this gives 1.23E3.
  out += mantissa[0];
  if (mantissa.size() > 1) {
    out += decimal_separator;
    out += mantissa.substr(1);
  }
  out += 'E';
  out += std::to_string(exp10);
  return out;
}

char locale_decimal_separator() {
  const std::lconv* lc = std::localeconv();
  return lc && lc->decimal_point && lc->decimal_point[0] ? lc->decimal_point[0] : '.';
}

}  // namespace tgf
