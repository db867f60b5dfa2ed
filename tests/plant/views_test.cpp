// The plant on the station's side: views of other stations' meters, the log
// lines of stations coming and going, and their readings in the history.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "history_store.h"
#include "plant_message.h"
#include "plant_views.h"

namespace tgf {
namespace {

namespace fs = std::filesystem;

// Formats t in UTC as year-month-dayThh:mm:ssZ to whole seconds, for the time field put into
// reading payloads; gmtime_r avoids the shared buffer that gmtime uses.
std::string iso(Clock::time_point t) {
  const std::time_t s = Clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&s, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Parses as the plant would. If the topic or payload is refused, the current test fails with the
// parser's reason, and a default PlantMessage is returned so the test can go on.
PlantMessage msg(const std::string& topic, const std::string& payload, Clock::time_point at = Clock::now()) {
  std::string why;
  auto m = parse_plant_message(topic, payload, at, &why);
  EXPECT_TRUE(m) << topic << ": " << why;
  return m ? *m : PlantMessage{};
}

// Builds a reading payload as JSON text. flow and total are spliced in raw, so a caller can pass a
// number or null, as the com4 reading below does. name is not escaped.
std::string reading(int port, const std::string& flow, const std::string& total, const std::string& name = "") {
  return R"({"port":)" + std::to_string(port) + R"(,"name":")" + name + R"(","flow":)" + flow +
         R"(,"unit":"M3","total":)" + total + R"(,"loss":0.0,"state":"ok"})";
}

class PlantViewsTest : public ::testing::Test {
 protected:
  // Each PlantViews gets sinks that record into this fixture, plus fixed time texts so that lines
  // and since stamps are predictable. The history store is optional.
  PlantViews make(history::HistoryStore* store = nullptr) {
    PlantViews::Sinks s;
    s.view = [this](const PortView& v) { views_.push_back(v); };
    s.line = [this](const std::string& l) { lines_.push_back(l); };
    s.history = store;
    s.now_text = [] { return std::string("2026-12-13 10:04:05"); };
    s.time_of_day = [] { return std::string("10:04:05"); };
    return PlantViews(std::move(s));
  }
  // Every view the plant emitted, in order; tests clear it to count what a single apply emits.
  std::vector<PortView> views_;
  std::vector<std::string> lines_;
};

// One batch brings a station online with two meters and an alarm. A will, a repeated will and a
// return follow, and each change of station state logs exactly one line.
TEST_F(PlantViewsTest, AStationAppearsGoesOfflineAndComesBackWithOneLineEach) {
  PlantViews plant = make();
  const auto now = std::chrono::steady_clock::now();
  plant.apply({msg("plant/pc2/status", "online"), msg("plant/pc2/com3/reading", reading(3, "12.50", "100.25", "1#进水")),
               msg("plant/pc2/com4/reading", reading(4, "1", "null")),
               msg("plant/pc2/com3/alarm", R"({"port":3,"active":[{"text":"流量高"},{"text":"通讯中断"}]})")},
              now);
  // Only the online status logs a line; the readings and the alarm of a known station add none.
  ASSERT_EQ(lines_, std::vector<std::string>{"[10:04:05]:站点 plant/pc2 上线"});
  const PortView* v = plant.view("plant/pc2", 3);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->station, "plant/pc2");
  // The title joins the port and the meter's name; com4, sent with an empty name, is titled com4
  // alone, as checked below.
  EXPECT_EQ(v->title, "com3-(1#进水)");
  EXPECT_EQ(v->flow, "12.50");
  // The meter's unit M3 is shown per hour for the flow.
  EXPECT_EQ(v->unit, "M3/h");
  EXPECT_EQ(v->total, "100.25");
  EXPECT_EQ(v->state, "ok");
  // Alarm texts are joined with a space, in the order they were sent.
  EXPECT_EQ(v->alarms, "流量高 通讯中断");
  // last_reply is the steady time passed to apply, not the message's own time.
  EXPECT_EQ(v->last_reply, now);
  EXPECT_FALSE(v->station_offline);
  EXPECT_EQ(plant.view("plant/pc2", 4)->title, "com4");

  views_.clear();
  plant.apply({msg("plant/pc2/status", "offline")}, now);
  EXPECT_EQ(lines_.back(), "[10:04:05]:站点 plant/pc2 离线");
  EXPECT_TRUE(plant.station_offline("plant/pc2"));
  // Going offline emits every meter of the station again, here com3 and com4, each greyed and
  // carrying the since text.
  ASSERT_EQ(views_.size(), 2u);  // both meters told
  for (const PortView& pv : views_) {
    EXPECT_TRUE(pv.station_offline) << pv.title;
    EXPECT_EQ(pv.station_since, "2026-12-13 10:04:05");
  }
  plant.apply({msg("plant/pc2/status", "offline")}, now);  // a repeated will says nothing new
  // Still two lines: the first online and the first offline.
  EXPECT_EQ(lines_.size(), 2u);

  views_.clear();
  plant.apply({msg("plant/pc2/status", "online")}, now);
  EXPECT_EQ(lines_.back(), "[10:04:05]:站点 plant/pc2 上线");
  ASSERT_EQ(views_.size(), 2u);
  EXPECT_FALSE(views_[0].station_offline);
  // Coming back online clears station_since.
  EXPECT_EQ(views_[0].station_since, "");
  EXPECT_EQ(lines_.size(), 3u);
}

// A station first seen through offline logs offline, not online. A station first seen through a
// port state is logged online.
TEST_F(PlantViewsTest, AStationFirstSeenOfflineAndPortStates) {
  PlantViews plant = make();
  const auto now = std::chrono::steady_clock::now();
  plant.apply({msg("plant/pc5/status", "offline"), msg("plant/pc5/com1/state", "gone"),
               msg("plant/pc6/com2/state", "offline")},
              now);
  // Lines follow the order of the messages in the batch.
  EXPECT_EQ(lines_, (std::vector<std::string>{"[10:04:05]:站点 plant/pc5 离线", "[10:04:05]:站点 plant/pc6 上线"}));
  const PortView* gone = plant.view("plant/pc5", 1);
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->station_offline);
  // A port state of gone sets both gone and offline and replaces the state text with the offline
  // label checked next.
  EXPECT_TRUE(gone->gone);
  EXPECT_TRUE(gone->offline);
  EXPECT_EQ(gone->state, "脱机");
  EXPECT_TRUE(plant.view("plant/pc6", 2)->offline);
  // A reading of a station marked offline brings it back.
  plant.apply({msg("plant/pc5/com1/reading", reading(1, "2", "3"))}, now);
  EXPECT_EQ(lines_.back(), "[10:04:05]:站点 plant/pc5 上线");
  EXPECT_FALSE(plant.view("plant/pc5", 1)->station_offline);
  EXPECT_FALSE(plant.view("plant/pc5", 1)->offline);
}

// Two stations on the same port number and one local reading share one store, yet each gets its
// own minute row. The local row is keyed by the empty station.
TEST_F(PlantViewsTest, ReadingsOfTwoStationsAndOfThisPcKeepRowsApart) {
  const fs::path dir = fs::temp_directory_path() / ("tgf-plant-views-" + std::to_string(getpid()));
  fs::remove_all(dir);
  history::HistoryOptions o;
  o.folder = dir.string();
  o.tick = std::chrono::milliseconds(20);
  auto store = std::make_unique<history::HistoryStore>(o);
  PlantViews plant = make(store.get());
  // One minute of the past, so that it is closed and written.
  const auto t0 = Clock::from_time_t((Clock::to_time_t(Clock::now()) / 60 - 3) * 60);
  auto at = [&](int s) { return t0 + std::chrono::seconds(s); };
  std::vector<PlantMessage> batch;
  for (int s = 0; s < 3; ++s) {
    // pc2 gets flows 10 to 12 and totals 100 to 102 over seconds 0 to 2, giving the min 10, max
    // 12, first 100 and last 102 expected below.
    batch.push_back(msg("plant/pc2/com3/reading", reading(3, std::to_string(10 + s), std::to_string(100 + s), "进水"), at(s)));
    batch.push_back(msg("plant/pc3/com3/reading", reading(3, std::to_string(50 + s), std::to_string(500 + s)), at(s)));
  }
  // The steady time only stamps the views; the history takes each message's own time, given
  // through msg.
  plant.apply(batch, std::chrono::steady_clock::now());
  Reading local;
  local.time = at(1);
  local.port = 3;
  local.flow = 7;
  local.total = 70;
  local.total_text = "70";
  local.unit = "M3";
  // A local reading goes straight to the store with no station, which gives the row expected with
  // an empty station.
  store->on_reading(local);
  // The writer is stopped before a second store opens the same folder to read it.
  store->stop();

  history::HistoryStore reader(o);
  // The range spans exactly t0's minute.
  const std::int64_t from = Clock::to_time_t(t0), to = from + 60;
  struct Want {
    std::string station;
    double min, max, first, last;
    std::string name;
  };
  for (const Want& w : {Want{"plant/pc2", 10, 12, 100, 102, "进水"}, Want{"plant/pc3", 50, 52, 500, 502, ""},
                        Want{"", 7, 7, 70, 70, ""}}) {
    const auto rows = reader.minutes(w.station, 3, from, to);
    ASSERT_EQ(rows.size(), 1u) << w.station;
    EXPECT_EQ(rows[0].station, w.station);
    EXPECT_EQ(rows[0].port, 3);
    EXPECT_EQ(rows[0].name, w.name);
    EXPECT_DOUBLE_EQ(rows[0].flow_min, w.min) << w.station;
    EXPECT_DOUBLE_EQ(rows[0].flow_max, w.max) << w.station;
    EXPECT_DOUBLE_EQ(rows[0].total_first, w.first) << w.station;
    EXPECT_DOUBLE_EQ(rows[0].total_last, w.last) << w.station;
  }
  // The test expects the local meter first, labelled by port alone, and the remote ones prefixed
  // with their station.
  const auto meters = reader.meters();
  ASSERT_EQ(meters.size(), 3u);
  EXPECT_EQ(history::meter_label(meters[0]), "com3");
  EXPECT_EQ(history::meter_label(meters[1]), "plant/pc2 com3-(进水)");
  EXPECT_EQ(history::meter_label(meters[2]), "plant/pc3 com3");
  reader.stop();
  fs::remove_all(dir);
}


// A store on a clock the test moves, in a folder of its own.
class PlantHistoryTest : public PlantViewsTest {
 protected:
  // The folder name carries the pid and the test's name, so each test of the fixture gets a folder
  // of its own. The store's clock reads t0_ plus now_s_ seconds, so at() moves the store's time.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tgf-plant-hist-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    o_.folder = dir_.string();
    o_.tick = std::chrono::milliseconds(20);
    // now_s_ is atomic so the store may read it while the test moves it.
    o_.clock = [this] { return t0_ + std::chrono::seconds(now_s_.load()); };
  }
  void TearDown() override { fs::remove_all(dir_); }
  void at(int s) { now_s_ = s; }
  PlantMessage msg_at(const std::string& topic, const std::string& payload, int s) {
    return msg(topic, payload, t0_ + std::chrono::seconds(s));
  }
  // Opens a fresh reader over the same folder and returns the rows from an hour before t0_ to an
  // hour after.
  std::vector<history::MinuteRow> rows(const std::string& station, int port) {
    history::HistoryStore reader(o_);
    const std::int64_t from = Clock::to_time_t(t0_) - 3600;
    auto r = reader.minutes(station, port, from, from + 7200);
    reader.stop();
    return r;
  }
  // A minute boundary a while ago, so that no minute of the test is today's last.
  const Clock::time_point t0_ = Clock::from_time_t((Clock::to_time_t(Clock::now()) / 60 - 30) * 60);
  std::atomic<int> now_s_{0};
  fs::path dir_;
  history::HistoryOptions o_;
};

