// GBK (code page 936) is the encoding of every text the program stores, shows
// or writes. Conversions to and from UTF-8 for the boundaries that need it.
//
// The conversions run on two tables built once per process from the C
// library's GBK converter, so they agree with it character for character and
// cost no converter per call.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tgf {

// Bytes that are not valid GBK become U+FFFD.
std::string gbk_to_utf8(std::string_view gbk);

// Characters GBK cannot hold become '?'; a raw-byte code point (below) becomes
// its byte again.
std::string utf8_to_gbk(std::string_view utf8);

// Text in the C library's current LC_CTYPE charset to GBK (for strftime output).
std::string locale_to_gbk(std::string_view text);

// --- bytes kept through a decode and encode ----------------------------------
//
// A byte of 0x80..0xFF that is not part of a GBK character (or of one whose
// encoding would not give the same bytes back) decodes to the private-use code
// point kRawByteBase + byte, U+F780..U+F7FF; utf8_to_gbk turns it back into the
// byte. GBK holds no character there, and both Qt's text widgets and UTF-8 keep
// these code points as they are, so a file of any bytes survives a round trip.
constexpr char32_t kRawByteBase = 0xF700;

// As gbk_to_utf8, with raw-byte code points for what is not GBK.
// utf8_to_gbk(gbk_to_utf8_keeping_bytes(b)) == b for any bytes b.
// first_raw, when given, receives the offset of the first such byte in gbk,
// or npos when there is none.
std::string gbk_to_utf8_keeping_bytes(std::string_view gbk, size_t* first_raw = nullptr);

// True when every byte is part of a GBK character that encodes back to itself.
bool is_valid_gbk(std::string_view bytes);

// True for well-formed UTF-8: no overlong forms, no surrogates, at most U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// True when a file's bytes are better read as UTF-8 than as GBK: well-formed
// UTF-8 beyond ASCII, and either not GBK, or starting with the UTF-8 mark, or
// their GBK reading holds a double-byte character outside GB2312's region
// (A1..F7 A1..FE). Everyday Chinese in GBK stays inside it; UTF-8 Chinese,
// which is often GBK by accident, almost never does.
bool reads_as_utf8(std::string_view bytes);

}  // namespace tgf
