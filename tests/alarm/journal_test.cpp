// The journal read back from the SQLite file, beside a HistoryStore writing
// the same file; a folder that cannot be written; retention; CSV.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "alarm_csv.h"
#include "alarm_journal.h"
#include "engine_fixture.h"
#include "sql_rows.h"
#include "history_db.h"
#include "history_store.h"

namespace tgf::alarm::testing {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

// Whole seconds of the base. The journal's columns and query bounds are in seconds, so rows are
// shown and compared relative to it.
constexpr std::int64_t kBaseS = kBaseMs / 1000;

// Every row of the file's table as "port kind raised cleared acked acked_by value limit" (NULL: -).
std::vector<std::string> table_rows(const std::string& path) {
  const std::string base = std::to_string(kBaseS);
  // Times are subtracted in SQL, so a NULL column stays NULL; ordering by id lists rows in the
  // order they were first written.
  return sql_rows(path, "SELECT port, kind, raised - " + base + ", cleared - " + base + ", acked - " + base +
                            ", acked_by, value, limit_value FROM alarms ORDER BY id");
}

class JournalFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fixing the time zone makes local-time output, such as the CSV's timestamps, the same on any
    // machine.
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    char tmpl[] = "/tmp/tgf_alarm_journal_XXXXXX";
    // mkdtemp gives each test its own new folder, so tests never share a database file.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // Owner permissions are restored first so remove_all can enter and delete the folder even if
    // its mode was changed.
    chmod(dir_.c_str(), 0700);
    std::filesystem::remove_all(dir_);
  }

  JournalOptions options(const std::string& folder) {
    JournalOptions o;
    o.folder = folder;
    // The journal may log from a thread of its own, so the pushes here and the copies made by
    // log() share log_mu_.
    o.log = [this](const std::string& line) {
      std::lock_guard lk(log_mu_);
      log_.push_back(line);
    };
    // The journal reads the test's atomic clock, so a test can set the time the journal sees, as
    // the retention test does before opening its second journal.
    o.clock = [this] { return at_ms(clock_ms_.load()); };
    // A short retry interval lets the unwritable-folder test see several failed retries within its
    // 120 ms sleep.
    o.retry_after = 50ms;
    return o;
  }
  std::vector<std::string> log() {
    std::lock_guard lk(log_mu_);
    return log_;
  }

  // Events of an alarm, as the engine sends them (seconds from the base).
  static AlarmEvent ev(AlarmEvent::Type type, std::uint64_t id, int port, Kind kind, std::int64_t raised_s,
                       std::int64_t time_s, const std::string& op = {}) {
    AlarmEvent e;
    e.type = type;
    e.id = id;
    e.port = port;
    e.name = "表" + std::to_string(port);
    e.kind = kind;
    // Only high events carry a value and a limit. Other kinds carry kNoValue, which table_rows
    // shows as - for NULL.
    e.value = kind == Kind::high ? 70.5 : kNoValue;
    e.limit = kind == Kind::high ? 60 : kNoValue;
    // raised and time are given in seconds from the base and turned into the engine's time points.
    e.raised = at_ms(raised_s * 1000);
    e.time = at_ms(time_s * 1000);
    e.operator_name = op;
    return e;
  }

  std::string dir_;
  std::atomic<std::int64_t> clock_ms_{0};
  std::mutex log_mu_;
  std::vector<std::string> log_;
};

using T = AlarmEvent::Type;

