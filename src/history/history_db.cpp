#include "history_db.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <memory>

namespace tgf::history {

namespace {

// 1: minutes only. 2: open_minutes, the snapshots of the minutes still running.
// 3: the station (another PC's meters beside this PC's ports, "" for these).
constexpr int kSchemaVersion = 3;

// Minute rows keyed by (station, port, minute): a meter's range is one index
// walk, and retention deletes one range per meter. `misses` is derived so
// that a merged minute can never disagree with its counts.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS minutes(
  station TEXT NOT NULL DEFAULT '',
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
  PRIMARY KEY(station, port, minute)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS open_minutes(
  station TEXT NOT NULL DEFAULT '',
  port INTEGER NOT NULL,
  minute INTEGER NOT NULL,
  writer INTEGER NOT NULL,
  name TEXT NOT NULL,
  unit TEXT NOT NULL,
  replies INTEGER NOT NULL,
  requests INTEGER NOT NULL,
  flow_min REAL,
  flow_avg REAL,
  flow_max REAL,
  total_first REAL,
  total_last REAL,
  total_text TEXT NOT NULL,
  offline_s INTEGER NOT NULL,
  PRIMARY KEY(station, port, minute, writer)) WITHOUT ROWID;
)sql";

// The columns both tables had before the station: copied as they are when a
// file of version 1 or 2 is upgraded.
constexpr const char* kOldColumns =
    "port, minute, name, unit, replies, requests, flow_min, flow_avg, flow_max, total_first, total_last, "
    "total_text, offline_s";


// The merge of a later part of a minute into the stored one: the head, the
// new row's values (one row bound as ?1-?13, or a SELECT), then this tail.
// Another station's minute that holds readings is final: whoever can publish
// under its prefix must not rewrite what is stored; one the station was away
// for may still take the readings its backlog brings.
constexpr const char* kUpsertHead = R"sql(
INSERT INTO minutes(port, minute, name, unit, replies, requests, flow_min, flow_avg, flow_max,
                    total_first, total_last, total_text, offline_s, station)
)sql";
constexpr const char* kUpsertTail = R"sql(
ON CONFLICT(station, port, minute) DO UPDATE SET
  name = excluded.name,
  unit = excluded.unit,
  flow_min = CASE WHEN flow_min IS NULL OR replies = 0 THEN excluded.flow_min
                  WHEN excluded.flow_min IS NULL OR excluded.replies = 0 THEN flow_min
                  ELSE min(flow_min, excluded.flow_min) END,
  flow_max = CASE WHEN flow_max IS NULL OR replies = 0 THEN excluded.flow_max
                  WHEN excluded.flow_max IS NULL OR excluded.replies = 0 THEN flow_max
                  ELSE max(flow_max, excluded.flow_max) END,
  flow_avg = CASE WHEN flow_avg IS NULL OR replies = 0 THEN excluded.flow_avg
                  WHEN excluded.flow_avg IS NULL OR excluded.replies = 0 THEN flow_avg
                  ELSE (flow_avg * replies + excluded.flow_avg * excluded.replies)
                       / (replies + excluded.replies) END,
  total_first = coalesce(total_first, excluded.total_first),
  total_last = coalesce(excluded.total_last, total_last),
  total_text = CASE WHEN excluded.total_text <> '' THEN excluded.total_text ELSE total_text END,
  replies = replies + excluded.replies,
  requests = requests + excluded.requests,
  offline_s = min(60, offline_s + excluded.offline_s)
WHERE minutes.station = '' OR minutes.replies = 0
)sql";

std::string upsert(const char* source) { return std::string(kUpsertHead) + source + kUpsertTail; }

