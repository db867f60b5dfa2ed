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

std::string stamp() {
  char buf[32];
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

}  // namespace

MqttBacklog::MqttBacklog(std::string path, Limits limits) : path_(std::move(path)), limits_(limits) {}

MqttBacklog::~MqttBacklog() { close(); }

void MqttBacklog::close() {
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

bool MqttBacklog::fail(const char* doing) {
  error_ = std::string(doing) + "：" + (db_ ? sqlite3_errmsg(db_) : "无法打开");
  return false;
}

bool MqttBacklog::exec(const char* sql) {
  char* msg = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    error_ = std::string(sql) + "：" + (msg ? msg : sqlite3_errstr(rc));
    sqlite3_free(msg);
    if (is_damage(rc)) error_ += "（文件已损坏）";
  }
  return rc == SQLITE_OK;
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
  // may lose the last moments, which the meters' totals bridge.
  if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=NORMAL") ||
      !exec("CREATE TABLE IF NOT EXISTS backlog(seq INTEGER PRIMARY KEY, port INTEGER NOT NULL, "
            "time_ms INTEGER NOT NULL, payload BLOB NOT NULL)") ||
      !exec("CREATE TABLE IF NOT EXISTS announced(port INTEGER PRIMARY KEY)") || !refresh_count()) {
    close();
    return false;
  }
  return true;
}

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
  {
    Statement st(db_, "INSERT OR REPLACE INTO backlog(seq, port, time_ms, payload) VALUES(?,?,?,?)");
    if (!st.ok()) {
      exec("ROLLBACK");
      return fail("写入积压");
    }
    for (const BacklogEntry& e : entries) {
      sqlite3_bind_int64(st.get(), 1, static_cast<sqlite3_int64>(e.seq));
      sqlite3_bind_int(st.get(), 2, e.port);
      sqlite3_bind_int64(st.get(), 3, e.time_ms);
      sqlite3_bind_blob(st.get(), 4, e.payload.data(), static_cast<int>(e.payload.size()), SQLITE_STATIC);
      if (sqlite3_step(st.get()) != SQLITE_DONE) {
        fail("写入积压");
        sqlite3_reset(st.get());
        exec("ROLLBACK");
        return false;
      }
      sqlite3_reset(st.get());
      max_seq_ = std::max(max_seq_, e.seq);
    }
  }
  if (!exec("COMMIT")) {
    exec("ROLLBACK");
    return false;
  }
  count_ += entries.size();
  return enforce_limits(now_ms);
}

bool MqttBacklog::enforce_limits(int64_t now_ms) {
  if (limits_.days > 0 && !drop_oldest(UINT64_MAX, now_ms - limits_.days * kDayMs)) return false;
  if (limits_.bytes == 0) return true;
  // Freed pages are reused by the next inserts, so the file stays near the
  // limit. A page is free only once all its rows went: hence the loop.
  for (uint64_t used = used_bytes(); used > limits_.bytes && count_ > 0; used = used_bytes()) {
    const uint64_t over = used - limits_.bytes;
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
    dropped_ += gone;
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
      exec("ROLLBACK");
      return fail("删除已发送的积压");
    }
    for (uint64_t seq : seqs) {
      sqlite3_bind_int64(st.get(), 1, static_cast<sqlite3_int64>(seq));
      if (sqlite3_step(st.get()) != SQLITE_DONE) {
        fail("删除已发送的积压");
        sqlite3_reset(st.get());
        exec("ROLLBACK");
        return false;
      }
      sqlite3_reset(st.get());
      count_ -= std::min<uint64_t>(count_, static_cast<uint64_t>(sqlite3_changes(db_)));
    }
  }
  if (!exec("COMMIT")) {
    exec("ROLLBACK");
    refresh_count();
    return false;
  }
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
