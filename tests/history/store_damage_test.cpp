// Damage in the middle of a week's file: found by the check when the store
// opens it, or by a reader while it runs. Either way one log line, the file
// moved aside, a new one that passes SQLite's integrity check with the rows
// of the undamaged pages, and new minutes written on.
#include <sqlite3.h>

#include <fstream>
#include <map>
#include <random>

#include "history_db.h"
#include "history_fixture.h"

namespace tgf::history::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kMeters[] = {3, 4, 7, 12};
constexpr int kDays = 7;
constexpr std::int64_t kFar = std::int64_t{1} << 40;
constexpr int kPage = 4096;

std::string integrity(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  std::string out = "no answer";
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

struct Damage {
  const char* name;
  bool while_running;  // false: the store opens the damaged file
};

class StoreDamageTest : public HistoryFixture, public ::testing::WithParamInterface<Damage> {
 protected:
  // A week of four meters, one row a minute, as the file holds it after a clean stop.
  void write_week() {
    HistoryDb db(db_path(), HistoryDb::Mode::write);
    std::vector<MinuteRow> rows;
    for (int port : kMeters)
      for (std::int64_t m = 0; m < kDays * 1440; ++m) {
        MinuteRow r;
        r.port = port;
        r.minute = kBase - kDays * 86400 + m * 60;
        r.name = "表" + std::to_string(port);
        r.unit = "M3";
        r.replies = r.requests = 4;
        r.flow_min = r.flow_avg = r.flow_max = static_cast<double>(m % 97);
        r.total_first = r.total_last = static_cast<double>(m);
        r.total_text = std::to_string(m);
        rows.push_back(r);
        week_[{port, r.minute}] = r;
      }
    db.write(rows);
  }

  // 8 KiB of noise (a fixed seed) over two pages in the middle of the file,
  // both leaves of the minutes table, so that rows are lost with them.
  void damage_middle() {
    const auto size = static_cast<std::int64_t>(fs::file_size(db_path()));
    const std::int64_t at = size / 2 / kPage * kPage;
    std::fstream f(db_path(), std::ios::in | std::ios::out | std::ios::binary);
    for (int page = 0; page < 2; ++page) {
      f.seekg(at + page * kPage);
      const int type = f.get();
      ASSERT_EQ(type, 0x0a) << "page " << (at / kPage + page + 1) << " is no leaf of the minutes";
    }
    std::mt19937 noise(20261212);
    std::string bytes(2 * kPage, '\0');
    for (char& b : bytes) b = static_cast<char>(noise() & 0xff);
    f.seekp(at);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(f.good());
  }

  std::map<std::pair<int, std::int64_t>, MinuteRow> week_;
};

TEST_P(StoreDamageTest, IsMovedAsideAndTheReadableRowsGoOnInANewFile) {
  write_week();
  ASSERT_FALSE(fs::exists(db_path() + "-wal"));  // everything is in the pages that get damaged
  if (GetParam().while_running) {
    start();
    store_->flush();
    ASSERT_TRUE(log().empty());
    damage_middle();
    bool met = false;
    for (int port : kMeters) {
      std::string error;
      store_->minutes(port, 0, kFar, &error);
      met = met || !error.empty();
    }
    ASSERT_TRUE(met) << "no reader met the damage";
  } else {
    damage_middle();
    ASSERT_NE(integrity(db_path()), "ok");
    start();
  }
  reading(3, kBase + 5, 9.0, 99999.0);
  set_now(kBase + 65);
  store_->flush();

  const auto lines = log();
  ASSERT_EQ(lines.size(), 1u) << lines.front();
  EXPECT_NE(lines[0].find("改名"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("救回"), std::string::npos) << lines[0];
  int aside = 0;
  for (const auto& e : fs::directory_iterator(folder_)) {
    const std::string name = e.path().filename().string();
    if (name.find(".damaged-") != std::string::npos && name.find("-wal") == std::string::npos &&
        name.find("-shm") == std::string::npos)
      ++aside;
  }
  EXPECT_EQ(aside, 1);
  EXPECT_EQ(integrity(db_path()), "ok");

  // Each kept row as it was; only rows of the two damaged pages are missing.
  HistoryDb db(db_path(), HistoryDb::Mode::read);
  std::size_t kept = 0;
  for (int port : kMeters) {
    for (const MinuteRow& r : db.minutes(port, 0, kBase)) {
      const auto it = week_.find({port, r.minute});
      ASSERT_NE(it, week_.end()) << port << " " << r.minute;
      EXPECT_EQ(r.replies, it->second.replies);
      EXPECT_DOUBLE_EQ(r.total_last, it->second.total_last);
      EXPECT_EQ(r.name, it->second.name);
      ++kept;
    }
  }
  EXPECT_LT(kept, week_.size());
  EXPECT_GE(kept, week_.size() - 2 * 120) << "more lost than two leaf pages hold";
  // New minutes go on into the new file.
  const auto now = db.minutes(3, kBase, kFar);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_DOUBLE_EQ(now[0].flow_max, 9.0);
}

INSTANTIATE_TEST_SUITE_P(Found, StoreDamageTest,
                         ::testing::Values(Damage{"by_the_check_at_start", false},
                                           Damage{"by_a_reader_while_running", true}),
                         [](const ::testing::TestParamInfo<Damage>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace tgf::history::testing
