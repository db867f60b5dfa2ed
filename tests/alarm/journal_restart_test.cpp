// The journal across restarts: rows an earlier run left open are settled at
// start (read back with SQLite), also after the writing process was killed
// with SIGKILL; chattering counts and shelves are kept, a shelf survives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "alarm_engine.h"
#include "alarm_journal.h"
#include "engine_fixture.h"
#include "sql_rows.h"

namespace tgf::alarm::testing {
namespace {

using ::testing::ElementsAre;
constexpr std::int64_t kBaseS = kBaseMs / 1000;

class RestartFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    char tmpl[] = "/tmp/tgf_alarm_restart_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/tgfmon-history.db";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  JournalOptions options() {
    JournalOptions o;
    o.folder = dir_;
    o.log = [this](const std::string& line) { log_.push_back(line); };
    return o;
  }
  // "port kind raised cleared note chatter shelved_until-raised shelve_reason", seconds from the base.
  std::vector<std::string> rows() {
    const std::string b = std::to_string(kBaseS);
    return sql_rows(path_, "SELECT port, kind, raised - " + b + ", cleared - " + b +
                               ", note, chatter, shelved_until - " + b + ", shelve_reason FROM alarms ORDER BY id");
  }
  std::string dir_, path_;
  std::vector<std::string> log_;
};

// An engine writing into a journal, as the station joins them.
struct ProgramRun {
  explicit ProgramRun(JournalOptions o, std::int64_t start_ms) : journal(std::move(o)), engine(journal, [this] {
    return at_ms(now_ms);
  }) {
    now_ms = start_ms;
    for (const ShelvedKind& k : journal.settle_at_start(at_ms(start_ms))) engine.restore_shelf(k.port, k.kind, k.shelf);
    AlarmSettings s;
    s.ports[5].high = 60;
    s.ports[5].delay_s = 0;
    s.offline_delay_s = 0;
    engine.configure(s);
  }
  void reading(std::int64_t ms, double flow) {
    now_ms = ms;
    Reading r;
    r.port = 5;
    r.name = "1#进水";
    r.flow = flow;
    r.total = 1000;
    engine.on_reading(r);
  }
  AlarmJournal journal;
  std::int64_t now_ms = 0;
  AlarmEngine engine;
};

TEST_F(RestartFixture, RowsLeftOpenAreSettledAtStartAndAConditionStillThereOpensOneRow) {
  {
    ProgramRun first(options(), 0);
    first.reading(10000, 70);  // high, left open
    PortStateChange c;
    c.port = 6;
    c.state = PortState::offline;
    first.engine.on_port_state(c);  // offline at 10 s, left open
    first.reading(20000, 30);       // high cleared at 20 s: not open
    first.reading(30000, 80);       // high again at 30 s, left open
    ASSERT_TRUE(first.engine.shelve(6, Kind::offline, std::chrono::hours(1), "检修", "zhang", at_ms(40000)));
    first.journal.flush();
  }
  ProgramRun second(options(), 100000);
  EXPECT_THAT(rows(), ElementsAre("5 high 10 20 - - - -", "6 offline 10 100 程序重启 - 3640 检修",
                                  "5 high 30 100 程序重启 - - -"));
  // The condition is still there: one new row, open; the shelf came back.
  second.reading(101000, 75);
  ASSERT_EQ(second.engine.shelves().size(), 1u);
  EXPECT_EQ(second.engine.shelves()[0].shelf.reason, "检修");
  EXPECT_EQ(second.engine.shelves()[0].shelf.until, at_ms(3640000));
  second.journal.flush();
  EXPECT_THAT(sql_rows(path_, "SELECT port, kind, count(*) FROM alarms WHERE cleared IS NULL GROUP BY port, kind"),
              ElementsAre("5 high 1"));
  EXPECT_TRUE(log_.empty());
}

TEST_F(RestartFixture, ChatteringCountsAndShelvingAreKeptOnTheRow) {
  {
    ProgramRun run(options(), 0);
    for (int i = 0; i < 5; ++i) {
      run.reading(i * 10000, 70);
      run.reading(i * 10000 + 5000, 30);
    }
    ASSERT_TRUE(run.engine.shelve(5, Kind::high, std::chrono::minutes(15), "换表", "li", at_ms(60000)));
    ASSERT_TRUE(run.engine.unshelve(5, Kind::high, "wang", at_ms(70000)));
    run.journal.flush();
    const auto q = run.journal.query(kBaseS, kBaseS + 3600);
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[2].chatter, 5) << "the third raise and two returns";
    EXPECT_EQ(q[2].shelved_by, "li");
    EXPECT_EQ(q[2].shelve_reason, "换表");
    EXPECT_EQ(q[2].shelved_until - q[2].shelved_at, 900);
    EXPECT_EQ(q[2].unshelved, kBaseS + 70);
  }
  EXPECT_THAT(sql_rows(path_, "SELECT count(*) FROM alarm_shelves"), ElementsAre("0")) << "unshelved by hand";
}

