#include "gbk.h"

#include <iconv.h>
#include <langinfo.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace tgf {
namespace {

// One converter asked once for every possible GBK unit and every BMP code
// point: conversions are then lookups, with no converter opened per call (the
// window converts on every reply) and no state shared between threads.
struct Tables {
  // Decoding: the code point of a two-byte unit, index (lead - 0x81) * 256 +
  // trail; 0 for none (no GBK unit decodes to U+0000).
  std::array<char16_t, 126 * 256> pair{};
  // The code point of a one-byte unit above 0x7F (the C library takes 0x80 for
  // the euro sign); 0 for none.
  std::array<char16_t, 128> single{};
  // Encoding: the GBK unit of a code point, 0 for none; a value below 0x100 is
  // one byte, else lead << 8 | trail.
  std::array<uint16_t, 65536> reverse{};
};

bool is_lead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool is_raw_code(char32_t c) { return c >= kRawByteBase + 0x80 && c <= kRawByteBase + 0xFF; }

// Converts one whole input unit; false unless all of it went into exactly
// `out_size` or fewer output bytes in one step.
bool convert_unit(iconv_t cd, const char* in, size_t in_size, char* out, size_t& out_size) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in);
  size_t src_left = in_size;
  char* dst = out;
  size_t dst_left = out_size;
  if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1) || src_left != 0) return false;
  out_size = static_cast<size_t>(dst - out);
  return true;
}

uint32_t le32(const char* p) {
  auto u = [&](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(p[i])); };
  return u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
}

std::unique_ptr<Tables> build_tables() {
  auto t = std::make_unique<Tables>();
  iconv_t dec = iconv_open("UTF-32LE", "GBK");
  iconv_t enc = iconv_open("GBK", "UTF-32LE");
  if (dec == reinterpret_cast<iconv_t>(-1) || enc == reinterpret_cast<iconv_t>(-1))
    throw std::runtime_error("the C library offers no GBK conversion (glibc's gconv modules missing?)");
  char out[16];
  for (int b = 0x80; b <= 0xFF; ++b) {
    const char in = static_cast<char>(b);
    size_t n = sizeof out;
    if (convert_unit(dec, &in, 1, out, n) && n == 4 && le32(out) <= 0xFFFF)
      t->single[static_cast<size_t>(b - 0x80)] = static_cast<char16_t>(le32(out));
  }
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0; trail <= 0xFF; ++trail) {
      const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      size_t n = sizeof out;
      // One code point from both bytes: a lead with an ASCII byte that is no
      // trail gives two units, or none.
      if (convert_unit(dec, in, 2, out, n) && n == 4 && le32(out) != 0 && le32(out) <= 0xFFFF)
        t->pair[static_cast<size_t>((lead - 0x81) * 256 + trail)] = static_cast<char16_t>(le32(out));
    }
  }
  for (uint32_t u = 0x80; u <= 0xFFFF; ++u) {
    if ((u >= 0xD800 && u <= 0xDFFF) || is_raw_code(u)) continue;  // raw bytes encode as themselves
    const char in[4] = {static_cast<char>(u), static_cast<char>(u >> 8), 0, 0};
    size_t n = sizeof out;
    if (!convert_unit(enc, in, 4, out, n)) continue;
    if (n == 1)
      t->reverse[u] = static_cast<unsigned char>(out[0]);
    else if (n == 2 && is_lead(static_cast<unsigned char>(out[0])))
      t->reverse[u] = static_cast<uint16_t>(static_cast<unsigned char>(out[0]) << 8 | static_cast<unsigned char>(out[1]));
  }
  iconv_close(dec);
  iconv_close(enc);
  return t;
}

const Tables& tables() {
  static const std::unique_ptr<Tables> t = build_tables();
  return *t;
}

// One unit of GBK text at the start of `s` (not empty).
struct Unit {
  bool valid = false;        // false: the first byte starts no character
  char32_t code = 0;
  size_t size = 1;           // bytes it covers; 1 when not valid
  bool round_trips = false;  // encoding the code gives these bytes again
};

