// The program's time of day is 24-hour HH:MM:SS whatever the user's locale,
// which on Linux formats "%X" quite differently.
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdio>
#include <ctime>

#include "system_locale.h"
#include "time_of_day.h"

namespace {

// Builds a local time on a fixed day. tm_isdst -1 lets mktime decide on daylight saving, so the
// hour given is the hour shown.
std::time_t at(int h, int m, int s) {
  std::tm tm{};
  tm.tm_year = 126, tm.tm_mon = 11, tm.tm_mday = 12, tm.tm_hour = h, tm.tm_min = m, tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// The locale's own %X text. strftime returns 0 when the text does not fit, which gives an empty
// string.
std::string locale_long_time(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  return std::string(buf, std::strftime(buf, sizeof buf, "%X", &tm));
}

struct LocaleCase {
  const char* name;
  const char* own_format;  // what the locale itself makes of 15:21:04
};
// Makes gtest name a failing case by its locale name.
void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.name; }

class TimeOfDayInLocale : public ::testing::TestWithParam<LocaleCase> {
 protected:
  void TearDown() override { tgf::set_time_source({}); }
  // Its destructor sets the C locale again after every case, whatever use_locale changed.
  tgf_test::CLocaleAfter restore_;
};

}  // namespace

TEST_P(TimeOfDayInLocale, IsTwentyFourHourWithColons) {
  const LocaleCase& c = GetParam();
  // use_locale returns why the locale is missing, and the case is then skipped, not failed.
  if (const std::string why = tgf_test::use_locale(c.name); !why.empty()) GTEST_SKIP() << why;
  // The locale is really in force: its own long time format differs.
  ASSERT_EQ(locale_long_time(at(15, 21, 4)), c.own_format);

  const struct { int h, m, s; const char* text; } times[] = {
      {0, 0, 0, "00:00:00"},   {9, 5, 7, "09:05:07"},   {12, 0, 0, "12:00:00"},
      {14, 3, 27, "14:03:27"}, {15, 21, 4, "15:21:04"}, {23, 59, 59, "23:59:59"},
  };
  for (const auto& t : times) {
    const std::time_t when = at(t.h, t.m, t.s);
    // Each time is served by a fixed source, so the text depends only on formatting.
    tgf::set_time_source([when] { return when; });
    EXPECT_EQ(tgf::time_of_day_text(), t.text) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, TimeOfDayInLocale,
                         ::testing::Values(LocaleCase{"zh_CN.UTF-8", "15时21分04秒"},
                                           LocaleCase{"en_US.UTF-8", "03:21:04 PM"},
                                           LocaleCase{"C", "15:21:04"}),
                         [](const auto& info) {
                           // Test names take only letters, digits and underscores, so zh_CN.UTF-8
                           // becomes zh_CN_UTF_8.
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST(TimeOfDay, FollowsTheSystemClockWhenNoClockIsFixed) {
  tgf::set_time_source({});
  const std::time_t before = std::time(nullptr);
  const std::string text = tgf::time_of_day_text();
  const std::time_t after = std::time(nullptr);
  std::tm a{}, b{};
  localtime_r(&before, &a);
  localtime_r(&after, &b);
  char lo[16], hi[16];
  std::snprintf(lo, sizeof lo, "%02d:%02d:%02d", a.tm_hour, a.tm_min, a.tm_sec);
  std::snprintf(hi, sizeof hi, "%02d:%02d:%02d", b.tm_hour, b.tm_min, b.tm_sec);
  // The clock can tick during the call, so either the second before or the second after is
  // accepted.
  EXPECT_TRUE(text == lo || text == hi) << text;
}
