// Other stations' meters in the history: a file of the version before them
// keeps every row when it is opened, and their rows stay apart from this PC's
// port of the same number through minutes, meters, offline time and retention.
#include <sqlite3.h>

#include "daily_consumption.h"
#include "history_db.h"
#include "history_fixture.h"

namespace tgf::history::testing {
namespace {

constexpr std::int64_t kFar = std::int64_t{1} << 40;

using StoreStationTest = HistoryFixture;

// The file as the program wrote it before stations: version 2, a closed
// minute and a snapshot a crashed run left behind.
void write_version_2(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const char* v2 = R"sql(
    PRAGMA journal_mode=WAL;
    CREATE TABLE minutes(port INTEGER NOT NULL, minute INTEGER NOT NULL, name TEXT NOT NULL,
      unit TEXT NOT NULL, replies INTEGER NOT NULL, requests INTEGER NOT NULL,
      misses INTEGER GENERATED ALWAYS AS (max(requests - replies, 0)) VIRTUAL,
      flow_min REAL, flow_avg REAL, flow_max REAL, total_first REAL, total_last REAL,
      total_text TEXT NOT NULL, offline_s INTEGER NOT NULL, PRIMARY KEY(port, minute)) WITHOUT ROWID;
    CREATE TABLE open_minutes(port INTEGER NOT NULL, minute INTEGER NOT NULL, writer INTEGER NOT NULL,
      name TEXT NOT NULL, unit TEXT NOT NULL, replies INTEGER NOT NULL, requests INTEGER NOT NULL,
      flow_min REAL, flow_avg REAL, flow_max REAL, total_first REAL, total_last REAL,
      total_text TEXT NOT NULL, offline_s INTEGER NOT NULL, PRIMARY KEY(port, minute, writer)) WITHOUT ROWID;
    PRAGMA user_version=2;
    INSERT INTO minutes(port, minute, name, unit, replies, requests, flow_min, flow_avg, flow_max,
      total_first, total_last, total_text, offline_s)
      VALUES(3, 1797055080, '旧', 'M3', 3, 4, 1.0, 2.0, 3.0, 10.0, 11.0, '11.0', 5),
            (7, 1797055080, '七', 'M3', 1, 1, 5.0, 5.0, 5.0, 70.0, 70.0, '70.0', 0);
    INSERT INTO open_minutes(port, minute, writer, name, unit, replies, requests, flow_min, flow_avg, flow_max,
      total_first, total_last, total_text, offline_s)
      VALUES(3, 1797055140, 42, '旧', 'M3', 2, 2, 4.0, 4.5, 5.0, 11.0, 12.0, '12.0', 0);
  )sql";
  ASSERT_EQ(sqlite3_exec(db, v2, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

Reading remote(int port, double s, double flow, double total, const std::string& name) {
  Reading r;
  r.time = at(s);
  r.port = port;
  r.name = name;
  r.unit = "M3";
  r.flow = flow;
  r.total = total;
  r.total_text = std::to_string(total);
  return r;
}

TEST_F(StoreStationTest, AFileOfTheVersionBeforeStationsKeepsEveryRowAndTakesRemoteOnes) {
  write_version_2(db_path());
  {
    // Read before any writer upgraded it: this PC's rows, and no station's.
    HistoryDb db(db_path(), HistoryDb::Mode::read);
    EXPECT_EQ(db.minutes_with_open(3, 0, kFar).size(), 2u);
    EXPECT_TRUE(db.minutes("plant/pc2", 3, 0, kFar).empty());
    EXPECT_EQ(db.meters().size(), 2u);
  }
  start();
  store_->on_remote_reading("plant/pc2", remote(3, kBase + 1, 9.0, 900.0, "远"));
  set_now(kBase + 65);
  store_->flush();
  store_->stop();

  HistoryDb db(db_path(), HistoryDb::Mode::read);
  const auto local = db.minutes(3, 0, kFar);
  ASSERT_EQ(local.size(), 2u);  // the closed minute and the adopted snapshot
  EXPECT_EQ(local[0].minute, 1797055080);
  EXPECT_EQ(local[0].replies, 3);
  EXPECT_EQ(local[0].misses(), 1);
  EXPECT_EQ(local[0].offline_seconds, 5);
  EXPECT_EQ(local[0].total_text, "11.0");
  EXPECT_EQ(local[1].minute, 1797055140);
  EXPECT_DOUBLE_EQ(local[1].flow_max, 5.0);
  EXPECT_EQ(local[0].station, "");
  EXPECT_EQ(db.minutes(7, 0, kFar).size(), 1u);
  const auto far = db.minutes("plant/pc2", 3, 0, kFar);
  ASSERT_EQ(far.size(), 1u);
  EXPECT_EQ(far[0].station, "plant/pc2");
  EXPECT_EQ(far[0].name, "远");
  EXPECT_DOUBLE_EQ(far[0].flow_avg, 9.0);
  EXPECT_EQ(far[0].requests, 0);
  EXPECT_EQ(far[0].misses(), 0);
  const auto meters = db.meters();
  ASSERT_EQ(meters.size(), 3u);
  EXPECT_EQ(meter_label(meters[2]), "plant/pc2 com3-(远)");
  EXPECT_TRUE(log().empty()) << log()[0];
}

TEST_F(StoreStationTest, RemoteRowsStayApartFromTheLocalPortOfTheSameNumber) {
  start();
  // Port 3 here, port 3 of two other stations, within one minute.
  for (int s = 0; s < 4; ++s) {
    reading(3, kBase + s, 1.0 + s, 10.0 + s, "本地");
    store_->on_remote_reading("plant/pc2", remote(3, kBase + s, 20.0 + s, 200.0 + s, "二号"));
    store_->on_remote_reading("site/a/pc3", remote(3, kBase + s, 30.0, 300.0 + 2 * s, "三号"));
  }
  // pc3's meter goes silent for 20 s of the minute.
  store_->on_remote_state("site/a/pc3", {at(kBase + 10), 3, "三号", PortState::offline});
  store_->on_remote_state("site/a/pc3", {at(kBase + 30), 3, "三号", PortState::online});
  store_->flush();
  struct Want {
    std::string station;
    std::string name;
    double min, max, first, last, offline;
  };
  const Want wants[] = {{"", "本地", 1, 4, 10, 13, 0},
                        {"plant/pc2", "二号", 20, 23, 200, 203, 0},
                        {"site/a/pc3", "三号", 30, 30, 300, 306, 20}};
  auto check = [&](const char* when) {
    for (const Want& w : wants) {
      const auto rows = store_->minutes(w.station, 3, 0, kFar);
      ASSERT_EQ(rows.size(), 1u) << when << " " << w.station;
      EXPECT_EQ(rows[0].station, w.station) << when;
      EXPECT_EQ(rows[0].name, w.name) << when;
      EXPECT_DOUBLE_EQ(rows[0].flow_min, w.min) << when << " " << w.station;
      EXPECT_DOUBLE_EQ(rows[0].flow_max, w.max) << when << " " << w.station;
      EXPECT_DOUBLE_EQ(rows[0].total_first, w.first) << when << " " << w.station;
      EXPECT_DOUBLE_EQ(rows[0].total_last, w.last) << when << " " << w.station;
      EXPECT_NEAR(rows[0].offline_seconds, w.offline, 0.01) << when << " " << w.station;
    }
  };
  check("in memory");
  set_now(kBase + 65);
  store_->flush();
  check("written");
  EXPECT_TRUE(store_->live("plant/pc2", 3, 0).empty());
  EXPECT_EQ(store_->live("", 3, 0).size(), store_->live(3, 0).size());
  // A station unknown to the store has nothing, not this PC's rows.
  EXPECT_TRUE(store_->minutes("plant/pc9", 3, 0, kFar).empty());

  // The daily table of another station's meter counts its own totaliser.
  const auto days = daily_consumption(store_->minutes("site/a/pc3", 3, 0, kFar));
  ASSERT_EQ(days.size(), 1u);
  EXPECT_DOUBLE_EQ(days[0].consumption, 6.0);
  const auto meters = store_->meters();
  ASSERT_EQ(meters.size(), 3u);
  EXPECT_EQ(meters[1].station, "plant/pc2");
  EXPECT_EQ(meters[2].station, "site/a/pc3");
}

TEST_F(StoreStationTest, RetentionDropsOldRowsOfEveryStation) {
  HistoryOptions o = options();
  o.history_days = 1;
  start(o);
  reading(3, kBase, 1.0, 10.0);
  store_->on_remote_reading("plant/pc2", remote(3, kBase, 2.0, 20.0, "二号"));
  set_now(kBase + 65);
  store_->flush();
  ASSERT_EQ(store_->minutes("plant/pc2", 3, 0, kFar).size(), 1u);
  // Two days later the next write runs the retention.
  set_now(kBase + 2 * 86400 + 65);
  reading(4, kBase + 2 * 86400, 1.0, 10.0);
  store_->flush();
  EXPECT_TRUE(store_->minutes(3, 0, kFar).empty());
  EXPECT_TRUE(store_->minutes("plant/pc2", 3, 0, kFar).empty());
}

}  // namespace
}  // namespace tgf::history::testing
