// GBK conversions: the same characters as the C library's converter, and any
// bytes through the keeping decode and back.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "gbk.h"

namespace {

// The C library's converter as the reference: an unconvertible sequence is
// replaced and passed over, one byte of GBK or one character of UTF-8.
class Reference {
 public:
  Reference(const char* to, const char* from)
      : cd_(iconv_open(to, from)), utf8_input_(std::string_view(from) == "UTF-8") {}
  ~Reference() { iconv_close(cd_); }
  std::string operator()(std::string_view in, std::string_view replacement) {
    std::string out;
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    while (left > 0) {
      char buf[256];
      char* dst = buf;
      size_t room = sizeof buf;
      size_t r = iconv(cd_, &src, &left, &dst, &room);
      out.append(buf, static_cast<size_t>(dst - buf));
      if (r != static_cast<size_t>(-1)) break;
      if (errno == E2BIG) continue;
      size_t skip = 1;
      if (utf8_input_) {
        const auto c = static_cast<unsigned char>(*src);
        skip = std::min(left, size_t{c >= 0xF0 ? 4u : c >= 0xE0 ? 3u : c >= 0xC0 ? 2u : 1u});
      }
      src += skip, left -= skip;
      out.append(replacement);
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
  }

 private:
  iconv_t cd_;
  bool utf8_input_;
};

std::string utf8_of(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | c >> 6);
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | c >> 12);
    s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// Every one- and two-byte unit, between ASCII letters so that a unit that
// swallows or drops a neighbour shows.
TEST(Gbk, DecodesEveryUnitAsTheCLibraryDoes) {
  Reference ref("UTF-8", "GBK");
  for (int a = 0x80; a <= 0xFF; ++a) {
    for (int b = 0; b <= 0xFF; ++b) {
      const std::string in = {'x', static_cast<char>(a), static_cast<char>(b), 'y'};
      ASSERT_EQ(tgf::gbk_to_utf8(in), ref(in, "\xEF\xBF\xBD")) << std::hex << a << " " << b;
    }
    const std::string last = {'x', static_cast<char>(a)};  // a lead byte cut off at the end
    ASSERT_EQ(tgf::gbk_to_utf8(last), ref(last, "\xEF\xBF\xBD")) << std::hex << a;
  }
}

TEST(Gbk, EncodesEveryBmpCharacterAsTheCLibraryDoes) {
  Reference ref("GBK", "UTF-8");
  for (char32_t c = 0; c <= 0xFFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (c >= tgf::kRawByteBase + 0x80 && c <= tgf::kRawByteBase + 0xFF) continue;  // raw bytes, below
    const std::string in = "a" + utf8_of(c) + "b";
    ASSERT_EQ(tgf::utf8_to_gbk(in), ref(in, "?")) << std::hex << static_cast<uint32_t>(c);
  }
}

TEST(Gbk, MalformedUtf8BecomesOneQuestionMarkAndKeepsWhatFollows) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a\xF0\x9F\x98\x80" "b", "a?b"},  // an emoji: well formed, not in GBK
      {"a\xE4\xB8" "b", "a?b"},          // a cut character before ASCII
      {"a\xC0\xAF" "b", "a?b"},          // overlong '/'
      {"a\xED\xA0\x80" "b", "a?b"},      // a surrogate
      {"a\x80" "b", "a?b"},              // a stray continuation byte
      {"a\xE4", "a?"},                   // cut at the end
  };
  for (const auto& c : cases) EXPECT_EQ(tgf::utf8_to_gbk(c.in), c.out) << c.in;
}

// Bytes that are not GBK come back as themselves; the offset of the first is
// reported.
TEST(Gbk, KeepingDecodeGivesTheSameBytesBack) {
  const struct {
    std::string bytes;
    size_t first_raw;
  } cases[] = {
      {"[com]\r\ncom1=1,50,M3,\xD6\xD0\xCE\xC4\r\n", std::string::npos},
      {"a\xFF" "b", 1},
      {"\xD6\xD0\xC7", 2},              // a lone lead byte at the end
      {"\x81\x20x", 0},                 // a lead before a byte that is no trail
      {"\xAA\xA1", 0},                  // a user-defined code the converter does not map
      {"\x80", std::string::npos},      // the euro sign, as the C library reads it
      {"\xEF\x9E\x80", std::string::npos},  // the UTF-8 of a raw-byte code point is GBK (餅€)
      {std::string("a\0b", 3), std::string::npos},
  };
  for (const auto& c : cases) {
    size_t first = 0;
    const std::string text = tgf::gbk_to_utf8_keeping_bytes(c.bytes, &first);
    EXPECT_EQ(tgf::utf8_to_gbk(text), c.bytes);
    EXPECT_EQ(first, c.first_raw) << c.bytes;
    EXPECT_EQ(tgf::is_valid_gbk(c.bytes), c.first_raw == std::string::npos) << c.bytes;
  }
  // Every pair of bytes in one buffer.
  std::string all;
  for (int a = 0; a <= 0xFF; ++a)
    for (int b = 0; b <= 0xFF; ++b) all += {static_cast<char>(a), static_cast<char>(b)};
  EXPECT_EQ(tgf::utf8_to_gbk(tgf::gbk_to_utf8_keeping_bytes(all)), all);
}

TEST(Gbk, Utf8Validity) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},           {"com1=1,50", true},       {"\xE6\xB5\x81\xE9\x87\x8F", true},
      {"\xF4\x8F\xBF\xBF", true},  {"\xF4\x90\x80\x80", false},  {"\xED\xA0\x80", false},
      {"\xC0\xAF", false},  {"\xE6\xB5", false},       {"\x80", false},
      {"\xD6\xD0\xCE\xC4", false},  // GBK 中文
  };
  for (const auto& c : cases) EXPECT_EQ(tgf::is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

// Which reading a file gets: UTF-8 Chinese is often GBK by accident, and its
// GBK reading then lands outside GB2312; everyday GBK stays inside.
TEST(Gbk, ReadsAsUtf8) {
  const struct {
    std::string bytes;
    bool utf8;
  } cases[] = {
      {"[com]\r\ncom1=1,50\r\n", false},                      // ASCII: GBK
      {"com1=\xC1\xF7\xC1\xBF", false},                        // GBK 流量
      {"com1=\xD6\xA1", false},                                // GBK 帧, also well-formed UTF-8
      {"com1=\xE4\xB8\xAD", true},                             // UTF-8 中: not GBK
      {"com1=\xE6\xB5\x81\xE9\x87\x8F", true},                // UTF-8 流量: GBK by accident
      {"\xEF\xBB\xBF" "com1=1", true},                          // the mark
      {"\xEF\xBB\xBF\xD6\xD0", false},                         // the mark's bytes, then GBK that is not UTF-8
      {"com1=\xFF", false},                                    // neither: kept bytes of GBK
  };
  for (const auto& c : cases) EXPECT_EQ(tgf::reads_as_utf8(c.bytes), c.utf8) << c.bytes;
}

}  // namespace