const std::string kUpsert = upsert("VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
// Snapshots left by other writers, oldest minute first (a minute of one
// writer is one row, so the order within a minute does not matter).
const std::string kAdopt = upsert(
    "SELECT port, minute, name, unit, replies, requests, flow_min, flow_avg, flow_max, total_first, total_last, "
    "total_text, offline_s, station FROM open_minutes WHERE writer <> ?1 ORDER BY minute");

constexpr const char* kSnapshot = R"sql(
INSERT OR REPLACE INTO open_minutes(port, minute, name, unit, replies, requests, flow_min, flow_avg, flow_max,
                                    total_first, total_last, total_text, offline_s, station, writer)
VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)
)sql";

// `station` is the column, or '' in a file not yet upgraded (opened to read).
std::string row_columns(const std::string& station) {
  return std::string(kOldColumns) + ", " + station;
}

std::string select_rows(const char* table, const std::string& station, const std::string& where) {
  return "SELECT " + row_columns(station) + " FROM " + table + " WHERE " + where + " ORDER BY minute";
}

class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) : db_(db) {
    rc_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &st_, nullptr);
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
  // A minute row as ?1-?14: port, minute, name, unit, replies, requests,
  // flow min/avg/max, totals, total text, offline seconds, station.
  void bind_row(const MinuteRow& r) {
    bind(1, std::int64_t{r.port});
    bind(2, r.minute);
    bind(3, r.name);
    bind(4, r.unit);
    bind(5, std::int64_t{r.replies});
    bind(6, std::int64_t{r.requests});
    bind_real(7, r.flow_min, r.has_flow());
    bind_real(8, r.flow_avg, r.has_flow());
    bind_real(9, r.flow_max, r.has_flow());
    bind_real(10, r.total_first, true);
    bind_real(11, r.total_last, true);
    bind(12, r.total_text);
    bind(13, static_cast<std::int64_t>(std::llround(std::min(60.0, std::max(0.0, r.offline_seconds)))));
    bind(14, r.station);
  }
  // The row of a SELECT of row_columns().
  MinuteRow row() {
    MinuteRow r;
    r.port = sqlite3_column_int(st_, 0);
    r.minute = sqlite3_column_int64(st_, 1);
    r.name = text(2);
    r.unit = text(3);
    r.replies = sqlite3_column_int(st_, 4);
    r.requests = sqlite3_column_int(st_, 5);
    r.flow_min = real(6);
    r.flow_avg = real(7);
    r.flow_max = real(8);
    r.total_first = real(9);
    r.total_last = real(10);
    r.total_text = text(11);
    r.offline_seconds = sqlite3_column_double(st_, 12);
    r.station = text(13);
    return r;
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
  if (mode == Mode::write) {
    // SQLite would create the file 0644 under the usual umask, and gives its
    // -wal and -shm the file's mode: the readings are the plant's business.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    if (fd >= 0) ::close(fd);
  }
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
      // A file of an earlier version gains what it lacks; its rows stay as they are.
      upgrade();
      exec(kSchema);
      has_station_ = true;
      exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
      has_open_ = true;
      if (max_bytes > 0) {
        const auto pages = std::max<std::int64_t>(max_bytes / 4096, 1);
        exec(("PRAGMA max_page_count=" + std::to_string(pages)).c_str());
      }
    } else {
      // Touch the schema now, so that a file that is no database fails here;
      // a file of the first version has no snapshots.
      Statement st(db_, "SELECT count(*) FROM sqlite_master WHERE name = 'open_minutes'");
      if (st.prepared() != SQLITE_OK) fail(st.prepared(), "访问");
      const int step = sqlite3_step(st.get());
      if (step != SQLITE_ROW) fail(step, "访问");
      has_open_ = sqlite3_column_int(st.get(), 0) > 0;
      has_station_ = has_column("minutes", "station");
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

void HistoryDb::transaction(const std::function<void()>& body) {
  exec("BEGIN IMMEDIATE");
  try {
    body();
    exec("COMMIT");
  } catch (...) {
    // Nothing of a failed transaction stays: the caller keeps its rows and retries.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void HistoryDb::upsert_rows(const std::vector<MinuteRow>& rows) {
  Statement st(db_, kUpsert);
  if (st.prepared() != SQLITE_OK) fail(st.prepared(), "写入");
  for (const MinuteRow& r : rows) {
    sqlite3_reset(st.get());
    st.bind_row(r);
    const int rc = sqlite3_step(st.get());
    if (rc != SQLITE_DONE) fail(rc, "写入");
  }
}

void HistoryDb::write(const std::vector<MinuteRow>& rows) {
  if (rows.empty()) return;
  transaction([&] { upsert_rows(rows); });
}

void HistoryDb::commit(const std::vector<MinuteRow>& closed, const std::vector<MinuteRow>& open,
                       std::int64_t writer) {
  transaction([&] {
    upsert_rows(closed);
    // The writer's snapshot is replaced whole: a minute that closed above
    // leaves it in the same transaction, so no reader counts it twice.
    Statement clear(db_, "DELETE FROM open_minutes WHERE writer = ?1");
    if (clear.prepared() != SQLITE_OK) fail(clear.prepared(), "写入");
    clear.bind(1, writer);
    int rc = sqlite3_step(clear.get());
    if (rc != SQLITE_DONE) fail(rc, "写入");
    Statement st(db_, kSnapshot);
    if (st.prepared() != SQLITE_OK) fail(st.prepared(), "写入");
    for (const MinuteRow& r : open) {
      sqlite3_reset(st.get());
      st.bind_row(r);
      st.bind(15, writer);
      rc = sqlite3_step(st.get());
      if (rc != SQLITE_DONE) fail(rc, "写入");
    }
  });
}

std::int64_t HistoryDb::adopt_snapshots(std::int64_t writer, bool others_too) {
  std::int64_t adopted = 0;
  transaction([&] {
    if (others_too) {
      Statement st(db_, kAdopt);
      if (st.prepared() != SQLITE_OK) fail(st.prepared(), "写入");
      st.bind(1, writer);
      int rc = sqlite3_step(st.get());
      if (rc != SQLITE_DONE) fail(rc, "写入");
      adopted = sqlite3_changes(db_);
      Statement drop(db_, "DELETE FROM open_minutes WHERE writer <> ?1");
      drop.bind(1, writer);
      rc = sqlite3_step(drop.get());
      if (rc != SQLITE_DONE) fail(rc, "写入");
    }
    // The writer's own rows are stale (a file opened again after a failure):
    // memory holds those minutes, and the next commit writes them anew.
    Statement own(db_, "DELETE FROM open_minutes WHERE writer = ?1");
    own.bind(1, writer);
    const int rc = sqlite3_step(own.get());
    if (rc != SQLITE_DONE) fail(rc, "写入");
  });
  return adopted;
}

bool HistoryDb::has_column(const char* table, const char* column) {
  Statement st(db_, std::string("SELECT count(*) FROM pragma_table_info('") + table + "') WHERE name = '" + column + "'");
  if (st.prepared() != SQLITE_OK) fail(st.prepared(), "访问");
  const int rc = sqlite3_step(st.get());
  if (rc != SQLITE_ROW) fail(rc, "访问");
  return sqlite3_column_int(st.get(), 0) > 0;
}

bool HistoryDb::has_table(const char* table) {
  Statement st(db_, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (st.prepared() != SQLITE_OK) fail(st.prepared(), "访问");
  st.bind(1, std::string(table));
  const int rc = sqlite3_step(st.get());
  if (rc != SQLITE_ROW) fail(rc, "访问");
  return sqlite3_column_int(st.get(), 0) > 0;
}

void HistoryDb::upgrade() {
  // The key gains the station in front, which SQLite cannot alter in place:
  // each table of an older file is copied into one of the new form, in one
  // transaction, so that a failure leaves the file as it was.
  std::vector<const char*> old;
  for (const char* table : {"minutes", "open_minutes"})
    if (has_table(table) && !has_column(table, "station")) old.push_back(table);
  if (old.empty()) return;
  transaction([&] {
    for (const char* table : old) exec((std::string("ALTER TABLE ") + table + " RENAME TO " + table + "_v2").c_str());
    exec(kSchema);
    for (const char* table : old) {
      const std::string columns = std::string(kOldColumns) + (std::string(table) == "open_minutes" ? ", writer" : "");
      exec(("INSERT INTO " + std::string(table) + "(" + columns + ") SELECT " + columns + " FROM " + table + "_v2")
               .c_str());
      exec(("DROP TABLE " + std::string(table) + "_v2").c_str());
    }
  });
}

std::vector<MeterKey> HistoryDb::keys(const char* table) {
  std::vector<MeterKey> out;
  if (std::string(table) == "open_minutes" && !has_open_) return out;
  const std::string col = station_column();
  // One index step per meter, not a walk over every row of the years kept.
  Statement st(db_, "SELECT " + col + ", port FROM " + table + " WHERE (" + col +
                        ", port) > (?1, ?2) ORDER BY " + col + ", port LIMIT 1");
  if (st.prepared() != SQLITE_OK) fail(st.prepared(), "读取");
  MeterKey at{"", -1};
  for (;;) {
    sqlite3_reset(st.get());
    st.bind(1, at.station);
    st.bind(2, std::int64_t{at.port});
    const int rc = sqlite3_step(st.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) fail(rc, "读取");
    at = MeterKey{st.text(0), sqlite3_column_int(st.get(), 1)};
    out.push_back(at);
  }
  return out;
}

std::int64_t HistoryDb::drop_before(std::int64_t minute) {
  std::int64_t dropped = 0;
  const std::vector<MeterKey> meters = keys("minutes");
  transaction([&] {
    Statement st(db_, "DELETE FROM minutes WHERE station = ?3 AND port = ?1 AND minute < ?2");
    if (st.prepared() != SQLITE_OK) fail(st.prepared(), "清理");
    for (const MeterKey& k : meters) {
      sqlite3_reset(st.get());
      st.bind(1, std::int64_t{k.port});
      st.bind(2, minute);
      st.bind(3, k.station);
      const int rc = sqlite3_step(st.get());
      if (rc != SQLITE_DONE) fail(rc, "清理");
      dropped += sqlite3_changes(db_);
    }
    // Snapshots that old were left by a writer that is gone.
    Statement open(db_, "DELETE FROM open_minutes WHERE minute < ?1");
    open.bind(1, minute);
    const int rc = sqlite3_step(open.get());
    if (rc != SQLITE_DONE) fail(rc, "清理");
  });
  return dropped;
}

std::vector<MinuteRow> HistoryDb::minutes(int port, std::int64_t from, std::int64_t to) {
  return minutes(std::string(), port, from, to);
}

std::vector<MinuteRow> HistoryDb::minutes(const std::string& station, int port, std::int64_t from, std::int64_t to) {
  const std::string col = station_column();
  Statement st(db_, select_rows("minutes", col, col + " = ?4 AND port = ?1 AND minute >= ?2 AND minute < ?3"));
  if (st.prepared() != SQLITE_OK) fail(st.prepared(), "读取");
  st.bind(1, std::int64_t{port});
  st.bind(2, from);
  st.bind(3, to);
  st.bind(4, station);
  std::vector<MinuteRow> rows;
  int rc;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) rows.push_back(st.row());
  if (rc != SQLITE_DONE) fail(rc, "读取");
  return rows;
}

std::vector<MinuteRow> HistoryDb::open_parts(int port, std::int64_t from, std::int64_t to,
                                             std::int64_t except_writer) {
  return open_parts(std::string(), port, from, to, except_writer);
}

std::vector<MinuteRow> HistoryDb::open_parts(const std::string& station, int port, std::int64_t from, std::int64_t to,
                                             std::int64_t except_writer) {
  std::vector<MinuteRow> rows;
  if (!has_open_) return rows;
  const std::string col = station_column();
  Statement st(db_, select_rows("open_minutes", col,
                                col + " = ?5 AND port = ?1 AND minute >= ?2 AND minute < ?3 AND writer <> ?4"));
  if (st.prepared() != SQLITE_OK) fail(st.prepared(), "读取");
  st.bind(1, std::int64_t{port});
  st.bind(2, from);
  st.bind(3, to);
  st.bind(4, except_writer);
  st.bind(5, station);
  int rc;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) rows.push_back(st.row());
  if (rc != SQLITE_DONE) fail(rc, "读取");
  return rows;
}

std::vector<MinuteRow> HistoryDb::minutes_with_open(int port, std::int64_t from, std::int64_t to,
                                                    std::int64_t except_writer) {
  return minutes_with_open(std::string(), port, from, to, except_writer);
}

std::vector<MinuteRow> HistoryDb::minutes_with_open(const std::string& station, int port, std::int64_t from,
                                                    std::int64_t to, std::int64_t except_writer) {
  std::vector<MinuteRow> rows = minutes(station, port, from, to);
  for (const MinuteRow& part : open_parts(station, port, from, to, except_writer)) {
    auto it = std::lower_bound(rows.begin(), rows.end(), part.minute,
                               [](const MinuteRow& r, std::int64_t m) { return r.minute < m; });
    if (it != rows.end() && it->minute == part.minute)
      merge_minute(*it, part);  // the stored part is the earlier one
    else
      rows.insert(it, part);
  }
  return rows;
}

bool HistoryDb::scan(int port, std::int64_t from, std::vector<MinuteRow>& out, std::size_t limit) {
  const std::string col = station_column();
  Statement st(db_, select_rows("minutes", col, col + " = '' AND port = ?1 AND minute >= ?2"));
  if (st.prepared() != SQLITE_OK) return false;
  st.bind(1, std::int64_t{port});
  st.bind(2, from);
  int rc = SQLITE_DONE;
  std::size_t n = 0;
  while (n < limit && (rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    MinuteRow r = st.row();
    // A damaged page may also yield rows that are not what was asked for.
    if (r.port == port && r.minute >= from && (out.empty() || out.back().port != port || r.minute > out.back().minute))
      out.push_back(std::move(r));
    ++n;
  }
  return n == limit || rc == SQLITE_DONE;
}

std::vector<MeterInfo> HistoryDb::meters(std::int64_t except_writer) {
  const std::string col = station_column();
  Statement st(db_, "SELECT name, unit, minute FROM minutes WHERE " + col +
                        " = ?3 AND port = ?1 ORDER BY minute DESC LIMIT 1");
  if (st.prepared() != SQLITE_OK) fail(st.prepared(), "读取");
  std::unique_ptr<Statement> open;
  if (has_open_) {
    open = std::make_unique<Statement>(
        db_, "SELECT name, unit, minute FROM open_minutes WHERE " + col +
                 " = ?3 AND port = ?1 AND writer <> ?2 ORDER BY minute DESC LIMIT 1");
    if (open->prepared() != SQLITE_OK) fail(open->prepared(), "读取");
  }
  std::vector<MeterKey> all = keys("minutes");
  for (MeterKey& k : keys("open_minutes")) all.push_back(std::move(k));
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  std::vector<MeterInfo> out;
  for (const MeterKey& k : all) {
    bool found = false;
    std::int64_t newest = 0;
    MeterInfo m{k.port, {}, {}, k.station};
    for (Statement* s : {&st, open.get()}) {
      if (!s) continue;
      sqlite3_reset(s->get());
      s->bind(1, std::int64_t{k.port});
      s->bind(3, k.station);
      if (s == open.get()) s->bind(2, except_writer);
      const int rc = sqlite3_step(s->get());
      if (rc == SQLITE_ROW) {
        const std::int64_t minute = sqlite3_column_int64(s->get(), 2);
        if (!found || minute >= newest) m = {k.port, s->text(0), s->text(1), k.station}, newest = minute;
        found = true;
      } else if (rc != SQLITE_DONE) {
        fail(rc, "读取");
      }
    }
    if (found) out.push_back(std::move(m));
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