Unit gbk_unit(const Tables& t, std::string_view s) {
  const auto b = static_cast<unsigned char>(s[0]);
  if (b < 0x80) return {true, b, 1, true};
  if (is_lead(b) && s.size() >= 2) {
    const auto trail = static_cast<unsigned char>(s[1]);
    if (char16_t c = t.pair[static_cast<size_t>((b - 0x81) * 256 + trail)])
      return {true, c, 2, t.reverse[c] == (b << 8 | trail)};
  }
  if (char16_t c = t.single[b - 0x80]) return {true, c, 1, t.reverse[c] == b};
  return {};
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// One well-formed UTF-8 character at the start of `s` (not empty): its code
// point and size, or size 0 when the bytes there form none.
std::pair<char32_t, size_t> utf8_unit(std::string_view s) {
  const auto b = static_cast<unsigned char>(s[0]);
  if (b < 0x80) return {b, 1};
  size_t n;
  char32_t c, min;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2, c = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3, c = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4, c = b & 0x07, min = 0x10000;
  } else {
    return {0, 0};
  }
  if (s.size() < n) return {0, 0};
  for (size_t k = 1; k < n; ++k) {
    const auto cb = static_cast<unsigned char>(s[k]);
    if (!is_continuation(cb)) return {0, 0};
    c = c << 6 | (cb & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0, 0};
  return {c, n};
}

// How far a malformed sequence is passed over: the length its first byte
// announces, cut at the first byte that does not continue it, so that ASCII
// after a lying lead byte survives.
size_t malformed_size(std::string_view s) {
  const auto c = static_cast<unsigned char>(s[0]);
  size_t skip = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (skip > s.size()) skip = s.size();
  for (size_t k = 1; k < skip; ++k)
    if (!is_continuation(static_cast<unsigned char>(s[k]))) return k;
  return skip;
}

// Converts with iconv; an unconvertible input sequence is skipped one byte (or
// one UTF-8 character) at a time and replaced by `replacement` in the output.
std::string convert(std::string_view in, const char* from, const char* to,
                    std::string_view replacement, bool utf8_input) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1))
    throw std::runtime_error(std::string("no text conversion from ") + from + " to " + to);
  std::string out;
  out.reserve(in.size() * 2 + 8);
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char buf[1024];
  while (src_left > 0) {
    char* dst = buf;
    size_t dst_left = sizeof buf;
    size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL (truncated at the end): skip the bad sequence.
    const size_t skip = utf8_input ? malformed_size(std::string_view(src, src_left)) : 1;
    src += skip;
    src_left -= skip;
    out.append(replacement);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::string gbk_to_utf8(std::string_view gbk) {
  // Most lines (the traffic) are ASCII, which both encodings write alike.
  bool ascii = true;
  for (const char c : gbk) ascii &= static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(gbk);
  const Tables& t = tables();
  std::string out;
  out.reserve(gbk.size() * 3 / 2 + 8);
  for (size_t i = 0; i < gbk.size();) {
    const Unit u = gbk_unit(t, gbk.substr(i));
    append_utf8(out, u.valid ? u.code : U'\uFFFD');
    i += u.size;
  }
  return out;
}

std::string gbk_to_utf8_keeping_bytes(std::string_view gbk, size_t* first_raw) {
  const Tables& t = tables();
  std::string out;
  out.reserve(gbk.size() * 3 / 2 + 8);
  if (first_raw) *first_raw = std::string_view::npos;
  for (size_t i = 0; i < gbk.size();) {
    const Unit u = gbk_unit(t, gbk.substr(i));
    if (u.valid && u.round_trips) {
      append_utf8(out, u.code);
    } else {
      if (first_raw && *first_raw == std::string_view::npos) *first_raw = i;
      for (size_t k = 0; k < u.size; ++k)
        append_utf8(out, kRawByteBase + static_cast<unsigned char>(gbk[i + k]));
    }
    i += u.size;
  }
  return out;
}

bool is_valid_gbk(std::string_view bytes) {
  const Tables& t = tables();
  for (size_t i = 0; i < bytes.size();) {
    const Unit u = gbk_unit(t, bytes.substr(i));
    if (!u.valid || !u.round_trips) return false;
    i += u.size;
  }
  return true;
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = utf8_unit(bytes.substr(i)).second;
    if (n == 0) return false;
    i += n;
  }
  return true;
}

bool reads_as_utf8(std::string_view bytes) {
  bool beyond_ascii = false;
  for (char c : bytes) beyond_ascii |= static_cast<unsigned char>(c) >= 0x80;
  if (!beyond_ascii || !is_valid_utf8(bytes)) return false;
  if (bytes.starts_with("\xEF\xBB\xBF") || !is_valid_gbk(bytes)) return true;
  const Tables& t = tables();
  for (size_t i = 0; i < bytes.size();) {
    const Unit u = gbk_unit(t, bytes.substr(i));
    if (u.size == 2) {
      const auto lead = static_cast<unsigned char>(bytes[i]), trail = static_cast<unsigned char>(bytes[i + 1]);
      if (lead < 0xA1 || lead > 0xF7 || trail < 0xA1 || trail > 0xFE) return true;
    }
    i += u.size;
  }
  return false;
}

std::string utf8_to_gbk(std::string_view utf8) {
  const Tables& t = tables();
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const auto [c, n] = utf8_unit(utf8.substr(i));
    if (n == 0) {
      out += '?';
      i += malformed_size(utf8.substr(i));
      continue;
    }
    i += n;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (is_raw_code(c)) {
      out += static_cast<char>(c - kRawByteBase);
    } else if (const uint16_t g = c <= 0xFFFF ? t.reverse[c] : 0) {
      if (g >= 0x100) out += static_cast<char>(g >> 8);
      out += static_cast<char>(g & 0xFF);
    } else {
      out += '?';
    }
  }
  return out;
}

std::string locale_to_gbk(std::string_view text) {
  const char* cs = nl_langinfo(CODESET);
  if (!cs || !*cs || std::strcmp(cs, "ANSI_X3.4-1968") == 0 || std::strcmp(cs, "GBK") == 0)
    return std::string(text);
  return convert(text, cs, "GBK", "?", std::strcmp(cs, "UTF-8") == 0);
}

}  // namespace tgf
