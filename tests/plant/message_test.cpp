// What other stations send, read as the subscriber reads it: a table of topics
// and payloads, good and bad; none may crash, the good ones land right.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "json_value.h"
#include "plant_message.h"
#include "plant_subscriber.h"

namespace {

using tgf::PlantMessage;
using Kind = PlantMessage::Kind;

// A full reading: a local time with an offset and milliseconds, a flow whose trailing zero must
// survive as text, and texts outside ASCII.
const std::string kGood =
    R"({"time":"2026-12-12T15:21:04.250+08:00","port":3,"name":"1#进水","flow":252.20,"unit":"M3",)"
    R"("total":98767.46,"loss":1.5,"state":"网络差"})";

struct Bad {
  const char* what;
  std::string topic;
  std::string payload;
};

// 200 open brackets followed by 200 closing ones make valid JSON that the reader must still refuse
// for its depth.
std::vector<Bad> bad_cases() {
  std::string deep(200, '[');
  deep += std::string(200, ']');
  // Topics must be a station, then comN (0 to 255, no leading zero) and reading, state or alarm,
  // or a station and status; payloads are bounded by kMaxPlantPayload, and strings must be valid
  // UTF-8 without control characters.
  return {
      {"not JSON", "plant/pc2/com3/reading", "flow=1"},
      {"cut short", "plant/pc2/com3/reading", kGood.substr(0, kGood.size() - 5)},
      {"trailing bytes", "plant/pc2/com3/reading", kGood + "x"},
      {"flow as text", "plant/pc2/com3/reading", R"({"flow":"252.2","unit":"M3","total":1})"},
      {"flow missing", "plant/pc2/com3/reading", R"({"unit":"M3","total":1})"},
      {"total as bool", "plant/pc2/com3/reading", R"({"flow":1,"unit":"M3","total":true})"},
      {"unit as number", "plant/pc2/com3/reading", R"({"flow":1,"unit":3,"total":1})"},
      {"port not the topic's", "plant/pc2/com3/reading", R"({"port":4,"flow":1,"unit":"M3","total":1})"},
      {"an array", "plant/pc2/com3/reading", "[1,2,3]"},
      {"nested too deep", "plant/pc2/com3/reading", deep},
      {"huge", "plant/pc2/com3/reading", std::string(tgf::kMaxPlantPayload + 1, ' ')},
      {"a name too long", "plant/pc2/com3/reading",
       R"({"flow":1,"unit":"M3","total":1,"name":")" + std::string(300, 'a') + "\"}"},
      {"not UTF-8", "plant/pc2/com3/reading", "{\"flow\":1,\"unit\":\"M\xB3\",\"total\":1}"},
      {"lone surrogate", "plant/pc2/com3/reading", R"({"flow":1,"unit":"\ud800","total":1})"},
      {"overlong UTF-8", "plant/pc2/com3/reading", "{\"flow\":1,\"unit\":\"\xC0\xAF\",\"total\":1}"},
      {"infinite flow", "plant/pc2/com3/reading", R"({"flow":1e999,"unit":"M3","total":1})"},
      {"empty payload", "plant/pc2/com3/reading", ""},
      {"port beyond 255", "plant/pc2/com256/reading", kGood},
      {"port with a zero", "plant/pc2/com03/reading", kGood},
      {"port not a number", "plant/pc2/comX/reading", kGood},
      {"other kind", "plant/pc2/com3/config", kGood},
      {"no station", "com3/reading", kGood},
      {"nothing but a level", "status", "online"},
      {"state word unknown", "plant/pc2/com3/state", "maybe"},
      {"status word unknown", "plant/pc2/status", "1"},
      {"alarm list not a list", "plant/pc2/com3/alarm", R"({"port":3,"active":{}})"},
      {"alarm without text", "plant/pc2/com3/alarm", R"({"port":3,"active":[{"kind":"high"}]})"},
      {"topic not UTF-8", "plant/pc\xFF/com3/reading", kGood},
      // A line break would forge a line of the log and the journal.
      {"a line break in the topic", "plant/pc2\n[10:00:00]:com1 恢复/com3/reading", kGood},
      {"a line break in a name", "plant/pc2/com3/reading", R"({"flow":1,"unit":"M3","total":1,"name":"a\nb"})"},
      {"a control character in an alarm", "plant/pc2/com3/alarm", R"({"port":3,"active":[{"text":"\u001b[2J"}]})"},
  };
}

// Default limits apply here; the only requirement is a refusal that comes with a reason.
TEST(PlantMessage, RefusesWhatIsNotAStationsMessageAndSaysWhy) {
  const auto now = tgf::Clock::now();
  for (const Bad& b : bad_cases()) {
    std::string why;
    const auto m = tgf::parse_plant_message(b.topic, b.payload, now, &why);
    EXPECT_FALSE(m.has_value()) << b.what;
    EXPECT_FALSE(why.empty()) << b.what;
  }
}

TEST(PlantMessage, AReadingKeepsItsTextsAndTheMetersTime) {
  const auto now = tgf::Clock::from_time_t(1797060064 + 2);  // just after the reading's time
  std::string why;
  // The station is everything before comN, however many levels it has.
  const auto m = tgf::parse_plant_message("site/plant/pc2/com3/reading", kGood, now, &why);
  ASSERT_TRUE(m) << why;
  EXPECT_EQ(m->kind, Kind::reading);
  EXPECT_EQ(m->station, "site/plant/pc2");
  EXPECT_EQ(m->port, 3);
  EXPECT_EQ(m->reading.port, 3);
  EXPECT_EQ(m->reading.name, "1#进水");
  EXPECT_EQ(m->reading.unit, "M3");
  EXPECT_EQ(m->reading.flow_text, "252.20");  // the meter's decimals
  EXPECT_DOUBLE_EQ(m->reading.flow, 252.2);
  EXPECT_EQ(m->reading.total_text, "98767.46");
  EXPECT_DOUBLE_EQ(m->reading.total, 98767.46);
  EXPECT_DOUBLE_EQ(m->reading.loss, 1.5);
  EXPECT_EQ(m->reading.state, "网络差");
  // 15:21:04.250 at +08:00 is 07:21:04.250 UTC.
  const auto expected = tgf::Clock::from_time_t(1797060064) + std::chrono::milliseconds(250);
  EXPECT_EQ(m->reading.time, expected);
}

TEST(PlantMessage, ReadsEveryKindAndFallsBackToArrivalForAnUnreadableTime) {
  const auto now = tgf::Clock::now();
  struct Case {
    std::string topic, payload;
    Kind kind;
    std::string station, word;
    int port;
  };
  // A status has port -1 and a word but no port; a reading or alarm has no word. The last reading
  // is accepted despite its unreadable time, negative flow, missing port and null total.
  const std::vector<Case> cases = {
      {"plant/pc2/status", "offline", Kind::status, "plant/pc2", "offline", -1},
      {"pc7/status", "online", Kind::status, "pc7", "online", -1},
      {"plant/pc2/com0/state", "gone", Kind::port_state, "plant/pc2", "gone", 0},
      {"plant/pc2/com255/state", "online", Kind::port_state, "plant/pc2", "online", 255},
      {"plant/pc2/com5/alarm", R"({"port":5,"active":[{"text":"流量高"},{"text":"通讯中断"}]})", Kind::alarms,
       "plant/pc2", "", 5},
      {"plant/pc2/com5/reading", R"({"time":"yesterday","flow":-1,"unit":"L","total":null})", Kind::reading,
       "plant/pc2", "", 5},
  };
  for (const Case& c : cases) {
    std::string why;
    const auto m = tgf::parse_plant_message(c.topic, c.payload, now, &why);
    ASSERT_TRUE(m) << c.topic << ": " << why;
    EXPECT_EQ(m->kind, c.kind) << c.topic;
    EXPECT_EQ(m->station, c.station) << c.topic;
    EXPECT_EQ(m->word, c.word) << c.topic;
    EXPECT_EQ(m->port, c.port) << c.topic;
  }
  // The reason pointer may be null when the caller does not want one.
  const auto alarms = tgf::parse_plant_message(cases[4].topic, cases[4].payload, now, nullptr);
  EXPECT_EQ(alarms->alarms, (std::vector<std::string>{"流量高", "通讯中断"}));
  const auto r = tgf::parse_plant_message(cases[5].topic, cases[5].payload, now, nullptr);
  // The unreadable time falls back to the arrival passed in.
  EXPECT_EQ(r->reading.time, now);
  EXPECT_TRUE(std::isnan(r->reading.total));
  // A null total is NaN and keeps no text.
  EXPECT_EQ(r->reading.total_text, "");
}

TEST(PlantMessage, Iso8601WithOffsetZuluAndFractions) {
  struct Case {
    const char* text;
    long long ms;  // since the epoch; -1: refused
  };
  // A zone is required, and an offset needs its colon and a fraction needs digits. In the -00:30
  // case, 00:00:01.123456 local time is 00:30:01.123456 UTC, so 1800 s plus 1123 ms once truncated
  // to milliseconds. 2200 is accepted, while 4052 and 1899 are refused.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T08:00:00.5+08:00", 500},
      {"1970-01-01T00:00:01.123456-00:30", 1123 + 1800 * 1000},
      {"1970-01-01T00:00:00", -1},
      {"1970-13-01T00:00:00Z", -1},
      {"1970-01-01 00:00:00Z", -1},
      {"1970-01-01T00:00:00.Z", -1},
      {"1970-01-01T00:00:00+0800", -1},
      {"2200-01-01T00:00:00Z", 7258118400000},
      {"4052-12-12T15:21:04.250+08:00", -1},  // beyond the clock's nanoseconds
      {"1899-12-31T23:59:59Z", -1},
  };
  for (const Case& c : cases) {
    const auto t = tgf::parse_iso8601(c.text);
    if (c.ms < 0) {
      EXPECT_FALSE(t) << c.text;
    } else {
      ASSERT_TRUE(t) << c.text;
      // duration_cast truncates, so digits below the millisecond do not count.
      EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(t->time_since_epoch()).count(), c.ms) << c.text;
    }
  }
}

