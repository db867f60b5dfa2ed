#include "mqtt_backlog.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace tgf {
namespace {

constexpr int64_t kDayMs = 24LL * 3600 * 1000;
// Removed per statement when the limits bite: small steps keep the lock short.
constexpr uint64_t kDropStep = 2000;

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &st_, nullptr); }
  ~Statement() { sqlite3_finalize(st_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return rc_ == SQLITE_OK; }
  sqlite3_stmt* get() const { return st_; }

 private:
  sqlite3_stmt* st_ = nullptr;
  int rc_;
};

bool is_damage(int rc) {
  rc &= 0xFF;
  return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

bool is_full(int rc) { return (rc & 0xFF) == SQLITE_FULL; }

uint64_t file_size(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string stamp() {
  char buf[32];
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

}  // namespace

MqttBacklog::MqttBacklog(std::string path, Limits limits) : path_(std::move(path)), limits_(limits) {
  // An eighth of the bound for the WAL, the rest for the file's pages: both
  // count against what the administrator gave.
  wal_bytes_ = limits_.bytes == 0 ? 0 : std::max<uint64_t>(limits_.bytes / 8, 8 * 4096);
  if (limits_.bytes != 0 && wal_bytes_ >= limits_.bytes / 2) wal_bytes_ = limits_.bytes / 2;
}

MqttBacklog::~MqttBacklog() { close(); }

void MqttBacklog::close() {
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

bool MqttBacklog::fail(const char* doing) {
  const int rc = db_ ? sqlite3_extended_errcode(db_) : SQLITE_CANTOPEN;
  error_ = std::string(doing) + "：" + (db_ ? sqlite3_errmsg(db_) : "无法打开");
  name_trouble(rc);
  return false;
}

// A full disk and a damaged file are said in words the administrator acts on;
// the rest keep SQLite's own.
void MqttBacklog::name_trouble(int rc) {
  if (is_full(rc)) error_ += "（磁盘已满，请腾出 " + folder_of(path_) + " 所在磁盘的空间）";
  if (is_damage(rc)) error_ += "（文件已损坏）";
}

bool MqttBacklog::exec(const char* sql) {
  char* msg = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    error_ = std::string(sql) + "：" + (msg ? msg : sqlite3_errstr(rc));
    sqlite3_free(msg);
    name_trouble(sqlite3_extended_errcode(db_));
  }
  return rc == SQLITE_OK;
}

// Undoes an open transaction, keeping the error that made it necessary: a
// failed COMMIT has already rolled back, and "no transaction is active" would
// hide why.
void MqttBacklog::rollback() {
  if (db_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool MqttBacklog::create() {
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  // The readings are the plant's data: owner read-write, group read, as the history.
  const mode_t old = umask(0027);
  const int rc = sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr);
  umask(old);
  if (rc != SQLITE_OK) {
    fail("打开");
    close();
    return false;
  }
  sqlite3_busy_timeout(db_, 2000);
  // WAL with NORMAL sync: a crash of the program loses nothing; a power cut
  // may lose the last moments, which the meters' totals bridge. Incremental
  // vacuum (set before the first table) lets a trimmed file give its pages
  // back; the WAL is checkpointed and cut to its share of the bound.
  const std::string wal_pages = std::to_string(std::max<uint64_t>(wal_bytes_ / 4096, 8));
  const std::string wal_limit = std::to_string(wal_bytes_);
  if (!exec("PRAGMA auto_vacuum=INCREMENTAL") || !exec("PRAGMA journal_mode=WAL") ||
      !exec("PRAGMA synchronous=NORMAL") ||
      (wal_bytes_ > 0 && (!exec(("PRAGMA wal_autocheckpoint=" + wal_pages).c_str()) ||
                          !exec(("PRAGMA journal_size_limit=" + wal_limit).c_str()))) ||
      !exec("CREATE TABLE IF NOT EXISTS backlog(seq INTEGER PRIMARY KEY, port INTEGER NOT NULL, "
            "time_ms INTEGER NOT NULL, payload BLOB NOT NULL)") ||
      !exec("CREATE TABLE IF NOT EXISTS announced(port INTEGER PRIMARY KEY)") ||
      !exec("CREATE TABLE IF NOT EXISTS counters(name TEXT PRIMARY KEY, value INTEGER NOT NULL)") ||
      !refresh_count() || !read_earlier_dropped()) {
    close();
    return false;
  }
  return true;
}

bool MqttBacklog::read_earlier_dropped() {
  Statement st(db_, "SELECT value FROM counters WHERE name = 'dropped'");
  if (!st.ok()) return fail("读取丢弃计数");
  const int rc = sqlite3_step(st.get());
  if (rc == SQLITE_ROW) earlier_dropped_ = static_cast<uint64_t>(sqlite3_column_int64(st.get(), 0));
  return rc == SQLITE_ROW || rc == SQLITE_DONE || fail("读取丢弃计数");
}

bool MqttBacklog::clear_dropped() {
  if (!db_) return false;
  earlier_dropped_ = 0;
  return exec("DELETE FROM counters WHERE name = 'dropped'");
}

uint64_t MqttBacklog::disk_bytes() const { return file_size(path_) + file_size(path_ + "-wal"); }

bool MqttBacklog::open(std::vector<std::string>& notes) {
  if (db_) return true;
  if (create()) return true;
  if (error_.find("（文件已损坏）") == std::string::npos) return false;
  // A damaged file cannot be written on; kept aside for whoever wants to look.
  const std::string aside = path_ + ".damaged-" + stamp();
  const std::string why = error_;
  if (std::rename(path_.c_str(), aside.c_str()) != 0) return false;
  std::remove((path_ + "-wal").c_str());
  std::remove((path_ + "-shm").c_str());
  notes.push_back("MQTT：待发积压文件 " + path_ + " 已损坏（" + why + "），已改名为 " + aside + " 并新建");
  return create();
}

bool MqttBacklog::refresh_count() {
  Statement st(db_, "SELECT count(*), coalesce(max(seq), 0) FROM backlog");
  if (!st.ok() || sqlite3_step(st.get()) != SQLITE_ROW) {
    fail("统计积压");
    if (is_damage(sqlite3_errcode(db_))) error_ += "（文件已损坏）";
    return false;
  }
  count_ = static_cast<uint64_t>(sqlite3_column_int64(st.get(), 0));
  max_seq_ = std::max<uint64_t>(max_seq_, static_cast<uint64_t>(sqlite3_column_int64(st.get(), 1)));
  return true;
}

bool MqttBacklog::append(const std::vector<BacklogEntry>& entries, int64_t now_ms) {
  if (!db_) return false;
  if (entries.empty()) return true;
  if (!exec("BEGIN")) return false;
  uint64_t max_seq = max_seq_;
  {
    Statement st(db_, "INSERT OR REPLACE INTO backlog(seq, port, time_ms, payload) VALUES(?,?,?,?)");
    if (!st.ok()) {
      fail("写入积压");
      rollback();
      return false;
    }
    for (const BacklogEntry& e : entries) {
      sqlite3_bind_int64(st.get(), 1, static_cast<sqlite3_int64>(e.seq));
      sqlite3_bind_int(st.get(), 2, e.port);
      sqlite3_bind_int64(st.get(), 3, e.time_ms);
      sqlite3_bind_blob(st.get(), 4, e.payload.data(), static_cast<int>(e.payload.size()), SQLITE_STATIC);
      if (sqlite3_step(st.get()) != SQLITE_DONE) {
        fail("写入积压");
        sqlite3_reset(st.get());
        rollback();
        return false;
      }
      sqlite3_reset(st.get());
      max_seq = std::max(max_seq, e.seq);
    }
  }
  // The trim and its count go with the entries: a crash keeps all three or none.
  const uint64_t count_before = count_;
  count_ += entries.size();
  dropping_ = 0;
  if (!enforce_limits(now_ms) || !count_dropping() || !exec("COMMIT")) {
    const std::string why = error_;
    rollback();
    count_ = count_before;
    dropping_ = 0;
    error_ = why;
    return false;
  }
  max_seq_ = max_seq;
  dropped_ += dropping_;
  const bool trimmed = dropping_ > 0;
  dropping_ = 0;
  // What the trim freed goes back to the disk, and the WAL is cut, so the
  // bound holds for what is on disk. A failure here leaves the data sound.
  if (trimmed || file_size(path_ + "-wal") > wal_bytes_) shrink();
  return true;
}

bool MqttBacklog::count_dropping() {
  if (dropping_ == 0) return true;
  Statement st(db_, "INSERT INTO counters(name, value) VALUES('dropped', ?) "
                    "ON CONFLICT(name) DO UPDATE SET value = value + excluded.value");
  if (!st.ok()) return fail("记录丢弃计数");
  sqlite3_bind_int64(st.get(), 1, static_cast<sqlite3_int64>(dropping_));
  return sqlite3_step(st.get()) == SQLITE_DONE || fail("记录丢弃计数");
}

bool MqttBacklog::shrink() {
  if (wal_bytes_ == 0) return true;
  return exec("PRAGMA incremental_vacuum") && exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

bool MqttBacklog::enforce_limits(int64_t now_ms) {
  if (limits_.days > 0 && !drop_oldest(UINT64_MAX, now_ms - limits_.days * kDayMs)) return false;
  if (limits_.bytes == 0) return true;
  // The pages the entries take, within what the WAL leaves of the bound. A
  // page is free only once all its rows went: hence the loop.
  const uint64_t room = limits_.bytes - wal_bytes_;
  for (uint64_t used = used_bytes(); used > room && count_ > 0; used = used_bytes()) {
    const uint64_t over = used - room;
    const uint64_t n = std::min<uint64_t>(count_, count_ * over / used + count_ / 100 + 1);
    if (!drop_oldest(n, INT64_MAX)) return false;
  }
  return true;
}

// The oldest entries, at most n, that are older than before_ms (in seq order,
// which is arrival order).
bool MqttBacklog::drop_oldest(uint64_t n, int64_t before_ms) {
  Statement st(db_, "DELETE FROM backlog WHERE seq IN (SELECT seq FROM backlog ORDER BY seq LIMIT ?) AND time_ms < ?");
  if (!st.ok()) return fail("清理积压");
  while (n > 0) {
    const uint64_t step = std::min(n, kDropStep);
    sqlite3_bind_int64(st.get(), 1, static_cast<sqlite3_int64>(step));
    sqlite3_bind_int64(st.get(), 2, before_ms);
    if (sqlite3_step(st.get()) != SQLITE_DONE) {
      sqlite3_reset(st.get());
      return fail("清理积压");
    }
    sqlite3_reset(st.get());
    const auto gone = static_cast<uint64_t>(sqlite3_changes(db_));
    count_ -= std::min(count_, gone);
    dropping_ += gone;
    n -= step;
    if (gone < step) break;
  }
  return true;
}

bool MqttBacklog::next(uint64_t after, std::size_t n, const std::set<uint64_t>& skip, std::vector<BacklogEntry>& out) {
  if (!db_) return false;
  Statement st(db_, "SELECT seq, port, time_ms, payload FROM backlog WHERE seq > ? ORDER BY seq LIMIT ?");
  if (!st.ok()) return fail("读取积压");
  while (out.size() < n) {
    sqlite3_bind_int64(st.get(), 1, static_cast<sqlite3_int64>(after));
    const std::size_t limit = n - out.size() + skip.size();
    sqlite3_bind_int64(st.get(), 2, static_cast<sqlite3_int64>(limit));
    std::size_t rows = 0;
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW && out.size() < n) {
      ++rows;
      BacklogEntry e;
      e.seq = static_cast<uint64_t>(sqlite3_column_int64(st.get(), 0));
      after = e.seq;
      if (skip.count(e.seq)) continue;
      e.port = sqlite3_column_int(st.get(), 1);
      e.time_ms = sqlite3_column_int64(st.get(), 2);
      const auto* p = static_cast<const char*>(sqlite3_column_blob(st.get(), 3));
      e.payload.assign(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st.get(), 3)));
      out.push_back(std::move(e));
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      sqlite3_reset(st.get());
      return fail("读取积压");
    }
    sqlite3_reset(st.get());
    if (rows < limit) break;  // the end of the table
  }
  return true;
}

bool MqttBacklog::remove(const std::vector<uint64_t>& seqs) {
  if (!db_) return false;
  if (seqs.empty()) return true;
  if (!exec("BEGIN")) return false;
  {
    Statement st(db_, "DELETE FROM backlog WHERE seq = ?");
    if (!st.ok()) {
      fail("删除已发送的积压");
      rollback();
      return false;
    }
    for (uint64_t seq : seqs) {
      sqlite3_bind_int64(st.get(), 1, static_cast<sqlite3_int64>(seq));
      if (sqlite3_step(st.get()) != SQLITE_DONE) {
        fail("删除已发送的积压");
        sqlite3_reset(st.get());
        rollback();
        refresh_count();
        return false;
      }
      sqlite3_reset(st.get());
      count_ -= std::min<uint64_t>(count_, static_cast<uint64_t>(sqlite3_changes(db_)));
    }
  }
  if (!exec("COMMIT")) {
    rollback();
    const std::string why = error_;
    refresh_count();
    error_ = why;
    return false;
  }
  // The autocheckpoint runs past the WAL's share by a transaction or so.
  if (file_size(path_ + "-wal") > wal_bytes_) shrink();
  return true;
}

uint64_t MqttBacklog::take_dropped() {
  const uint64_t n = dropped_;
  dropped_ = 0;
  return n;
}

uint64_t MqttBacklog::used_bytes() {
  if (!db_) return 0;
  auto pragma = [&](const char* sql) -> int64_t {
    Statement st(db_, sql);
    return st.ok() && sqlite3_step(st.get()) == SQLITE_ROW ? sqlite3_column_int64(st.get(), 0) : 0;
  };
  const int64_t pages = pragma("PRAGMA page_count") - pragma("PRAGMA freelist_count");
  return static_cast<uint64_t>(std::max<int64_t>(0, pages) * pragma("PRAGMA page_size"));
}

bool MqttBacklog::announced(std::set<int>& ports) {
  if (!db_) return false;
  Statement st(db_, "SELECT port FROM announced");
  if (!st.ok()) return fail("读取已公布的 Home Assistant 配置");
  int rc;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) ports.insert(sqlite3_column_int(st.get(), 0));
  return rc == SQLITE_DONE || fail("读取已公布的 Home Assistant 配置");
}

bool MqttBacklog::set_announced(int port, bool on) {
  if (!db_) return false;
  Statement st(db_, on ? "INSERT OR IGNORE INTO announced(port) VALUES(?)" : "DELETE FROM announced WHERE port = ?");
  if (!st.ok()) return fail("记录 Home Assistant 配置");
  sqlite3_bind_int(st.get(), 1, port);
  return sqlite3_step(st.get()) == SQLITE_DONE || fail("记录 Home Assistant 配置");
}

}  // namespace tgf