TEST_F(JournalFixture, RaisesClearsAndAcknowledgementsAreRowsOfTheFile) {
  AlarmJournal j(options(dir_));
  // A clear or ack updates the row of the raise with the same id rather than adding a row. After
  // the first flush, row 1 has a clear but no ack and row 2 an ack but no clear; the second round
  // fills in the rest.
  j.on_alarm(ev(T::raise, 1, 5, Kind::high, 10, 10));
  j.on_alarm(ev(T::raise, 2, 6, Kind::offline, 20, 20));
  j.on_alarm(ev(T::clear, 1, 5, Kind::high, 10, 40));
  j.on_alarm(ev(T::ack, 2, 6, Kind::offline, 20, 50, "zhang"));
  j.flush();
  // pending counts events not yet in the file; flush leaves none when the file can be written.
  EXPECT_EQ(j.pending(), 0u);
  EXPECT_THAT(table_rows(dir_ + "/tgfmon-history.db"),
              ElementsAre("5 high 10 40 - - 70.5 60.0", "6 offline 20 - 50 zhang - -"));
  j.on_alarm(ev(T::ack, 1, 5, Kind::high, 10, 60, "li"));
  j.on_alarm(ev(T::clear, 2, 6, Kind::offline, 20, 70));
  j.flush();
  EXPECT_THAT(table_rows(dir_ + "/tgfmon-history.db"),
              ElementsAre("5 high 10 40 60 li 70.5 60.0", "6 offline 20 70 50 zhang - -"));
  struct stat st {};
  ASSERT_EQ(stat((dir_ + "/tgfmon-history.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the history file's mode";
  EXPECT_TRUE(log().empty());
}

TEST_F(JournalFixture, QueryByDateRangeAndPort) {
  AlarmJournal j(options(dir_));
  j.on_alarm(ev(T::raise, 1, 5, Kind::high, 10, 10));
  j.on_alarm(ev(T::raise, 2, 6, Kind::offline, 20, 20));
  j.on_alarm(ev(T::raise, 3, 5, Kind::stall, 30, 30));
  j.flush();
  const struct {
    std::int64_t from, to;
    std::optional<int> port;
    std::vector<int> raised;
  } cases[] = {{0, 100, std::nullopt, {10, 20, 30}}, {0, 100, 5, {10, 30}}, {20, 30, std::nullopt, {20}},
               {11, 20, std::nullopt, {}},          {0, 100, 7, {}}};
  // Bounds are in seconds, with the start included and the end left out: 20..30 returns the raise
  // at 20 but not the one at 30, and 11..20 returns nothing.
  for (const auto& c : cases) {
    std::string error;
    const auto rows = j.query(kBaseS + c.from, kBaseS + c.to, c.port, &error);
    EXPECT_EQ(error, "");
    std::vector<int> raised;
    for (const auto& r : rows) raised.push_back(static_cast<int>(r.raised - kBaseS));
    EXPECT_EQ(raised, c.raised) << c.from << ".." << c.to << " port " << c.port.value_or(-1);
  }
  const auto rows = j.query(kBaseS, kBaseS + 100, 6);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "表6");
  EXPECT_EQ(rows[0].kind, Kind::offline);
  // The offline event carried kNoValue, which comes back from the file as NaN.
  EXPECT_TRUE(std::isnan(rows[0].value));
}

TEST_F(JournalFixture, AFolderThatCannotBeWrittenKeepsTheEventsLogsOnceAndCatchesUp) {
  const std::string folder = dir_ + "/not-yet";
  // A file where the folder should be: neither the folder nor the database can be made.
  { std::FILE* f = std::fopen(folder.c_str(), "w"); std::fclose(f); }
  // Both events stay pending while the folder cannot be made, but a reader already sees them from
  // memory, merged into one row. Once the blocking file is gone, a retry writes that row and logs
  // the recovery.
  AlarmJournal j(options(folder));
  j.on_alarm(ev(T::raise, 1, 5, Kind::high, 10, 10));
  j.flush();
  j.on_alarm(ev(T::ack, 1, 5, Kind::high, 10, 12, "zhang"));
  j.flush();
  // 120 ms is more than two retry intervals of 50 ms, so the single log line is checked after
  // repeated failures.
  std::this_thread::sleep_for(120ms);  // retries come and fail again
  j.flush();
  EXPECT_EQ(j.pending(), 2u);
  ASSERT_EQ(log().size(), 1u) << "one line for the failure, not one per try";
  EXPECT_NE(log()[0].find("报警记录写入"), std::string::npos) << log()[0];
  EXPECT_NE(log()[0].find("失败"), std::string::npos) << log()[0];
  // The rows still reach a reader, from memory.
  const auto waiting = j.query(kBaseS, kBaseS + 100);
  ASSERT_EQ(waiting.size(), 1u);
  // row_id 0 marks a row that has not yet reached the file.
  EXPECT_EQ(waiting[0].row_id, 0);
  EXPECT_EQ(waiting[0].acked_by, "zhang");
  EXPECT_EQ(waiting[0].acked, kBaseS + 12);

  std::filesystem::remove(folder);
  // Waits at most about 2 s, 100 rounds of 20 ms, for a retry to reach the now writable folder.
  for (int i = 0; i < 100 && j.pending() > 0; ++i) {
    std::this_thread::sleep_for(20ms);
    j.flush();
  }
  EXPECT_EQ(j.pending(), 0u);
  EXPECT_THAT(table_rows(folder + "/tgfmon-history.db"), ElementsAre("5 high 10 - 12 zhang 70.5 60.0"));
  ASSERT_EQ(log().size(), 2u);
  EXPECT_NE(log()[1].find("恢复"), std::string::npos) << log()[1];
}

TEST_F(JournalFixture, RowsOlderThanTheHistorysDaysGoUnlessTheirAlarmStillStands) {
  {
    // The first journal writes three rows with the default retention; the second opens the same
    // file at day 70 minus 5 s with a retention of 30 days.
    AlarmJournal j(options(dir_));
    j.on_alarm(ev(T::raise, 1, 5, Kind::high, 10, 10));
    j.on_alarm(ev(T::clear, 1, 5, Kind::high, 10, 20));
    j.on_alarm(ev(T::ack, 1, 5, Kind::high, 10, 20, "a"));
    j.on_alarm(ev(T::raise, 2, 6, Kind::offline, 30, 30));
    j.on_alarm(ev(T::raise, 3, 7, Kind::offline, 40 * 86400, 40 * 86400));
    j.flush();
    EXPECT_EQ(table_rows(dir_ + "/tgfmon-history.db").size(), 3u);
  }
  // Later, with a retention of 30 days: com5's old, finished alarm goes, and
  // so does com6's, never cleared but of a run that is over; com7's recent
  // one stays, and com8's, old but standing in this run, stays too.
  clock_ms_ = std::int64_t{70} * 86400 * 1000 - 5000;
  // Day 70 less 5 s puts com7's raise at day 40 just under 30 days back, while com8's raise at day
  // 39 lies beyond them.
  JournalOptions o = options(dir_);
  o.history_days = 30;
  AlarmJournal j(o);
  // Raised 31 days before day 70, older than the retention, yet kept because this journal's run
  // raised it and it still stands.
  j.on_alarm(ev(T::raise, 1, 8, Kind::high, 70 * 86400 - 31 * 86400, 70 * 86400 - 31 * 86400));
  j.flush();
  const auto rows = table_rows(dir_ + "/tgfmon-history.db");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_THAT(rows[0], ::testing::StartsWith("7 offline"));
  EXPECT_THAT(rows[1], ::testing::StartsWith("8 high")) << "an alarm of this run is kept however old";
}

TEST_F(JournalFixture, TheHistoryStoreAndTheJournalShareTheFile) {
  using history::HistoryOptions;
  using history::HistoryStore;
  // Both orders of opening: the journal first, then the history, and the other way.
  for (bool journal_first : {true, false}) {
    SCOPED_TRACE(journal_first ? "journal first" : "history first");
    // In the journal-first order the journal's one row is written before the store opens, which is
    // why that folder ends with 201 rows and the other with 200.
    const std::string folder = dir_ + (journal_first ? "/a" : "/b");
    std::filesystem::create_directories(folder);
    HistoryOptions ho;
    ho.folder = folder;
    ho.tick = 5ms;
    std::vector<std::string> history_log;
    std::mutex hl_mu;
    ho.log = [&](const std::string& s) {
      std::lock_guard lk(hl_mu);
      history_log.push_back(s);
    };
    std::unique_ptr<AlarmJournal> journal;
    std::unique_ptr<HistoryStore> store;
    if (journal_first) {
      journal = std::make_unique<AlarmJournal>(options(folder));
      journal->on_alarm(ev(T::raise, 1000, 1, Kind::offline, 1, 1));
      journal->flush();
      store = std::make_unique<HistoryStore>(ho);
    } else {
      store = std::make_unique<HistoryStore>(ho);
      store->flush();
      journal = std::make_unique<AlarmJournal>(options(folder));
    }
    // Both write at once, each on its own thread, for a while.
    const auto start = Clock::now() - std::chrono::minutes(3);
    std::thread readings([&] {
      for (int i = 0; i < 600; ++i) {
        Reading r;
        // 600 readings 300 ms apart span 180 s, so starting three minutes back keeps them all in
        // the past.
        r.time = start + std::chrono::milliseconds(300 * i);
        r.port = 2;
        r.name = "2#";
        r.flow = 10;
        r.flow_text = "10.0";
        r.total = 100 + i;
        r.total_text = std::to_string(100 + i);
        store->on_request(2, r.time);
        store->on_reading(r);
        // Flushing every 50 readings makes the store commit during the journal's writes rather
        // than once at the end.
        if (i % 50 == 0) store->flush();
      }
    });
    for (std::uint64_t id = 1; id <= 200; ++id) {
      journal->on_alarm(ev(T::raise, id, 3, Kind::high, static_cast<std::int64_t>(id), static_cast<std::int64_t>(id)));
      // Flushing every 20 raises makes the journal's commits interleave with the store's.
      if (id % 20 == 0) journal->flush();
    }
    readings.join();
    journal->flush();
    // Both are stopped before the file is read, so their writes have finished.
    store->stop();
    journal->stop();
    std::lock_guard lk(hl_mu);
    // The message after << is built only when the expectation fails, so front() is never taken on
    // an empty log.
    EXPECT_TRUE(history_log.empty()) << history_log.front();
    EXPECT_TRUE(log().empty()) << log().front();
    EXPECT_EQ(table_rows(folder + "/tgfmon-history.db").size(), journal_first ? 201u : 200u);
    history::HistoryDb db(folder + "/tgfmon-history.db", history::HistoryDb::Mode::read);
    EXPECT_EQ(db.quick_check(), "ok");
    const auto minutes = db.minutes(2, 0, INT64_MAX);
    int replies = 0;
    // Each reading of port 2 counts as one reply in its minute, so the minutes together must hold
    // 600.
    for (const auto& m : minutes) replies += m.replies;
    EXPECT_EQ(replies, 600) << "every reading of the history reached the file";
  }
}

TEST_F(JournalFixture, AWriteWaitsForAnotherWritersTransactionInsteadOfFailing) {
  AlarmJournal j(options(dir_));
  j.on_alarm(ev(T::raise, 1, 5, Kind::high, 10, 10));
  j.flush();
  // Another connection (the history store's) holds the write lock for a while.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ + "/tgfmon-history.db").c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes SQLite's write lock on the other connection. The clear stays pending
  // while the lock is held and, once COMMIT releases it, is written without a failure being
  // logged.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  j.on_alarm(ev(T::clear, 1, 5, Kind::high, 10, 20));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(j.pending(), 1u) << "the write waits";
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  j.flush();
  EXPECT_EQ(j.pending(), 0u);
  EXPECT_TRUE(log().empty()) << log().front();
  EXPECT_THAT(table_rows(dir_ + "/tgfmon-history.db"), ElementsAre("5 high 10 20 - - 70.5 60.0"));
}

TEST_F(JournalFixture, AFileTheHistoryMovedAsideIsLeftForTheNewOne) {
  AlarmJournal j(options(dir_));
  j.on_alarm(ev(T::raise, 1, 5, Kind::high, 10, 10));
  j.flush();
  // The history store moves a damaged file aside and starts a new one at the path.
  const std::string path = dir_ + "/tgfmon-history.db";
  ASSERT_EQ(std::rename(path.c_str(), (path + ".damaged-x").c_str()), 0);
  // The WAL and shared-memory companions are moved too, unchecked, since they need not exist.
  std::rename((path + "-wal").c_str(), (path + ".damaged-x-wal").c_str());
  std::rename((path + "-shm").c_str(), (path + ".damaged-x-shm").c_str());
  // Opening for writing creates a new database file at the original path.
  history::HistoryDb fresh(path, history::HistoryDb::Mode::write);
  j.on_alarm(ev(T::raise, 2, 6, Kind::offline, 30, 30));
  // The first alarm's row stayed in the old file: its clear must not touch the new file's rows.
  j.on_alarm(ev(T::clear, 1, 5, Kind::high, 10, 40));
  j.flush();
  // Only the offline row, with no clear, is in the new file: the clear of alarm 1 changed nothing
  // there.
  EXPECT_THAT(table_rows(path), ElementsAre("6 offline 30 - - - - -"));
}

TEST(JournalCsv, RowsAsTheHistorysCsv) {
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  // A value containing a comma is quoted, lines end in CR LF, and missing values and times are
  // empty fields. Ports appear with a com prefix, times carry the +08:00 offset of the TZ set
  // above, and a limit of 60 is written without decimals.
  JournalRow done;
  done.row_id = 1;
  done.port = 5;
  done.name = "1#进水,东";
  done.kind = Kind::high;
  done.raised = kBaseS + 207;
  done.cleared = kBaseS + 250;
  done.acked = kBaseS + 302;
  done.acked_by = "zhang";
  done.value = 70.5;
  done.limit = 60;
  JournalRow open;
  open.port = 6;
  open.kind = Kind::offline;
  // The open row sets only port, kind and raise time, so every other column of its line is empty.
  open.raised = kBaseS;
  EXPECT_EQ(journal_csv({done, open}),
            "\xEF\xBB\xBF报警时间,端口,表计,类型,数值,限值,解除时间,确认时间,确认人\r\n"
            "2026-12-12T14:03:27+08:00,com5,\"1#进水,东\",流量高,70.5,60,2026-12-12T14:04:10+08:00,"
            "2026-12-12T14:05:02+08:00,zhang\r\n"
            "2026-12-12T14:00:00+08:00,com6,,通讯中断,,,,,\r\n");
}

}  // namespace
}  // namespace tgf::alarm::testing
