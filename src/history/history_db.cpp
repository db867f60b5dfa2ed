#include "history_db.h"

#include <sqlite3.h>

#include <cmath>
#include <limits>

namespace tgf::history {

namespace {

constexpr int kSchemaVersion = 1;

// Minute rows keyed by (port, minute): a meter's range is one index walk, and
// retention deletes one range per port. `misses` is derived so that a merged
// minute can never disagree with its counts.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS minutes(
  port INTEGER NOT NULL,
  minute INTEGER NOT NULL,
  name TEXT NOT NULL,
  unit TEXT NOT NULL,
  replies INTEGER NOT NULL,
  requests INTEGER NOT NULL,
  misses INTEGER GENERATED ALWAYS AS (max(requests - replies, 0)) VIRTUAL,
  flow_min REAL,
  flow_avg REAL,
  flow_max REAL,
  total_first REAL,
  total_last REAL,
  total_text TEXT NOT NULL,
  offline_s INTEGER NOT NULL,
  PRIMARY KEY(port, minute)) WITHOUT ROWID;
)sql";

constexpr const char* kUpsert = R"sql(
INSERT INTO minutes(port, minute, name, unit, replies, requests, flow_min, flow_avg, flow_max,
                    total_first, total_last, total_text, offline_s)
VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)
ON CONFLICT(port, minute) DO UPDATE SET
  name = excluded.name,
  unit = excluded.unit,
  flow_min = CASE WHEN replies = 0 THEN excluded.flow_min
                  WHEN excluded.replies = 0 THEN flow_min
                  ELSE min(flow_min, excluded.flow_min) END,
  flow_max = CASE WHEN replies = 0 THEN excluded.flow_max
                  WHEN excluded.replies = 0 THEN flow_max
                  ELSE max(flow_max, excluded.flow_max) END,
  flow_avg = CASE WHEN replies + excluded.replies = 0 THEN NULL
                  ELSE (coalesce(flow_avg, 0) * replies + coalesce(excluded.flow_avg, 0) * excluded.replies)
                       / (replies + excluded.replies) END,
  total_first = coalesce(total_first, excluded.total_first),
  total_last = coalesce(excluded.total_last, total_last),
  total_text = CASE WHEN excluded.total_text <> '' THEN excluded.total_text ELSE total_text END,
  replies = replies + excluded.replies,
  requests = requests + excluded.requests,
  offline_s = min(60, offline_s + excluded.offline_s)
)sql";

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    rc_ = sqlite3_prepare_v2(db, sql, -1, &st_, nullptr);
  }
  ~Statement() { sqlite3_finalize(st_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  int prepared() const { return rc_; }
  sqlite3_stmt* get() { return st_; }

  void bind(int i, std::int64_t v) { sqlite3_bind_int64(st_, i, v); }
  void bind(int i, const std::string& v) {
    sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  // NaN has no place in SQL; an absent value is NULL.
  void bind_real(int i, double v, bool present) {
    if (present && !std::isnan(v))
      sqlite3_bind_double(st_, i, v);
    else
      sqlite3_bind_null(st_, i);
  }
  double real(int col) {
    return sqlite3_column_type(st_, col) == SQLITE_NULL ? std::numeric_limits<double>::quiet_NaN()
                                                         : sqlite3_column_double(st_, col);
  }
  std::string text(int col) {
    const auto* p = sqlite3_column_text(st_, col);
    return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(st_, col)) : std::string();
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
  int rc_;
};

}  // namespace

bool DbError::damaged() const { return code_ == SQLITE_CORRUPT || code_ == SQLITE_NOTADB; }

HistoryDb::HistoryDb(const std::string& path, Mode mode, std::int64_t max_bytes) : path_(path) {
  const int flags = mode == Mode::write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
  const int rc = sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // The handle exists even on failure and carries the message.
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw DbError(rc & 0xff, "打开 " + path + " 失败：" + msg);
  }
  sqlite3_extended_result_codes(db_, 0);
  sqlite3_busy_timeout(db_, 2000);
  try {
    if (mode == Mode::write) {
      // WAL: readers (the chart) never wait for the writer; FULL: a committed
      // minute survives a power cut.
      exec("PRAGMA journal_mode=WAL");
      exec("PRAGMA synchronous=FULL");
      exec(kSchema);
      exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
      if (max_bytes > 0) {
        const auto pages = std::max<std::int64_t>(max_bytes / 4096, 1);
        exec(("PRAGMA max_page_count=" + std::to_string(pages)).c_str());
      }
    } else {
      // Touch the schema now, so that a file that is no database fails here.
      exec("SELECT count(*) FROM sqlite_master");
    }
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

HistoryDb::~HistoryDb() { sqlite3_close(db_); }

void HistoryDb::fail(int code, const char* doing) {
  throw DbError(code & 0xff, std::string(doing) + " " + path_ + " 失败：" + sqlite3_errmsg(db_));
}

void HistoryDb::exec(const char* sql) {
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(rc, "访问");
}

void HistoryDb::write(const std::vector<MinuteRow>& rows) {
  if (rows.empty()) return;
  exec("BEGIN IMMEDIATE");
  try {
    Statement st(db_, kUpsert);
    if (st.prepared() != SQLITE_OK) fail(st.prepared(), "写入");
    for (const MinuteRow& r : rows) {
      sqlite3_reset(st.get());
      st.bind(1, std::int64_t{r.port});
      st.bind(2, r.minute);
      st.bind(3, r.name);
      st.bind(4, r.unit);
      st.bind(5, std::int64_t{r.replies});
      st.bind(6, std::int64_t{r.requests});
      st.bind_real(7, r.flow_min, r.has_flow());
      st.bind_real(8, r.flow_avg, r.has_flow());
      st.bind_real(9, r.flow_max, r.has_flow());
      st.bind_real(10, r.total_first, true);
      st.bind_real(11, r.total_last, true);
      st.bind(12, r.total_text);
      st.bind(13, static_cast<std::int64_t>(std::llround(std::min(60.0, std::max(0.0, r.offline_seconds)))));
      const int rc = sqlite3_step(st.get());
      if (rc != SQLITE_DONE) fail(rc, "写入");
    }
    exec("COMMIT");
  } catch (...) {
    // Nothing of a failed batch stays: the caller keeps the rows and retries.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

std::int64_t HistoryDb::drop_before(std::int64_t minute) {
  exec("BEGIN IMMEDIATE");
  try {
    std::int64_t dropped = 0;
    Statement st(db_, "DELETE FROM minutes WHERE port = ?1 AND minute < ?2");
    if (st.prepared() != SQLITE_OK) fail(st.prepared(), "清理");
    for (int port = 0; port < 256; ++port) {
      sqlite3_reset(st.get());
      st.bind(1, std::int64_t{port});
      st.bind(2, minute);
      const int rc = sqlite3_step(st.get());
      if (rc != SQLITE_DONE) fail(rc, "清理");
      dropped += sqlite3_changes(db_);
    }
    exec("COMMIT");
    return dropped;
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

std::vector<MinuteRow> HistoryDb::minutes(int port, std::int64_t from, std::int64_t to) {
  Statement st(db_,
               "SELECT minute, name, unit, replies, requests, flow_min, flow_avg, flow_max, total_first, "
               "total_last, total_text, offline_s FROM minutes WHERE port = ?1 AND minute >= ?2 AND minute < ?3 "
               "ORDER BY minute");
  if (st.prepared() != SQLITE_OK) fail(st.prepared(), "读取");
  st.bind(1, std::int64_t{port});
  st.bind(2, from);
  st.bind(3, to);
  std::vector<MinuteRow> rows;
  int rc;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    MinuteRow r;
    r.port = port;
    r.minute = sqlite3_column_int64(st.get(), 0);
    r.name = st.text(1);
    r.unit = st.text(2);
    r.replies = sqlite3_column_int(st.get(), 3);
    r.requests = sqlite3_column_int(st.get(), 4);
    r.flow_min = st.real(5);
    r.flow_avg = st.real(6);
    r.flow_max = st.real(7);
    r.total_first = st.real(8);
    r.total_last = st.real(9);
    r.total_text = st.text(10);
    r.offline_seconds = sqlite3_column_double(st.get(), 11);
    rows.push_back(std::move(r));
  }
  if (rc != SQLITE_DONE) fail(rc, "读取");
  return rows;
}

std::vector<MeterInfo> HistoryDb::meters() {
  Statement st(db_, "SELECT name, unit FROM minutes WHERE port = ?1 ORDER BY minute DESC LIMIT 1");
  if (st.prepared() != SQLITE_OK) fail(st.prepared(), "读取");
  std::vector<MeterInfo> out;
  for (int port = 0; port < 256; ++port) {
    sqlite3_reset(st.get());
    st.bind(1, std::int64_t{port});
    const int rc = sqlite3_step(st.get());
    if (rc == SQLITE_ROW)
      out.push_back({port, st.text(0), st.text(1)});
    else if (rc != SQLITE_DONE)
      fail(rc, "读取");
  }
  return out;
}

std::string HistoryDb::quick_check() {
  Statement st(db_, "PRAGMA quick_check(1)");
  if (st.prepared() != SQLITE_OK) return sqlite3_errmsg(db_);
  const int rc = sqlite3_step(st.get());
  if (rc != SQLITE_ROW) return sqlite3_errmsg(db_);
  return st.text(0);
}

}  // namespace tgf::history
