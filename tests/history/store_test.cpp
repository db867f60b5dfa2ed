// Minute rows from the acquisition's calls: flow statistics, totals, misses,
// offline time, merging of a minute written in two parts, retention.
#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>

#include "history_db.h"
#include "history_fixture.h"
#include "live_buffer.h"

namespace tgf::history::testing {
namespace {

// Reads the rows straight from the file, so that a row only in memory fails the test.
std::vector<MinuteRow> file_rows(const std::string& path, int port) {
  HistoryDb db(path, HistoryDb::Mode::read);
  return db.minutes(port, 0, std::int64_t{1} << 40);
}

using StoreTest = HistoryFixture;

TEST_F(StoreTest, MinuteRowsHoldFlowMinAverageMaxAndTheTotals) {
  start();
  const double t0 = kBase;
  // Minute 0: three polls answered; minute 1: one of two answered.
  for (auto [s, flow, total] : {std::tuple{0.5, 1.0, 100.0}, {20.0, 2.0, 100.5}, {40.0, 6.0, 101.25}}) {
    request(3, t0 + s - 0.01);
    reading(3, t0 + s, flow, total);
  }
  request(3, t0 + 64.99);
  reading(3, t0 + 65, 4.0, 102.0);
  request(3, t0 + 100);
  set_now(t0 + 120 + HistoryStore::kGraceMs / 1000.0);
  store_->flush();

  const auto rows = file_rows(db_path(), 3);
  ASSERT_EQ(rows.size(), 2u);
  const MinuteRow& a = rows[0];
  EXPECT_EQ(a.minute, kBase);
  EXPECT_EQ(a.name, "1#进水");
  EXPECT_EQ(a.unit, "M3/h");
  EXPECT_DOUBLE_EQ(a.flow_min, 1.0);
  EXPECT_DOUBLE_EQ(a.flow_avg, 3.0);
  EXPECT_DOUBLE_EQ(a.flow_max, 6.0);
  EXPECT_DOUBLE_EQ(a.total_first, 100.0);
  EXPECT_DOUBLE_EQ(a.total_last, 101.25);
  EXPECT_EQ(a.total_text, "101.25000");
  EXPECT_EQ(a.replies, 3);
  EXPECT_EQ(a.misses(), 0);
  const MinuteRow& b = rows[1];
  EXPECT_EQ(b.minute, kBase + 60);
  EXPECT_DOUBLE_EQ(b.flow_min, 4.0);
  EXPECT_DOUBLE_EQ(b.flow_max, 4.0);
  EXPECT_DOUBLE_EQ(b.total_last, 102.0);
  EXPECT_EQ(b.requests, 2);
  EXPECT_EQ(b.misses(), 1);
  EXPECT_TRUE(log().empty());

  // The minute still running is not in the file yet, but the store shows it.
  reading(3, t0 + 125, 9.0, 103.0);
  store_->flush();
  EXPECT_EQ(file_rows(db_path(), 3).size(), 2u);
  const auto shown = store_->minutes(3, kBase, kBase + 3600);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_DOUBLE_EQ(shown[2].flow_max, 9.0);
}

TEST_F(StoreTest, AMeterOfflineForTwoMinutesShowsMissesAndOfflineSeconds) {
  start();
  // com5 is polled every second; it stops answering at +30 s, is declared
  // offline at +30 s and answers again at +150 s. com6's adapter is unplugged
  // from +60 s to +150 s: no requests at all while it is gone.
  for (int s = 0; s < 180; ++s) {
    request(5, kBase + s);
    if (s < 30 || s >= 150) reading(5, kBase + s + 0.02, 2.0, 10.0 + s);
    if (s < 60 || s >= 150) {
      request(6, kBase + s);
      reading(6, kBase + s + 0.02, 1.0, 5.0, "2#出水");
    }
    if (s == 30) state(5, kBase + 30, PortState::offline);
    if (s == 60) state(6, kBase + 60, PortState::gone, "2#出水");
    if (s == 150) {
      state(5, kBase + 150.02, PortState::online);
      state(6, kBase + 150.02, PortState::online, "2#出水");
    }
  }
  set_now(kBase + 185);
  store_->flush();

  struct Want {
    int port;
    int replies, misses;
    double offline;
  };
  const std::vector<std::vector<Want>> want = {
      {{5, 30, 30, 30}, {5, 0, 60, 60}, {5, 30, 30, 30}},
      {{6, 60, 0, 0}, {6, 0, 0, 60}, {6, 30, 0, 30}},
  };
  for (const auto& minutes : want) {
    const auto rows = file_rows(db_path(), minutes[0].port);
    ASSERT_EQ(rows.size(), 3u) << "com" << minutes[0].port;
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE("com" + std::to_string(minutes[i].port) + " minute " + std::to_string(i));
      EXPECT_EQ(rows[i].minute, kBase + 60 * static_cast<std::int64_t>(i));
      EXPECT_EQ(rows[i].replies, minutes[i].replies);
      EXPECT_EQ(rows[i].misses(), minutes[i].misses);
      EXPECT_NEAR(rows[i].offline_seconds, minutes[i].offline, 1.0);
    }
  }
  EXPECT_EQ(file_rows(db_path(), 6)[1].name, "2#出水");

