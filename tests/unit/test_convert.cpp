/*
 * Checks the text-to-number conversions, the GBK and UTF-8 conversions and the time-of-day text.
 * The number parsers accept only the whole text. Leading blanks and a sign are allowed, but
 * trailing blanks, stray characters and values out of range raise ConvertError, which carries the
 * text.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <ctime>

#include "convert.h"
#include "fixed_clock.h"
#include "gbk.h"
#include "time_of_day.h"

using tgf::ConvertError;

TEST(Convert, IntegerAcceptsBlanksSignAndDigitsOnly) {
  struct Case { const char* text; int value; } ok[] = {
      {"0", 0}, {"42", 42}, {"  7", 7}, {"-1", -1}, {"+5", 5}, {"\t12", 12},
      {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}, {"007", 7},
  };
  for (const auto& c : ok) EXPECT_EQ(tgf::str_to_int(c.text), c.value) << c.text;

  // Values out of range in either direction, a full-width digit and any trailing character are
  // errors, not clipped or partial values.
  for (const char* bad : {"", " ", "-", "12 ", "1x", "0x10", "$10", "1.0", "2147483648",
                          "-2147483649", "99999999999999999999", "１"}) {
    EXPECT_THROW(tgf::str_to_int(bad), ConvertError) << bad;
  }
}

TEST(Convert, ErrorMessageQuotesTheText) {
  try {
    tgf::str_to_int("12ab");
    FAIL() << "no error";
  } catch (const ConvertError& e) {
    EXPECT_EQ(e.text(), "12ab");
    // what() puts the offending text in double quotes.
    EXPECT_NE(std::string(e.what()).find("\"12ab\""), std::string::npos) << e.what();
  }
  // GBK text in the offending field is shown readable (UTF-8) in the message.
  try {
    tgf::str_to_float("\xC1\xF7\xC1\xBF");  // 流量
    FAIL() << "no error";
  } catch (const ConvertError& e) {
    EXPECT_NE(std::string(e.what()).find("流量"), std::string::npos) << e.what();
  }
}

TEST(Convert, FloatUsesTheLocaleSeparatorAndExponent) {
  struct Case { const char* text; double value; } ok[] = {
      {"50", 50}, {"1.0", 1.0}, {" -2.5", -2.5}, {".5", 0.5}, {"5.", 5.0},
      {"1e3", 1000}, {"1.5E-2", 0.015}, {"+7", 7},
  };
  for (const auto& c : ok) EXPECT_DOUBLE_EQ(tgf::str_to_float(c.text), c.value) << c.text;
  // Each of these fails: a comma separator, a bare exponent marker, a trailing blank, two points,
  // or an exponent too large for a double.
  for (const char* bad : {"", ".", "-", "1,5", "1e", "1e+", "50 ", "abc", "1.2.3", "1e999", "M3", ","}) {
    EXPECT_THROW(tgf::str_to_float(bad), ConvertError) << bad;
  }
}

TEST(Gbk, RoundTripsChineseAndReplacesWhatDoesNotFit) {
  const std::string utf8 = "打开3个串口,忽略4个串口";
  const std::string gbk = tgf::utf8_to_gbk(utf8);
  EXPECT_EQ(gbk.substr(0, 4), "\xB4\xF2\xBF\xAA");  // 打开
  EXPECT_EQ(tgf::gbk_to_utf8(gbk), utf8);
  EXPECT_EQ(tgf::utf8_to_gbk("a\xF0\x9F\x98\x80" "b"), "a?b");  // an emoji has no GBK form
  EXPECT_EQ(tgf::gbk_to_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(TimeOfDay, FollowsAFixedClockThenTheSystemClock) {
  fix_clock_at_14_03_27();
  EXPECT_EQ(tgf::time_of_day_text(), "14:03:27");
  // An empty source falls back to the system clock, whose text can only be checked for its
  // HH:MM:SS length.
  tgf::set_time_source({});
  EXPECT_EQ(tgf::time_of_day_text().size(), 8u);
}