// Anyone who may publish under a station's prefix could once rewrite its
// stored minutes (a forged flow of 12345 into a minute closed long before).
TEST_F(PlantHistoryTest, AForgedReadingNeverRewritesAClosedMinuteButABacklogFillsAGap) {
  auto store = std::make_unique<history::HistoryStore>(o_);
  PlantViews plant = make(store.get());
  // Puts a time field right after the opening brace, which relies on reading() starting its text
  // with a brace; the payload then carries its own time.
  auto reading_at = [&](int port, const std::string& flow, int s) {
    std::string p = reading(port, flow, "100");
    p.insert(1, R"("time":")" + iso(t0_ + std::chrono::seconds(s)) + R"(",)");
    return msg_at("plant/pc2/com" + std::to_string(port) + "/reading", p, s);
  };
  const auto steady = std::chrono::steady_clock::now();
  // com3 reads through minute 0; com4 is away for minute 0 and back after.
  at(0);
  // com4 is offline from second 0, so minute 0 has no reading for it until the backlog below.
  plant.apply({msg_at("plant/pc2/com4/state", "offline", 0)}, steady);
  at(10);
  plant.apply({reading_at(3, "30.559", 10), reading_at(3, "20", 20)}, steady);
  at(60);
  plant.apply({msg_at("plant/pc2/com4/state", "online", 60)}, steady);
  at(200);  // minute 0 closed and written for both
  store->flush();
  // 22 minutes later: a forged reading for com3's minute 0, and com4's
  // backlog for the minute it was away.
  at(22 * 60);
  plant.apply({reading_at(3, "12345.0", 30), reading_at(4, "5", 30)}, steady);
  at(22 * 60 + 200);
  store->flush();
  store->stop();

  const auto com3 = rows("plant/pc2", 3);
  ASSERT_EQ(com3.size(), 1u);
  // The flow is still the larger of 30.559 and 20, from two replies; the forged 12345 was not
  // merged into the closed minute.
  EXPECT_DOUBLE_EQ(com3[0].flow_max, 30.559);
  EXPECT_EQ(com3[0].replies, 2);
  const auto com4 = rows("plant/pc2", 4);
  ASSERT_FALSE(com4.empty());
  // com4's backlog lands in minute 0, the minute it was away, with one reply and a flow of 5.
  EXPECT_EQ(com4[0].minute, Clock::to_time_t(t0_));
  EXPECT_EQ(com4[0].replies, 1);
  EXPECT_DOUBLE_EQ(com4[0].flow_max, 5);
}