  // The live hour breaks at the offline stretch.
  const auto spans = store_->offline_spans(5, kBase * 1000);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].from_ms, kBase * 1000 + 30000);
  EXPECT_EQ(spans[0].to_ms, kBase * 1000 + 150020);
  EXPECT_EQ(store_->live(5, 0).size(), 60u);
}

TEST_F(StoreTest, AMinuteWrittenInTwoPartsIsMergedAcrossARestart) {
  start();
  reading(2, kBase + 5, 1.0, 50.0);
  reading(2, kBase + 10, 3.0, 51.0);
  set_now(kBase + 20);
  store_->stop();  // writes the running minute
  ASSERT_EQ(file_rows(db_path(), 2).size(), 1u);

  start();
  reading(2, kBase + 40, 8.0, 52.0);
  reading(2, kBase + 50, 0.5, 53.0);
  set_now(kBase + 70);
  store_->flush();
  const auto rows = file_rows(db_path(), 2);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].replies, 4);
  EXPECT_DOUBLE_EQ(rows[0].flow_min, 0.5);
  EXPECT_DOUBLE_EQ(rows[0].flow_max, 8.0);
  EXPECT_DOUBLE_EQ(rows[0].flow_avg, 12.5 / 4);
  EXPECT_DOUBLE_EQ(rows[0].total_first, 50.0);
  EXPECT_DOUBLE_EQ(rows[0].total_last, 53.0);
}

TEST_F(StoreTest, RetentionDropsRowsOlderThanTheKeptDays) {
  HistoryOptions o = options();
  o.history_days = 2;
  const double old_day = kBase - 5 * 86400.0;
  set_now(old_day);
  start(o);
  reading(1, old_day + 1, 1.0, 1.0);
  reading(1, kBase - 86400.0 + 1, 1.0, 2.0);  // yesterday: kept
  set_now(old_day + 100);
  store_->flush();
  ASSERT_EQ(file_rows(db_path(), 1).size(), 1u);  // yesterday's minute is still open

  set_now(kBase + 5);
  reading(1, kBase - 30, 1.0, 3.0);
  store_->flush();
  const auto rows = file_rows(db_path(), 1);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].minute, kBase - 86400);
  EXPECT_EQ(rows[1].minute, kBase - 60);
  EXPECT_TRUE(log().empty());
}

TEST_F(StoreTest, AMinuteCarriesTheNameTheMeterHadThen) {
  start();
  reading(2, kBase + 1, 1.0, 1.0, "旧名", "M3/h");
  reading(2, kBase + 2, 1.0, 1.0, "旧名", "M3/h");
  reading(2, kBase + 61, 1.0, 1.0, "新名", "L/h");
  state(2, kBase + 121, PortState::offline, "再改");
  state(2, kBase + 122, PortState::online, "再改");
  reading(2, kBase + 181, 1.0, 1.0, "新名", "L/h");
  set_now(kBase + 245);
  store_->flush();
  const auto rows = file_rows(db_path(), 2);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].name, "旧名");
  EXPECT_EQ(rows[1].name, "新名");
  EXPECT_EQ(rows[1].unit, "L/h");
  EXPECT_EQ(rows[2].name, "再改");
  EXPECT_EQ(rows[3].name, "新名");
}