TEST(PlantSubscriberInbox, SkipsItsOwnStationCountsBadOnesAndLogsTheFirstAtOnce) {
  tgf::PlantSettings s;
  tgf::PlantSubscriberOptions o;
  // Two seconds after kGood's time, so it is neither ahead nor old.
  o.clock = [] { return tgf::Clock::from_time_t(1797060064 + 2); };  // kGood's time, just after
  std::vector<std::string> lines;
  int wakes = 0;
  tgf::PlantSubscriber sub(s, "plant/pc1", [&](const std::string& l) { lines.push_back(l); }, [&] { ++wakes; }, o);
  sub.receive("plant/pc1/com3/reading", kGood);  // this PC's own
  sub.receive("plant/pc2/com3/reading", kGood);
  sub.receive("plant/pc2/com3/reading", "nonsense");
  sub.receive("plant/pc2/com4/reading", "{");
  sub.receive("plant/pc3/com4/state", "???");
  sub.receive("plant/pc2/com3/state", "offline");
  const auto st = sub.stats();
  EXPECT_EQ(st.received, 2u);
  EXPECT_EQ(st.bad, 3u);
  EXPECT_EQ(st.refused[static_cast<int>(tgf::PlantRefusal::malformed)], 3u);
  // The first refusal at once, naming its topic; the rest wait for the minute.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("主题 plant/pc2/com3/reading"), std::string::npos) << lines[0];
  EXPECT_EQ(wakes, 1);  // woken once while the inbox filled
  const auto got = sub.take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, Kind::reading);
  EXPECT_EQ(got[1].kind, Kind::port_state);
  // take() hands over everything, leaving the inbox empty.
  EXPECT_TRUE(sub.take().empty());
}

// With room for three, ports 0 to 2 are kept and ports 3 and 4 are dropped; the last message kept
// being port 2 shows that the newest are the ones dropped. Both drops share one log line.
TEST(PlantSubscriberInbox, AFullInboxDropsAndCountsTheNewest) {
  tgf::PlantSubscriberOptions o;
  o.inbox_limit = 3;
  std::vector<std::string> lines;
  tgf::PlantSubscriber sub({}, "", [&](const std::string& l) { lines.push_back(l); }, {}, o);
  for (int i = 0; i < 5; ++i) sub.receive("plant/pc2/com" + std::to_string(i) + "/state", "online");
  EXPECT_EQ(sub.stats().dropped, 2u);
  ASSERT_EQ(lines.size(), 1u);
  const auto got = sub.take();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got.back().port, 2);
}

// A prefix adds one level for status and two for the other kinds.
TEST(PlantSubscriberInbox, FiltersUnderAPrefix) {
  EXPECT_EQ(tgf::PlantSubscriber::filters("site/+"),
            (std::vector<std::string>{"site/+/status", "site/+/+/reading", "site/+/+/state", "site/+/+/alarm"}));
}

}  // namespace
