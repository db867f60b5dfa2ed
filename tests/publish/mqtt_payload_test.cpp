// Topics and the JSON payload of a reading.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "mqtt_payload.h"

namespace tgf {
namespace {

// Runs a test under a fixed time zone (POSIX rule, no time zone data needed).
class TimeZone {
 public:
  // Saves the current TZ, sets the given one and calls tzset so that local-time conversions use it
  // at once. The destructor puts the old value back, so later tests see the original zone.
  explicit TimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    // had_ tells an unset TZ apart from one set to an empty string, and the two are restored
    // differently.
    had_ = std::getenv("TZ") != nullptr;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TimeZone() {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

// 2026-12-12 07:21:04.250 UTC.
Clock::time_point sample_time() {
  // The .250 fraction checks that milliseconds are printed.
  return Clock::time_point(std::chrono::milliseconds(1797060064250LL));
}

// Carries both the device text and the parsed number for flow and total; the tests below show that
// the JSON takes the text when it is a plain decimal.
Reading sample() {
  Reading r;
  r.time = sample_time();
  r.port = 3;
  r.name = "1#进水";
  r.unit = "M3";
  r.flow_text = "252.2";
  r.flow = 252.2;
  r.total_text = "98767.46";
  r.total = 98767.46;
  r.loss = 0;
  r.state = "ok";
  return r;
}

TEST(MqttPayload, TopicsSitUnderThePrefix) {
  // The port is written without padding: 3 becomes com3 and 255 becomes com255.
  EXPECT_EQ(reading_topic("tgfmon/pc1", 3), "tgfmon/pc1/com3/reading");
  EXPECT_EQ(state_topic("tgfmon/pc1", 255), "tgfmon/pc1/com255/state");
  EXPECT_EQ(status_topic("tgfmon/pc1"), "tgfmon/pc1/status");
}

// POSIX offsets have the opposite sign to ISO 8601. CST-8 is eight hours east, so 07:21:04 UTC
// becomes 15:21:04+08:00. The half-hour zones check that the minutes of the offset are kept.
TEST(MqttPayload, TimeCarriesMillisecondsAndTheLocalOffset) {
  struct Case {
    const char* tz;
    const char* expected;
  } cases[] = {
      {"CST-8", "2026-12-12T15:21:04.250+08:00"},
      {"UTC0", "2026-12-12T07:21:04.250+00:00"},
      {"EST5", "2026-12-12T02:21:04.250-05:00"},
      {"IST-5:30", "2026-12-12T12:51:04.250+05:30"},
      {"NST3:30", "2026-12-12T03:51:04.250-03:30"},
  };
  for (const auto& c : cases) {
    TimeZone tz(c.tz);
    EXPECT_EQ(iso8601_local(sample_time()), c.expected) << c.tz;
  }
}

TEST(MqttPayload, ReadingAsJson) {
  TimeZone tz("CST-8");
  // The keys come in a fixed order, and a numeric loss of 0 is written as 0.0.
  EXPECT_EQ(reading_json(sample()),
            "{\"time\":\"2026-12-12T15:21:04.250+08:00\",\"port\":3,\"name\":\"1#进水\",\"flow\":252.2,"
            "\"unit\":\"M3\",\"total\":98767.46,\"loss\":0.0,\"state\":\"ok\"}");
}

// From the cases: flow_text "1.200" is copied with its zeros, and "00012.3400" loses only its
// leading zeros. An empty flow_text falls back to the number 3.5, but an unusable total_text gives
// null. Loss 33.3333 is written as 33.3, 100 as 100.0 and 0.25 unchanged; NaN and infinity become
// null.
TEST(MqttPayload, NumbersKeepTheDeviceDecimalsAndBadValuesBecomeNull) {
  TimeZone tz("UTC0");
  struct Case {
    const char* what;
    const char* flow_text;
    double flow;
    const char* total_text;
    double loss;
    const char* expected_tail;  // from "flow" to "loss"
  } cases[] = {
      {"trailing zeros kept", "1.200", 1.2, "00012.3400", 12.5, "\"flow\":1.200,\"unit\":\"M3\",\"total\":12.3400,\"loss\":12.5"},
      {"hex digit in total", "0.0", 0, "1A2.34", 100, "\"flow\":0.0,\"unit\":\"M3\",\"total\":null,\"loss\":100.0"},
      {"whole numbers", "7", 7, "0", 0.25, "\"flow\":7,\"unit\":\"M3\",\"total\":0,\"loss\":0.25"},
      {"flow text not a number", "", 3.5, "", 33.3333, "\"flow\":3.5,\"unit\":\"M3\",\"total\":null,\"loss\":33.3"},
      {"no number at all", "--", std::numeric_limits<double>::quiet_NaN(), "1.2.3",
       std::numeric_limits<double>::infinity(), "\"flow\":null,\"unit\":\"M3\",\"total\":null,\"loss\":null"},
  };
  for (const auto& c : cases) {
    // Each case starts from the sample and changes only the four fields it tests.
    Reading r = sample();
    r.flow_text = c.flow_text;
    r.flow = c.flow;
    r.total_text = c.total_text;
    r.loss = c.loss;
    EXPECT_NE(reading_json(r).find(c.expected_tail), std::string::npos) << c.what << ": " << reading_json(r);
  }
}

// A plain decimal is an optional minus, then digits with at most one point and digits on at least
// one side. Leading zeros are cut to one, a bare leading point gains a 0, and a trailing point is
// dropped. A plus sign, an exponent, a space, a comma or a hex digit is refused.
TEST(MqttPayload, DecimalTexts) {
  struct Case {
    const char* text;
    const char* expected;  // nullptr: not a plain decimal
  } cases[] = {
      {"252.2", "252.2"}, {"0012.50", "12.50"}, {"0.000", "0.000"}, {"000", "0"},   {"-3", "-3"},
      {".5", "0.5"},      {"5.", "5"},          {"-0.25", "-0.25"}, {"", nullptr},  {".", nullptr},
      {"-", nullptr},     {"1e5", nullptr},     {"1A.3", nullptr},  {" 1", nullptr}, {"1,5", nullptr},
      {"+1", nullptr},    {"1.2.3", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = json_decimal(c.text);
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, c.expected) << c.text;
    } else {
      EXPECT_FALSE(got.has_value()) << c.text << " gave " << got.value_or("");
    }
  }
}

TEST(MqttPayload, StringsAreEscapedAndAlwaysValidUtf8) {
  struct Case {
    std::string in;
    std::string expected;
  } cases[] = {
      {"1#进水", "\"1#进水\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\nCR\r", "\"tab\\there\\nCR\\r\""},
      {std::string("nul\0x\x1f", 6), "\"nul\\u0000x\\u001f\""},
      {"\xC4\xE3\xBA\xC3", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // GBK bytes, not UTF-8
      {"\xE8\xBF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                                  // cut-off sequence
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                                  // overlong '/'
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // surrogate
      {"😀/", "\"😀/\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.in), c.expected) << c.in;
}

TEST(MqttPayload, NamesWithQuotesStayInsideTheirField) {
  TimeZone tz("UTC0");
  Reading r = sample();
  r.name = "2#\"回水\"\\";
  r.state = "网络差";
  const std::string json = reading_json(r);
  // The name's quotes and its trailing backslash are escaped, so the key "flow" still follows
  // right after the closing quote.
  EXPECT_NE(json.find("\"name\":\"2#\\\"回水\\\"\\\\\",\"flow\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"state\":\"网络差\"}"), std::string::npos) << json;
}

}  // namespace
}  // namespace tgf
