// The traffic log's alarm lines and the MQTT topics and payloads.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "alarm_text.h"
#include "engine_fixture.h"

namespace tgf::alarm::testing {
namespace {

class AlarmText : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fixing the zone makes the expected local times and the +08:00 offsets hold on any machine;
    // tzset makes the C library reread TZ.
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
  }
  // Every event gets id 3, port 5 and the same raise time, so only type, kind, value, limit and
  // event time vary between cases.
  static AlarmEvent event(AlarmEvent::Type type, Kind kind, double value, double limit, std::int64_t ms) {
    AlarmEvent e;
    e.type = type;
    e.id = 3;
    e.port = 5;
    e.name = "1#进水";
    e.kind = kind;
    e.value = value;
    e.limit = limit;
    // The expected strings put at_ms(0) at 14:00:00 local, so 207000 ms is 14:03:27 and 3600000 *
    // 10 (ten hours) prints as 00:00:00.
    e.raised = at_ms(207000);  // 14:03:27
    e.time = at_ms(ms);
    return e;
  }
};

TEST_F(AlarmText, LogLinesForEachKindAndEvent) {
  using T = AlarmEvent::Type;
  const struct {
    AlarmEvent e;
    const char* line;
  } cases[] = {
      {event(T::raise, Kind::high, 70, 60, 207000), "[14:03:27]:com5 报警 流量高 70.0 > 60.0"},
      {event(T::clear, Kind::high, 70, 60, 250000), "[14:04:10]:com5 报警解除 流量高"},
      {event(T::raise, Kind::low, 0.25, 0.5, 207000), "[14:03:27]:com5 报警 流量低 0.25 < 0.5"},
      {event(T::raise, Kind::offline, kNoValue, kNoValue, 207000), "[14:03:27]:com5 报警 通讯中断"},
      {event(T::raise, Kind::backwards, 990, 1000.25, 207000), "[14:03:27]:com5 报警 表计回退 990.0 < 1000.25"},
      {event(T::raise, Kind::stall, 30, 15, 207000), "[14:03:27]:com5 报警 累计停走 流量 30.0，累计 15 分钟未增长"},
      {event(T::raise, Kind::definition, kNoValue, kNoValue, 207000), "[14:03:27]:com5 报警 定义有误"},
      {event(T::clear, Kind::offline, kNoValue, kNoValue, 3600000 * 10), "[00:00:00]:com5 报警解除 通讯中断"},
  };
  // Raise lines show value against limit (> for high, < for low and backwards); clear lines drop
  // the numbers; offline and definition carry none. Stall prints its limit as whole minutes.
  for (const auto& c : cases) EXPECT_EQ(log_line(c.e), c.line);
  AlarmEvent ack = event(T::ack, Kind::high, 70, 60, 302000);
  ack.operator_name = "zhang";
  // Only acknowledgements shown here append the operator in parentheses.
  EXPECT_EQ(log_line(ack), "[14:05:02]:com5 报警确认 流量高 (zhang)");

  // Chattering: one line when it starts and one when it ends, none per return.
  AlarmEvent chatter = event(T::raise, Kind::high, 70, 60, 207000);
  chatter.chatter = true;
  chatter.count = 3;
  EXPECT_EQ(log_line(chatter), "[14:03:27]:com5 频繁报警 流量高（已出现 3 次）");
  chatter.type = T::repeat;
  chatter.count = 4;
  // A repeat while chattering yields an empty string, which stands for no log line.
  EXPECT_EQ(log_line(chatter), "");
  chatter.type = T::clear;
  chatter.count = 17;
  chatter.time = at_ms(1407000);
  // The end line reports the count carried on the clear event, 17, at its own time 1407000 ms,
  // which prints as 14:23:27.
  EXPECT_EQ(log_line(chatter), "[14:23:27]:com5 频繁报警结束 流量高（共 17 次）");
  AlarmEvent shelve = event(T::shelve, Kind::high, 70, 60, 237000);
  shelve.operator_name = "zhang";
  shelve.shelf = Shelf{true, at_ms(237000), at_ms(237000 + 3600000), "检修", "zhang"};
  // The line prints the shelf's end, one hour after 14:03:57, as 15:03:57, then operator and
  // reason.
  EXPECT_EQ(log_line(shelve), "[14:03:57]:com5 报警搁置 流量高 至 15:03:57 (zhang：检修)");
  AlarmEvent back = event(T::unshelve, Kind::high, 70, 60, 237000 + 3600000);
  // With no operator the unshelve reads as expiry; with one it names who did it.
  EXPECT_EQ(log_line(back), "[15:03:57]:com5 取消搁置 流量高（搁置到期）");
  back.operator_name = "li";
  EXPECT_EQ(log_line(back), "[15:03:57]:com5 取消搁置 流量高 (li)");
}

