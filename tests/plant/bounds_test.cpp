// What any sender on the broker can cost the plant view: a table of messages
// refused for their size, names or times with their reasons (and the largest
// still accepted), then the station cap, forgetting, and refusals counted and
// logged at most once a minute however many strangers send them.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "plant_message.h"
#include "plant_subscriber.h"

namespace tgf {
namespace {

using namespace std::chrono_literals;

// The arrival every case is read at: 2026-12-12 07:21:04 UTC.
const Clock::time_point kNow = Clock::from_time_t(1797060064);

// Whole seconds only, which is enough for every boundary case below, such as five minutes and one
// second ahead.
std::string iso(Clock::time_point t) {
  const std::time_t s = Clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&s, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Fields are spliced in as raw JSON text; the defaults make a reading that is accepted, and an
// empty time leaves the key out, so the reader falls back to the arrival.
struct Sent {
  std::string flow = "1.5", total = "100", loss = "0", name = "进水";
  std::optional<Clock::time_point> time = kNow;
  // Port 3 matches the com3 of the topic the cases use.
  std::string json() const {
    std::string p = R"({"port":3,"flow":)" + flow + R"(,"unit":"M3","total":)" + total + R"(,"loss":)" + loss +
                    R"(,"name":")" + name + "\"";
    if (time) p += R"(,"time":")" + iso(*time) + "\"";
    return p + "}";
  }
};

struct Case {
  const char* what;
  std::string topic, payload;
  std::optional<PlantRefusal> refused;  // none: accepted
  const char* says = "";                // a part of the reason
};

// with() starts from a default Sent, applies one change and returns its JSON, so each case differs
// from an accepted reading in just one field.
std::vector<Case> cases() {
  auto with = [](auto change) {
    Sent r;
    change(r);
    return r.json();
  };
  const std::string topic = "plant/pc2/com3/reading";
  using R = PlantRefusal;
  // Each pair brackets a limit: 32 characters for a number, 64 characters for a name or station (水
  // and 站 take three UTF-8 bytes each, so characters are counted, not bytes), at most five minutes
  // ahead, under the seven days of max_age, and port 255 at most.
  return {
      {"a number of 32 characters", topic, with([](Sent& r) { r.flow = "1" + std::string(31, '0'); }), {}},
      {"a flow of 33 characters", topic, with([](Sent& r) { r.flow = "1" + std::string(32, '0'); }),
       R::long_number, "flow"},
      {"a total of 29 KB of digits", topic, with([](Sent& r) { r.total = std::string(29000, '7'); }),
       R::long_number, "total"},
      {"a loss of 40 decimals", topic, with([](Sent& r) { r.loss = "0." + std::string(40, '1'); }),
       R::long_number, "loss"},
      {"a name of 64 characters", topic, with([](Sent& r) { r.name = repeat("水", 64); }), {}},
      {"a name of 65 characters", topic, with([](Sent& r) { r.name = repeat("水", 65); }), R::long_name,
       "name"},
      {"a station of 65 characters", repeat("站", 65) + "/com3/reading", Sent{}.json(), R::long_name, "站点名"},
      {"a station's status of 65 characters", repeat("s", 65) + "/status", "online", R::long_name, "站点名"},
      {"a station of 64 characters", repeat("站", 64) + "/com3/state", "online", {}},
      {"5 minutes ahead", topic, with([](Sent& r) { r.time = kNow + 5min; }), {}},
      {"5 minutes and a second ahead", topic, with([](Sent& r) { r.time = kNow + 5min + 1s; }), R::future,
       "超前"},
      {"the year 2199", topic, with([](Sent& r) { r.time = Clock::from_time_t(7226582400); }), R::future, "2199"},
      {"6 days and 23 hours old", topic, with([](Sent& r) { r.time = kNow - 167h; }), {}},
      {"7 days and a second old", topic, with([](Sent& r) { r.time = kNow - 168h - 1s; }), R::too_old,
       "backlog_days"},
      {"no time: the arrival", topic, with([](Sent& r) { r.time.reset(); }), {}},
      {"port 255, the 256th", "plant/pc2/com255/state", "online", {}},
      {"port 256", "plant/pc2/com256/state", "online", R::malformed},
  };
}

// max_age is set to seven days here, so the age cases refuse at 168 hours and one second.
TEST(PlantBounds, RefusesLongNumbersLongNamesAndTimesOutOfRangeWithTheirReason) {
  PlantLimits limits;
  limits.max_age = 7 * 24h;
  for (const Case& c : cases()) {
    std::string why;
    PlantRefusal reason = PlantRefusal::station_cap;  // never given by the reader: must be overwritten
    const auto m = parse_plant_message(c.topic, c.payload, kNow, &why, limits, &reason);
    // An accepted case prints the reason in case it was refused after all.
    if (!c.refused) {
      EXPECT_TRUE(m) << c.what << ": " << why;
      continue;
    }
    ASSERT_FALSE(m) << c.what;
    EXPECT_EQ(reason, *c.refused) << c.what << ": " << why;
    // The reason must contain the case's fragment, which names the field or setting at fault.
    EXPECT_NE(why.find(c.says), std::string::npos) << c.what << ": " << why;
  }
}

// A subscriber on a clock the test moves.
class PlantCapTest : public ::testing::Test {
 protected:
  // The clock reads now_s_ on every call, so at() moves the subscriber's time at once; log lines
  // and wakes are collected for the checks.
  PlantSubscriber& make(int max_stations, int forget_days) {
    PlantSettings s;
    s.max_stations = max_stations;
    s.forget_days = forget_days;
    PlantSubscriberOptions o;
    o.clock = [this] { return kNow + std::chrono::seconds(now_s_.load()); };
    sub_ = std::make_unique<PlantSubscriber>(s, "", [this](const std::string& l) { lines_.push_back(l); },
                                             [this] { ++wakes_; }, o);
    return *sub_;
  }
  void at(std::chrono::seconds s) { now_s_ = s.count(); }
  // Drains the whole inbox and keeps only the forget messages; every other kind is discarded.
  std::vector<PlantMessage> forgets() {
    std::vector<PlantMessage> out;
    for (PlantMessage& m : sub_->take())
      if (m.kind == PlantMessage::Kind::forget) out.push_back(std::move(m));
    return out;
  }
  // The refusal counters are indexed by the enum's value.
  uint64_t refused(PlantRefusal r) const { return sub_->stats().refused[static_cast<int>(r)]; }
  std::unique_ptr<PlantSubscriber> sub_;
  std::atomic<long long> now_s_{0};
  std::vector<std::string> lines_;
  int wakes_ = 0;
};

TEST_F(PlantCapTest, ANewStationBeyondTheCapIsRefusedWithOneLineUntilASilentOneIsForgotten) {
  PlantSubscriber& sub = make(3, 7);
  // Three statuses fill the three slots of the table.
  for (const char* s : {"plant/a", "plant/b", "plant/c"}) sub.receive(std::string(s) + "/status", "online");
  EXPECT_EQ(sub.stats().stations, 3u);
  // Ten thousand strangers: refused, counted, one line.
  for (int i = 0; i < 10000; ++i) sub.receive("x/s" + std::to_string(i) + "/status", "online");
  EXPECT_EQ(refused(PlantRefusal::station_cap), 10000u);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_NE(lines_[0].find("max_stations"), std::string::npos) << lines_[0];
  EXPECT_NE(lines_[0].find("topics"), std::string::npos) << lines_[0];
  // A station already kept still gets through.
  sub.receive("plant/a/com1/state", "online");
  // Three statuses and this state; refused messages are not counted as received.
  EXPECT_EQ(sub.stats().received, 4u);

  // plant/a speaks on day 3; b and c stay silent.
  at(3 * 24h);
  // take() empties the inbox so that forgets() later sees only what tick() adds.
  sub.receive("plant/a/status", "online");
  sub.take();
  // At seven days and a minute, b and c have been silent since time zero, beyond the seven forget
  // days, while a has been silent only four days.
  at(7 * 24h + 1min);
  sub.tick();
  const auto gone = forgets();
  ASSERT_EQ(gone.size(), 2u);
  // The order of the two forgets is not fixed, so the smaller name is compared.
  EXPECT_EQ(gone[0].station < gone[1].station ? gone[0].station : gone[1].station, "plant/b");
  EXPECT_EQ(sub.stats().stations, 1u);
  int forgotten_lines = 0;
  for (const std::string& l : lines_) forgotten_lines += l.find("forget_days") != std::string::npos;
  // One line per forgotten station, naming forget_days.
  EXPECT_EQ(forgotten_lines, 2);
  // Their slots are free: a new station gets in.
  sub.receive("plant/d/status", "online");
  EXPECT_EQ(sub.stats().stations, 2u);
  EXPECT_EQ(refused(PlantRefusal::station_cap), 10000u);
}

TEST_F(PlantCapTest, AFullTableForgetsSilentStationsAtOnceWhenANewOneComes) {
  PlantSubscriber& sub = make(2, 1);
  sub.receive("plant/a/status", "online");
  sub.receive("plant/b/status", "online");
  at(2h);
  sub.receive("plant/b/status", "online");
  at(25h);  // a silent for a day and an hour, b for 23 hours
  sub.receive("plant/c/status", "online");
  const auto got = sub.take();
  // Nothing was taken before, so the inbox holds a's status, b's two statuses, the forget of a and
  // c's status; only a has been silent for more than the one forget day.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[3].kind, PlantMessage::Kind::forget);  // told before c's first message
  EXPECT_EQ(got[3].station, "plant/a");
  EXPECT_EQ(got[4].station, "plant/c");
  EXPECT_EQ(sub.stats().stations, 2u);
  // Forgetting a freed a slot, so c is not refused.
  EXPECT_EQ(refused(PlantRefusal::station_cap), 0u);
}

// 10,000 bad messages from distinct names once took 4,094 lines.
TEST_F(PlantCapTest, RefusalsAreCountedByReasonAndLoggedAtMostOnceAMinute) {
  // The cap of 64 is far above zero, yet no slot is taken: refused messages never enter the table.
  PlantSubscriber& sub = make(64, 7);
  Sent long_number;
  long_number.total = std::string(29000, '9');
  Sent future;
  future.time = kNow + 1h;
  for (int i = 0; i < 10000; ++i) {
    const std::string station = "bad/" + std::to_string(i);
    // Each reason gets 2500 of the 10000: unparsable JSON, a 29000-digit total, a time an hour
    // ahead (beyond the five minutes allowed), and a station name of 80 n's plus digits, over the
    // 64-character limit.
    switch (i % 4) {
      case 0: sub.receive(station + "/com1/reading", "nonsense"); break;
      case 1: sub.receive(station + "/com3/reading", long_number.json()); break;
      case 2: sub.receive(station + "/com3/reading", future.json()); break;
      case 3: sub.receive(repeat("n", 80) + std::to_string(i) + "/status", "online"); break;
    }
  }
  EXPECT_EQ(sub.stats().bad, 10000u);
  EXPECT_EQ(refused(PlantRefusal::malformed), 2500u);
  EXPECT_EQ(refused(PlantRefusal::long_number), 2500u);
  EXPECT_EQ(refused(PlantRefusal::future), 2500u);
  EXPECT_EQ(refused(PlantRefusal::long_name), 2500u);
  EXPECT_EQ(sub.stats().stations, 0u);  // none of them took a slot
  // Only the first refusal is logged at once.
  EXPECT_EQ(lines_.size(), 1u);
  // Still inside the first minute, so tick() stays quiet.
  at(59s);
  sub.tick();
  EXPECT_EQ(lines_.size(), 1u);
  // A full minute has passed, so the held refusals come out in one summary line.
  at(60s);
  sub.tick();
  ASSERT_EQ(lines_.size(), 2u);
  // The rest of the minute in one line, by reason.
  EXPECT_NE(lines_[1].find("拒绝了 9999 条"), std::string::npos) << lines_[1];
  for (const char* r : {"格式无效 2499 条", "数字过长 2500 条", "时间超前 2500 条", "名称过长 2500 条"})
    EXPECT_NE(lines_[1].find(r), std::string::npos) << r << " in " << lines_[1];
  // No message was refused by the cap, so the summary carries no max_stations hint.
  EXPECT_EQ(lines_[1].find("max_stations"), std::string::npos);
  // A tick right after the summary, and one much later, have nothing new to report.
  sub.tick();
  at(10min);
  sub.tick();
  EXPECT_EQ(lines_.size(), 2u);  // nothing new, nothing said
}

}  // namespace
}  // namespace tgf