TEST_F(RestartFixture, AFileOfAnEarlierVersionGainsTheNewColumns) {
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    const std::string sql =
        "CREATE TABLE alarms(id INTEGER PRIMARY KEY, port INTEGER NOT NULL, name TEXT NOT NULL, kind TEXT NOT NULL,"
        " raised INTEGER NOT NULL, cleared INTEGER, acked INTEGER, acked_by TEXT, value REAL, limit_value REAL);"
        "INSERT INTO alarms(port, name, kind, raised) VALUES(7, '7#', 'stall', " + std::to_string(kBaseS + 5) + ");";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  AlarmJournal j(options());
  EXPECT_TRUE(j.settle_at_start(at_ms(50000)).empty());
  EXPECT_THAT(rows(), ElementsAre("7 stall 5 50 程序重启 - - -"));
  EXPECT_TRUE(log_.empty());
}

// A child writes open alarms and is killed with SIGKILL, again and again; each
// start settles what the killed one left, so no port's kind has two open rows.
TEST_F(RestartFixture, AfterEachKillTheNextStartSettlesWhatWasLeftOpen) {
  constexpr int kKills = 4;
  for (int k = 0; k < kKills; ++k) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const std::int64_t start_ms = k * 100000LL;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      ProgramRun run(options(), start_ms);
      for (int port : {6, 7}) {
        PortStateChange c;
        c.port = port;
        c.state = PortState::offline;
        run.now_ms = start_ms + 1000;
        run.engine.on_port_state(c);
      }
      run.reading(start_ms + 2000, 70);
      run.journal.flush();
      const char ok = 'k';
      if (write(ready[1], &ok, 1) != 1) _exit(3);
      for (;;) pause();  // killed here, the journal's thread still running
    }
    close(ready[1]);
    char got = 0;
    ASSERT_EQ(read(ready[0], &got, 1), 1) << "the child wrote its alarms";
    close(ready[0]);
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_THAT(sql_rows(path_, "SELECT count(*) FROM alarms WHERE cleared IS NULL"), ElementsAre("3"))
        << "the killed run left its three alarms open";
  }
  AlarmJournal j(options());
  const std::int64_t start_ms = kKills * 100000LL;
  j.settle_at_start(at_ms(start_ms));
  EXPECT_THAT(sql_rows(path_, "SELECT count(*) FROM alarms WHERE cleared IS NULL"), ElementsAre("0"));
  EXPECT_THAT(sql_rows(path_, "SELECT count(*) FROM alarms"), ElementsAre(std::to_string(3 * kKills)));
  // Each run's rows were closed by the next start, at that start.
  std::map<std::string, int> closed_at;
  for (const std::string& r : sql_rows(path_, "SELECT (raised - " + std::to_string(kBaseS) +
                                                  ") / 100, cleared - " + std::to_string(kBaseS) + ", note FROM alarms"))
    ++closed_at[r];
  for (int k = 0; k < kKills; ++k)
    EXPECT_EQ(closed_at[std::to_string(k) + " " + std::to_string((k + 1) * 100) + " 程序重启"], 3) << "run " << k;
}

}  // namespace
}  // namespace tgf::alarm::testing