TEST_F(AlarmText, TopicsAndThePortsRetainedState) {
  EXPECT_EQ(port_alarm_topic("plant/tgf", 5), "plant/tgf/com5/alarm");
  EXPECT_EQ(alarm_event_topic("plant/tgf"), "plant/tgf/alarm");
  EXPECT_EQ(port_alarm_json(5, {}), "{\"port\":5,\"active\":[]}");

  AlarmRow high;
  high.port = 5;
  high.kind = Kind::high;
  high.value = 70;
  high.limit = 60;
  high.raised = at_ms(207000);
  AlarmRow offline = high;
  offline.kind = Kind::offline;
  offline.value = offline.limit = kNoValue;
  offline.acked = true;
  AlarmRow cleared = high;
  cleared.kind = Kind::low;
  cleared.active = false;
  AlarmRow other_port = high;
  other_port.port = 6;
  // Only rows for port 5 that are still active appear, in input order: high and offline stay, the
  // cleared row and port 6 are dropped; kNoValue becomes null.
  EXPECT_EQ(port_alarm_json(5, {high, cleared, offline, other_port}),
            "{\"port\":5,\"active\":["
            "{\"kind\":\"high\",\"text\":\"流量高\",\"since\":\"2026-12-12T14:03:27.000+08:00\",\"acked\":false,"
            "\"value\":70.0,\"limit\":60.0,\"shelved\":false,\"shelved_until\":null,\"chatter\":false,\"count\":0},"
            "{\"kind\":\"offline\",\"text\":\"通讯中断\",\"since\":\"2026-12-12T14:03:27.000+08:00\",\"acked\":true,"
            "\"value\":null,\"limit\":null,\"shelved\":false,\"shelved_until\":null,\"chatter\":false,\"count\":0}]}");
  // A shelved, chattering alarm says so, and until when.
  AlarmRow shelved = high;
  shelved.chatter = true;
  shelved.count = 4;
  shelved.shelf = Shelf{true, at_ms(207000), at_ms(207000 + 3600000), "检修", "zhang"};
  // A shelved row gives its end as a full timestamp with offset instead of null, and chatter and
  // count pass through.
  EXPECT_EQ(port_alarm_json(5, {shelved}),
            "{\"port\":5,\"active\":["
            "{\"kind\":\"high\",\"text\":\"流量高\",\"since\":\"2026-12-12T14:03:27.000+08:00\",\"acked\":false,"
            "\"value\":70.0,\"limit\":60.0,\"shelved\":true,\"shelved_until\":\"2026-12-12T15:03:27.000+08:00\","
            "\"chatter\":true,\"count\":4}]}");
}

TEST_F(AlarmText, EventPayloads) {
  using T = AlarmEvent::Type;
  // With no operator set the field is null; since comes from the raise time, not the event time.
  EXPECT_EQ(alarm_event_json(event(T::raise, Kind::high, 70, 60, 207000)),
            "{\"event\":\"raise\",\"id\":3,\"time\":\"2026-12-12T14:03:27.000+08:00\",\"port\":5,"
            "\"name\":\"1#进水\",\"kind\":\"high\",\"text\":\"流量高\",\"since\":\"2026-12-12T14:03:27.000+08:00\","
            "\"value\":70.0,\"limit\":60.0,\"operator\":null,\"shelved\":false,\"shelved_until\":null,"
            "\"chatter\":false,\"count\":0}");
  AlarmEvent ack = event(T::ack, Kind::offline, kNoValue, kNoValue, 302500);
  ack.operator_name = "zh\"ang";
  // Milliseconds survive as .500, and the quote in the operator name is escaped in the JSON.
  EXPECT_EQ(alarm_event_json(ack),
            "{\"event\":\"ack\",\"id\":3,\"time\":\"2026-12-12T14:05:02.500+08:00\",\"port\":5,"
            "\"name\":\"1#进水\",\"kind\":\"offline\",\"text\":\"通讯中断\",\"since\":\"2026-12-12T14:03:27.000+08:00\","
            "\"value\":null,\"limit\":null,\"operator\":\"zh\\\"ang\",\"shelved\":false,\"shelved_until\":null,"
            "\"chatter\":false,\"count\":0}");
  AlarmEvent shelve = event(T::shelve, Kind::high, 70, 60, 302500);
  shelve.operator_name = "zhang";
  shelve.shelf = Shelf{true, at_ms(302500), at_ms(302500 + 900000), "换表", "zhang"};
  // Only the shelve payload here ends with a reason field.
  EXPECT_EQ(alarm_event_json(shelve),
            "{\"event\":\"shelve\",\"id\":3,\"time\":\"2026-12-12T14:05:02.500+08:00\",\"port\":5,"
            "\"name\":\"1#进水\",\"kind\":\"high\",\"text\":\"流量高\",\"since\":\"2026-12-12T14:03:27.000+08:00\","
            "\"value\":70.0,\"limit\":60.0,\"operator\":\"zhang\",\"shelved\":true,"
            "\"shelved_until\":\"2026-12-12T14:20:02.500+08:00\",\"chatter\":false,\"count\":0,\"reason\":\"换表\"}");
  EXPECT_EQ(alarm_rate_json(11, 10), "{\"window_min\":10,\"raised\":11,\"flood\":true}");
  // With a ten-minute window, 11 raises is a flood and 10 is not.
  EXPECT_EQ(alarm_rate_json(10, 10), "{\"window_min\":10,\"raised\":10,\"flood\":false}");
}

TEST(AlarmValueText, NumbersReadAsFlows) {
  const struct {
    double v;
    const char* text;
  } cases[] = {{70, "70.0"}, {60.25, "60.25"}, {-3, "-3.0"}, {0, "0.0"}, {0.1, "0.1"}, {1e20, "1e+20"}};
  // Whole numbers gain ".0", fractions keep only their digits, and very large values switch to
  // exponent form.
  for (const auto& c : cases) EXPECT_EQ(value_text(c.v), c.text);
  // The no-value marker prints as nothing, which lets offline and definition lines omit numbers.
  EXPECT_EQ(value_text(kNoValue), "");
}

}  // namespace
}  // namespace tgf::alarm::testing
