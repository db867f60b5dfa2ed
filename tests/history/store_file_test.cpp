// The history file itself: who may read it, a file of the first version,
// and the running minutes in the file counted once by every reader.
#include <sqlite3.h>
#include <sys/stat.h>

#include "history_db.h"
#include "history_fixture.h"

namespace tgf::history::testing {
namespace {

namespace fs = std::filesystem;

// Tests of the history file itself: its permission bits, a file of the first schema version, and
// how the running minute is counted. Each test drives a store through the fixture: readings are
// fed, the clock is set, and flush writes. A minute only moves into the closed rows once the clock
// has passed its end; before that, flush writes it as a running-minute snapshot. The tests check
// the result with a read-only HistoryDb opened on the same file.
constexpr std::int64_t kFar = std::int64_t{1} << 40;

// Masks off the file-type bits, so the result compares directly with modes like 0640.
unsigned mode_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 07777;  // fails every check below
  return st.st_mode & 0777;
}

// Sets the process umask for its lifetime and puts the previous one back on destruction, so the
// fixed mask does not leak into later tests.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t m) : old_(::umask(m)) {}
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

using StoreFileTest = HistoryFixture;

TEST_F(StoreFileTest, FilesAreCreatedForOwnerAndGroupOnlyAndAnExistingModeIsKept) {
  // Umask 022 alone would leave the others' read bit set, so the "new" case wanting 0640 shows the
  // store clears that bit itself.
  const UmaskGuard umask(022);
  struct Case {
    const char* name;
    int existing;  // -1: no file before the store
    unsigned want;
  };
  for (const Case& c : {Case{"new", -1, 0640}, Case{"kept private", 0600, 0600}, Case{"kept as set", 0644, 0644}}) {
    SCOPED_TRACE(c.name);
    // The store is dropped before its files are removed, so each case starts with no open handle
    // and no file.
    store_.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_path() + suffix);
    if (c.existing >= 0) {
      // The temporary writer creates the file and closes at the end of the statement; its -wal and
      // -shm are removed so that only the main file carries the mode under test.
      HistoryDb(db_path(), HistoryDb::Mode::write);
      ::chmod(db_path().c_str(), static_cast<mode_t>(c.existing));
      for (const char* suffix : {"-wal", "-shm"}) fs::remove(db_path() + suffix);
    }
    start();
    reading(2, kBase + 1, 1.0, 1.0);
    set_now(kBase + 65);
    store_->flush();
    // The -wal and -shm files must carry the main file's mode too.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      ASSERT_TRUE(fs::exists(db_path() + suffix)) << suffix;
      EXPECT_EQ(mode_of(db_path() + suffix), c.want) << "tgfmon-history.db" << suffix;
    }
  }
}

TEST_F(StoreFileTest, AFileOfTheFirstVersionKeepsItsRowsAndGainsTheSnapshots) {
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_path().c_str(), &db), SQLITE_OK);
    // This first-version schema has only the closed minutes table, with no table of running-minute
    // snapshots.
    const char* v1 = R"sql(
      PRAGMA journal_mode=WAL;
      CREATE TABLE minutes(port INTEGER NOT NULL, minute INTEGER NOT NULL, name TEXT NOT NULL,
        unit TEXT NOT NULL, replies INTEGER NOT NULL, requests INTEGER NOT NULL,
        misses INTEGER GENERATED ALWAYS AS (max(requests - replies, 0)) VIRTUAL,
        flow_min REAL, flow_avg REAL, flow_max REAL, total_first REAL, total_last REAL,
        total_text TEXT NOT NULL, offline_s INTEGER NOT NULL, PRIMARY KEY(port, minute)) WITHOUT ROWID;
      PRAGMA user_version=1;
      INSERT INTO minutes(port, minute, name, unit, replies, requests, flow_min, flow_avg, flow_max,
        total_first, total_last, total_text, offline_s)
        VALUES(5, 1797055140, '旧', 'M3', 3, 4, 1.0, 2.0, 3.0, 10.0, 11.0, '11.0', 0);
    )sql";
    ASSERT_EQ(sqlite3_exec(db, v1, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  {
    // A reader of this version reads a file of the first.
    HistoryDb db(db_path(), HistoryDb::Mode::read);
    EXPECT_EQ(db.minutes_with_open(5, 0, kFar).size(), 1u);
    EXPECT_EQ(db.meters().size(), 1u);
  }
  start();
  reading(5, kBase + 2, 4.0, 12.0, "旧", "M3");
  store_->flush();
  const auto shown = store_->minutes(5, 0, kFar);
  // The old row has 4 requests and 3 replies, so misses is 1; the new running minute has one
  // reply.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].replies, 3);
  EXPECT_EQ(shown[0].misses(), 1);
  EXPECT_EQ(shown[1].replies, 1);
  // With the clock past the minute's end, stop closes the running minute, so the file then holds 2
  // closed rows.
  set_now(kBase + 65);
  store_->stop();
  HistoryDb db(db_path(), HistoryDb::Mode::read);
  EXPECT_EQ(db.minutes(5, 0, kFar).size(), 2u);
  EXPECT_TRUE(log().empty());
}

TEST_F(StoreFileTest, TheRunningMinuteIsCountedOnceByTheStoreByAnotherReaderAndByASecondStore) {
  start();
  for (int s = 0; s < 30; ++s) reading(4, kBase + s, 1.0 + s, 100.0 + s);
  // At 31 s the minute has not ended, so this flush writes only a snapshot.
  set_now(kBase + 31);
  store_->flush();
  auto replies = [](const std::vector<MinuteRow>& rows) {
    int n = 0;
    for (const MinuteRow& r : rows) n += r.replies;
    return n;
  };
  EXPECT_EQ(replies(store_->minutes(4, 0, kFar)), 30);
  {
    HistoryDb db(db_path(), HistoryDb::Mode::read);
    EXPECT_TRUE(db.minutes(4, 0, kFar).empty());  // not closed yet
    const auto outside = db.minutes_with_open(4, 0, kFar);
    ASSERT_EQ(outside.size(), 1u);
    EXPECT_EQ(outside[0].replies, 30);
    // The flows were 1+s for s from 0 to 29, so the maximum is 30.
    EXPECT_DOUBLE_EQ(outside[0].flow_max, 30.0);
  }
  // A second store on the same folder (a second program started by mistake)
  // sees the first one's running minute once and does not take it over.
  HistoryOptions o = options();
  auto second = std::make_unique<HistoryStore>(o);
  second->flush();
  // This is 30 and not 60, so the snapshot is counted once.
  EXPECT_EQ(replies(second->minutes(4, 0, kFar)), 30);
  second.reset();

  for (int s = 30; s < 50; ++s) reading(4, kBase + s, 1.0, 100.0 + s);
  set_now(kBase + 65);
  store_->flush();
  HistoryDb db(db_path(), HistoryDb::Mode::read);
  EXPECT_EQ(replies(db.minutes_with_open(4, 0, kFar)), 50);
  // After closing, the 50 replies are in the closed row alone; the earlier snapshot is not added
  // to them.
  EXPECT_EQ(replies(db.minutes(4, 0, kFar)), 50);
  EXPECT_EQ(replies(store_->minutes(4, 0, kFar)), 50);
  EXPECT_TRUE(log().empty());
}

}  // namespace
}  // namespace tgf::history::testing