TEST_F(StoreTest, NoReadingIsLostWhileTheWorkerAndAReaderRunAlongside) {
  HistoryOptions o = options();
  o.tick = std::chrono::milliseconds(1);  // the worker folds and writes while the calls go on
  start(o);
  std::atomic<bool> done{false};
  std::atomic<long> reads{0};
  std::thread reader([&] {
    while (!done) {
      store_->minutes(reads % 16, kBase, kBase + 3600);
      store_->live(3, 0);
      store_->meters();
      ++reads;
    }
  });
  constexpr int kMinutes = 10, kPerMinute = 125, kPorts = 16;
  for (int m = 0; m < kMinutes; ++m) {
    for (int i = 0; i < kPerMinute; ++i)
      for (int port = 0; port < kPorts; ++port) {
        const double s = kBase + m * 60 + i * 0.4;
        request(port, s);
        reading(port, s + 0.01, 1.0, m * 1000.0 + i);
      }
    set_now(kBase + m * 60 + 62.5);  // the minute closes while the next one is being fed
  }
  done = true;
  reader.join();
  set_now(kBase + kMinutes * 60 + 5);
  store_->flush();
  EXPECT_GT(reads.load(), 0);
  for (int port = 0; port < kPorts; ++port) {
    const auto rows = file_rows(db_path(), port);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kMinutes)) << port;
    long replies = 0, misses = 0;
    for (const MinuteRow& r : rows) replies += r.replies, misses += r.misses();
    EXPECT_EQ(replies, kMinutes * kPerMinute) << port;
    EXPECT_EQ(misses, 0) << port;
  }
  EXPECT_TRUE(log().empty());
}

TEST_F(StoreTest, MetersAreListedFromTheFileAndFromMemory) {
  start();
  reading(7, kBase + 1, 1.0, 1.0, "7#");
  set_now(kBase + 100);
  store_->flush();
  store_->stop();
  start();
  reading(9, kBase + 101, 1.0, 1.0, "9#", "L/h");
  store_->flush();
  const auto meters = store_->meters();
  ASSERT_EQ(meters.size(), 2u);
  EXPECT_EQ(meter_label(meters[0].port, meters[0].name), "com7-(7#)");
  EXPECT_EQ(meter_label(meters[1].port, meters[1].name), "com9-(9#)");
  EXPECT_EQ(meters[1].unit, "L/h");
  EXPECT_EQ(meter_label(4, ""), "com4");
}

TEST_F(StoreTest, AStoreWithoutTheLiveHourStillWritesItsMinutes) {
  struct Case {
    bool live_hour;
    std::size_t points;
  };
  for (const Case c : {Case{true, 3}, Case{false, 0}}) {
    std::filesystem::remove(db_path());
    HistoryOptions o = options();
    o.live_hour = c.live_hour;
    start(o);
    for (double s : {1.0, 2.0, 3.0}) {
      request(3, kBase + s - 0.01);
      reading(3, kBase + s, s, 100 + s);
    }
    state(3, kBase + 4, PortState::offline);
    set_now(kBase + 60 + HistoryStore::kGraceMs / 1000.0);
    store_->flush();
    EXPECT_EQ(store_->live_point_count(), c.points) << c.live_hour;
    EXPECT_EQ(store_->offline_spans(3, 0).size(), c.live_hour ? 1u : 0u) << c.live_hour;
    const auto rows = file_rows(db_path(), 3);
    ASSERT_EQ(rows.size(), 1u) << c.live_hour;
    EXPECT_EQ(rows[0].replies, 3) << "the minutes do not depend on the chart's hour";
    EXPECT_DOUBLE_EQ(rows[0].flow_max, 3.0);
    store_->stop();
  }
}

}  // namespace
}  // namespace tgf::history::testing

// The live hour keeps a point a second, the mean of the second's readings, so
// that 256 meters polled every 15 ms stay within a few megabytes.
TEST(LiveBuffer, KeepsAPointASecondWithTheMeanOfItsReadings) {
  tgf::history::LiveBuffer live;
  const std::int64_t t0 = 1'800'000'000'000;  // a whole second
  // Three seconds of readings every 15 ms: 1, 2, 3 ... in the first second,
  // 10 throughout the second, nothing in the third but one reading at its end.
  std::vector<double> first;
  for (std::int64_t ms = 0; ms < 1000; ms += 15) {
    first.push_back(static_cast<double>(ms / 15 + 1));
    live.add(7, t0 + ms, first.back());
  }
  for (std::int64_t ms = 1000; ms < 2000; ms += 15) live.add(7, t0 + ms, 10.0);
  live.add(7, t0 + 2999, 4.0);
  const auto pts = live.points(7, 0);
  ASSERT_EQ(pts.size(), 3u);
  double mean = 0;
  for (double v : first) mean += v;
  mean /= static_cast<double>(first.size());
  EXPECT_EQ(pts[0].ms, t0);
  EXPECT_NEAR(pts[0].flow, mean, 1e-3);
  EXPECT_EQ(pts[1].ms, t0 + 1000);
  EXPECT_NEAR(pts[1].flow, 10.0, 1e-6);
  EXPECT_EQ(pts[2].ms, t0 + 2999);
  EXPECT_NEAR(pts[2].flow, 4.0, 1e-6);
  EXPECT_EQ(live.point_count(), 3u);
}
