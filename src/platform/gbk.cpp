#include "gbk.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tgf {
namespace {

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
    out.append(buf, dst - buf);
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL (truncated at the end): skip the bad sequence.
    size_t skip = 1;
    if (utf8_input) {
      unsigned char c = static_cast<unsigned char>(*src);
      skip = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (skip > src_left) skip = src_left;
      // Do not swallow following ASCII when the lead byte lied.
      for (size_t k = 1; k < skip; ++k)
        if ((static_cast<unsigned char>(src[k]) & 0xC0) != 0x80) { skip = k; break; }
    }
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
  return convert(gbk, "GBK", "UTF-8", "\xEF\xBF\xBD", false);
}

std::string utf8_to_gbk(std::string_view utf8) {
  return convert(utf8, "UTF-8", "GBK", "?", true);
}

std::string locale_to_gbk(std::string_view text) {
  const char* cs = nl_langinfo(CODESET);
  if (!cs || !*cs || std::strcmp(cs, "ANSI_X3.4-1968") == 0 || std::strcmp(cs, "GBK") == 0)
    return std::string(text);
  return convert(text, cs, "GBK", "?", std::strcmp(cs, "UTF-8") == 0);
}

}  // namespace tgf
