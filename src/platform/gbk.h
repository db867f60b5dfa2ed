// GBK (code page 936) is the encoding of every text the program stores, shows
// or writes. Conversions to and from UTF-8 for the boundaries that need it.
#pragma once

#include <string>
#include <string_view>

namespace tgf {

// Bytes that are not valid GBK become U+FFFD.
std::string gbk_to_utf8(std::string_view gbk);

// Characters GBK cannot hold become '?'.
std::string utf8_to_gbk(std::string_view utf8);

// Text in the C library's current LC_CTYPE charset to GBK (for strftime output).
std::string locale_to_gbk(std::string_view text);

}  // namespace tgf
