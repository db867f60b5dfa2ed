// The general number format: the shortest of fixed and scientific notation for
// a value rounded to a number of significant digits (the loss rate's text).
#pragma once

#include <string>

namespace tgf {

// Rounds to `digits` significant digits and drops trailing zeros and a trailing
// separator. Fixed notation when the rounded value has at most `digits` digits
// before the separator and is at least 0.00001, else mantissa "E" exponent
// (12.5 -> "12.5", 99.96 -> "100", 1234 -> "1.23E3", 0.000004 -> "4E-6").
std::string format_general(double value, int digits, char decimal_separator = '.');

// The C library's decimal separator for the current LC_NUMERIC.
char locale_decimal_separator();

}  // namespace tgf