// A forgotten station's meters leave the views and stop counting offline
// minutes into the file; back again, it starts afresh.
TEST_F(PlantHistoryTest, AForgottenStationLeavesTheViewsAndTheHistoryStopsGrowing) {
  auto store = std::make_unique<history::HistoryStore>(o_);
  PlantViews plant = make(store.get());
  const auto steady = std::chrono::steady_clock::now();
  at(0);
  // An offline meter of an offline station; the store keeps counting minutes for it until the
  // forget.
  plant.apply({msg_at("plant/pc9/com1/state", "offline", 0), msg_at("plant/pc9/status", "offline", 0)}, steady);
  ASSERT_TRUE(plant.view("plant/pc9", 1));
  at(5 * 60);
  store->flush();
  // Built directly rather than parsed from a topic and payload.
  PlantMessage forget;
  forget.kind = PlantMessage::Kind::forget;
  forget.station = "plant/pc9";
  plant.apply({forget}, steady);
  EXPECT_FALSE(plant.station_known("plant/pc9"));
  EXPECT_EQ(plant.view("plant/pc9", 1), nullptr);
  // The forget removed every meter of the station, the only one known here.
  EXPECT_EQ(plant.meter_count(), 0u);
  store->flush();
  at(25 * 60);
  store->flush();
  store->stop();
  const auto kept = rows("plant/pc9", 1);
  // Offline from minute 0 to the forget at 5:00: five or six minutes, not 25.
  ASSERT_GE(kept.size(), 5u);
  EXPECT_LE(kept.size(), 6u);
  // The last kept row starts before minute 6 of the test's clock.
  EXPECT_LT(kept.back().minute, Clock::to_time_t(t0_) + 6 * 60);

  lines_.clear();
  // Once forgotten, the station is unknown again, so its return logs a fresh online line.
  plant.apply({msg_at("plant/pc9/status", "online", 25 * 60)}, steady);
  EXPECT_EQ(lines_, std::vector<std::string>{"[10:04:05]:站点 plant/pc9 上线"});
}

}  // namespace
}  // namespace tgf
