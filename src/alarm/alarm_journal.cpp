/*
 * Queues alarm events from the engine's thread and has a worker thread write them to the SQLite
 * file in batches, one transaction each, remembering in `written` which table row each engine
 * alarm number became until that row is both cleared and acknowledged. The worker reopens the
 * connection when the path no longer names the file it holds. After a failed write it keeps the
 * events queued and retries after `retry_after`. It deletes old rows every `prune_every`.
 * settle_at_start closes the previous run's open rows on its own connection, and query merges the
 * file's rows with events still queued; both hold `write_mu` so a batch is seen either in the file
 * or in memory, never both.
 */
#include "alarm_journal.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

namespace tgf::alarm {
namespace {

constexpr const char* kFileName = "tgfmon-history.db";  // the history store's file
// How long a statement waits for the other connection's lock before failing with SQLITE_BUSY.
constexpr int kBusyMs = 5000;

// `id` is the row's own number; the engine's numbers start again at every run.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS alarms(
  id INTEGER PRIMARY KEY,
  port INTEGER NOT NULL,
  name TEXT NOT NULL,
  kind TEXT NOT NULL,
  raised INTEGER NOT NULL,
  cleared INTEGER,
  acked INTEGER,
  acked_by TEXT,
  value REAL,
  limit_value REAL);
CREATE INDEX IF NOT EXISTS alarms_by_raised ON alarms(raised);
CREATE TABLE IF NOT EXISTS alarm_shelves(
  port INTEGER NOT NULL,
  kind TEXT NOT NULL,
  since INTEGER NOT NULL,
  until INTEGER NOT NULL,
  reason TEXT NOT NULL,
  by TEXT NOT NULL,
  PRIMARY KEY(port, kind));
)sql";

// Columns a file from an earlier version lacks, added at open.
constexpr const char* kLaterColumns[][2] = {
    {"note", "TEXT"},           {"chatter", "INTEGER"},       {"shelved_at", "INTEGER"},
    {"shelved_by", "TEXT"},     {"shelved_until", "INTEGER"}, {"shelve_reason", "TEXT"},
    {"unshelved", "INTEGER"},
};

// Whole seconds, truncated: 12.9 s after the epoch gives 12.
std::int64_t epoch_s(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Every SQLite failure becomes this, so the worker and settle_at_start catch it as std::exception.
struct JournalError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Owns one prepared statement; the bind calls chain, and a failed prepare or step throws with the
// connection's message.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) fail();
  }
  ~Stmt() { sqlite3_finalize(st_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt& i64(int i, std::int64_t v) {
    sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  Stmt& text(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so `v` need not outlive the step.
    sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& null(int i) {
    sqlite3_bind_null(st_, i);
    return *this;
  }
  // Non-finite values are stored as NULL, and col_real reads NULL back as kNoValue.
  Stmt& real(int i, double v) {
    if (std::isfinite(v))
      sqlite3_bind_double(st_, i, v);
    else
      sqlite3_bind_null(st_, i);
    return *this;
  }
  // Resets after stepping, so the same statement can be bound and run again for the next event of
  // a batch; anything but SQLITE_DONE throws.
  void done() {
    const int rc = sqlite3_step(st_);
    sqlite3_reset(st_);
    if (rc != SQLITE_DONE) fail();
  }
  // True for each result row, false at the end; an error throws.
  bool row() {
    const int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) fail();
    return false;
  }
  std::int64_t col_i64(int c) { return sqlite3_column_int64(st_, c); }
  double col_real(int c) {
    return sqlite3_column_type(st_, c) == SQLITE_NULL ? kNoValue : sqlite3_column_double(st_, c);
  }
  std::string col_text(int c) {
    const auto* p = sqlite3_column_text(st_, c);
    // Takes the length from sqlite3_column_bytes; a NULL column gives an empty string.
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st_, c)))
             : std::string();
  }
  [[noreturn]] void fail() { throw JournalError(sqlite3_errmsg(db_)); }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

// Runs one or several statements (kSchema holds several); SQLite's own message is preferred over
// the connection's.
void exec(sqlite3* db, const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    const std::string what = msg ? msg : sqlite3_errmsg(db);
    sqlite3_free(msg);
    throw JournalError(what);
  }
}

void add_later_columns(sqlite3* db);

// Owns the connection; the destructor closes it even when the open failed and left a handle.
struct Db {
  sqlite3* db = nullptr;
  ~Db() { sqlite3_close(db); }
};

// Opens the file; a missing table is made only by the writer.
std::unique_ptr<Db> open_db(const std::string& path, bool write) {
  auto d = std::make_unique<Db>();
  // Each connection here is used by one thread at a time: the worker's own, or a local one in
  // settle_at_start or query.
  const int flags = (write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &d->db, flags, nullptr);
  // When the open fails, `d` still closes whatever handle SQLite returned as it leaves scope.
  if (rc != SQLITE_OK) throw JournalError(d->db ? sqlite3_errmsg(d->db) : sqlite3_errstr(rc));
  sqlite3_busy_timeout(d->db, kBusyMs);
  // Only the writer creates the tables or adds columns; the reader checks for the table instead.
  if (write) {
    // The same journal mode and durability as the history's own connection.
    exec(d->db, "PRAGMA journal_mode=WAL");
    exec(d->db, "PRAGMA synchronous=FULL");
    exec(d->db, kSchema);
    // Runs after kSchema so that `alarms` exists when its columns are listed.
    add_later_columns(d->db);
  }
  return d;
}

// Adds each kLaterColumns entry that table_info (column 1 is the name) lacks; existing rows get
// NULL there.
void add_later_columns(sqlite3* db) {
  std::set<std::string> have;
  {
    Stmt info(db, "PRAGMA table_info(alarms)");
    while (info.row()) have.insert(info.col_text(1));
  }
  for (const auto& [name, type] : kLaterColumns)
    if (!have.count(name)) exec(db, (std::string("ALTER TABLE alarms ADD COLUMN ") + name + " " + type).c_str());
}

// The row a raise makes, used both for the INSERT and for query's rows still in memory; chatter
// keeps the count only for a chattering alarm, and the shelf fields are filled only while shelved.
JournalRow row_of_event(const AlarmEvent& e) {
  JournalRow r;
  r.port = e.port;
  r.name = e.name;
  r.kind = e.kind;
  r.raised = epoch_s(e.raised);
  r.value = e.value;
  r.limit = e.limit;
  r.chatter = e.chatter ? e.count : 0;
  if (e.shelf.on) {
    r.shelved_at = epoch_s(e.shelf.since);
    r.shelved_until = epoch_s(e.shelf.until);
    r.shelved_by = e.shelf.by;
    r.shelve_reason = e.shelf.reason;
  }
  return r;
}

// Replays a later event onto a row in memory the way write()'s UPDATEs change the table; shelve
// resets `unshelved` to 0 as the UPDATE sets it NULL.
void apply(JournalRow& r, const AlarmEvent& e) {
  switch (e.type) {
    case AlarmEvent::Type::raise: break;
    case AlarmEvent::Type::clear: r.cleared = epoch_s(e.time); break;
    case AlarmEvent::Type::ack:
      r.acked = epoch_s(e.time);
      r.acked_by = e.operator_name;
      break;
    case AlarmEvent::Type::repeat: r.chatter = e.count; break;
    case AlarmEvent::Type::shelve:
      r.shelved_at = epoch_s(e.shelf.since);
      r.shelved_until = epoch_s(e.shelf.until);
      r.shelved_by = e.shelf.by;
      r.shelve_reason = e.shelf.reason;
      r.unshelved = 0;
      break;
    case AlarmEvent::Type::unshelve: r.unshelved = epoch_s(e.time); break;
  }
}

}  // namespace

// A row the journal has written and may still update: the engine's alarm
// number to the table's row, until it is both cleared and acknowledged.
struct Written {
  // The table's id of the row the raise inserted.
  std::int64_t row_id = 0;
  bool cleared = false;
  bool acked = false;
};

// The state shared by callers' threads and the journal's thread.
struct AlarmJournal::Worker {
  mutable std::mutex mu;  // the queue, the map, the counters
  std::condition_variable cv;
  std::deque<AlarmEvent> queue;
  std::map<std::uint64_t, Written> written;
  std::uint64_t queued = 0;    // events ever queued
  // flush waits for this to reach the `queued` count it saw at its call.
  std::uint64_t attempted = 0; // events a write has been tried for (queued count at its start)
  bool stopping = false;
  bool stopped = false;
  // Held by a write from its transaction until its events leave the queue, and
  // by a query while it reads the file and copies the queue: so a query never
  // sees an event both in the file and in memory.
  mutable std::mutex write_mu;

  // Touched only by the journal's thread.
  std::unique_ptr<Db> db;  // the worker's own
  // Device and inode of the file the connection opened, to notice when the path names another
  // file.
  dev_t dev = 0;
  ino_t ino = 0;
  // Set by the first failure, so one line is logged per failure and one per recovery.
  bool failing = false;
  // Starts at the epoch, so the first pass of run() prunes at once.
  Clock::time_point next_prune{};
};

AlarmJournal::AlarmJournal(JournalOptions options)
    : options_(std::move(options)), w_(std::make_unique<Worker>()) {
  // A history_days of 0 or below becomes 90.
  if (options_.history_days < 1) options_.history_days = 90;
  path_ = (std::filesystem::path(options_.folder) / kFileName).string();
  // Started last: run() reads options_, path_ and w_.
  thread_ = std::thread([this] { run(); });
}

AlarmJournal::~AlarmJournal() { stop(); }

void AlarmJournal::on_alarm(const AlarmEvent& event) {
  {
    std::lock_guard lk(w_->mu);
    // After stop the event is dropped; the notify comes after the lock is released.
    if (w_->stopping) return;
    w_->queue.push_back(event);
    ++w_->queued;
  }
  w_->cv.notify_all();
}

// Example: with 5 events queued, it returns once the worker has attempted a batch taken when the
// count was at least 5, or has stopped; the notify wakes a worker in its one-second wait.
void AlarmJournal::flush() {
  std::unique_lock lk(w_->mu);
  const std::uint64_t target = w_->queued;
  w_->cv.notify_all();
  w_->cv.wait(lk, [&] { return w_->attempted >= target || w_->stopped; });
}

// The worker sees `stopping`, makes one last attempt with what is queued and leaves; a second call
// finds the thread no longer joinable.
void AlarmJournal::stop() {
  {
    std::lock_guard lk(w_->mu);
    w_->stopping = true;
  }
  w_->cv.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::size_t AlarmJournal::pending() const {
  std::lock_guard lk(w_->mu);
  return w_->queue.size();
}

void AlarmJournal::run() {
  Worker& w = *w_;
  // Wall time runs retention and the prune schedule; the retry wait uses steady_clock, so a clock
  // change does not stretch it.
  auto now = [&] { return options_.clock ? options_.clock() : Clock::now(); };
  auto log = [&](const std::string& line) {
    if (options_.log) options_.log(line);
  };
  auto steady_retry = std::chrono::steady_clock::time_point{};

  // The file the connection has open is the file at the path: the history
  // store moves a damaged file aside and starts a new one there.
  auto same_file = [&] {
    struct stat st {};
    return ::stat(path_.c_str(), &st) == 0 && st.st_dev == w.dev && st.st_ino == w.ino;
  };
  // Opens the file when it is not open or not the file at the path any more;
  // rows of another file are forgotten (their numbers mean nothing in this one).
  auto open = [&](std::map<std::uint64_t, Written>& known) {
    if (w.db && same_file()) return;
    w.db.reset();
    std::error_code ec;
    std::filesystem::create_directories(options_.folder, ec);
    // SQLite would make the file 0644; the readings and alarms are the plant's business.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    if (fd >= 0) ::close(fd);
    w.db = open_db(path_, true);
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) throw JournalError("文件不见了");
    // Skipped on the first open (ino still 0); after a replacement, the remembered rows belong to
    // the old file.
    if (w.ino != 0 && (st.st_dev != w.dev || st.st_ino != w.ino)) known.clear();
    w.dev = st.st_dev;
    w.ino = st.st_ino;
  };

  // Writes the events in one transaction; returns the rows the raises made.
  auto write = [&](const std::vector<AlarmEvent>& events, std::map<std::uint64_t, Written>& known) {
    open(known);
    sqlite3* db = w.db->db;
    // IMMEDIATE takes the write lock at the start, so the busy timeout waits there; the whole
    // batch commits or none of it.
    exec(db, "BEGIN IMMEDIATE");
    try {
      Stmt ins(db,
               "INSERT INTO alarms(port, name, kind, raised, value, limit_value, chatter, shelved_at, shelved_by, "
               "shelved_until, shelve_reason) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
      Stmt clr(db, "UPDATE alarms SET cleared = ?2 WHERE id = ?1");
      Stmt ack(db, "UPDATE alarms SET acked = ?2, acked_by = ?3 WHERE id = ?1");
      Stmt rep(db, "UPDATE alarms SET chatter = ?2 WHERE id = ?1");
      Stmt shelve(db,
                  "UPDATE alarms SET shelved_at = ?2, shelved_by = ?3, shelved_until = ?4, shelve_reason = ?5, "
                  "unshelved = NULL WHERE id = ?1");
      Stmt unshelve(db, "UPDATE alarms SET unshelved = ?2 WHERE id = ?1");
      Stmt keep_shelf(db,
                      "INSERT OR REPLACE INTO alarm_shelves(port, kind, since, until, reason, by) "
                      "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
      Stmt drop_shelf(db, "DELETE FROM alarm_shelves WHERE port = ?1 AND kind = ?2");
      for (const AlarmEvent& e : events) {
        if (e.type == AlarmEvent::Type::raise) {
          const JournalRow r = row_of_event(e);
          ins.i64(1, e.port).text(2, e.name).text(3, kind_code(e.kind)).i64(4, epoch_s(e.raised));
          ins.real(5, e.value).real(6, e.limit);
          // A non-chattering raise stores NULL.
          if (r.chatter) ins.i64(7, r.chatter); else ins.null(7);
          if (e.shelf.on)
            ins.i64(8, r.shelved_at).text(9, r.shelved_by).i64(10, r.shelved_until).text(11, r.shelve_reason);
          else
            ins.null(8).null(9).null(10).null(11);
          ins.done();
          // Remembers the new row so later events of this alarm update it.
          known[e.id].row_id = sqlite3_last_insert_rowid(db);
          continue;
        }
        // The shelf itself, whether or not an alarm of the kind is listed.
        if (e.type == AlarmEvent::Type::shelve)
          keep_shelf.i64(1, e.port).text(2, kind_code(e.kind)).i64(3, epoch_s(e.shelf.since))
              .i64(4, epoch_s(e.shelf.until)).text(5, e.shelf.reason).text(6, e.shelf.by).done();
        if (e.type == AlarmEvent::Type::unshelve) drop_shelf.i64(1, e.port).text(2, kind_code(e.kind)).done();
        auto it = e.id ? known.find(e.id) : known.end();
        // Also skips events of an alarm whose row was forgotten after a file replacement, or
        // dropped after being cleared and acknowledged.
        if (it == known.end()) continue;  // raised before this journal started: no row of ours
        const std::int64_t row = it->second.row_id;
        switch (e.type) {
          case AlarmEvent::Type::raise: break;
          case AlarmEvent::Type::clear:
            clr.i64(1, row).i64(2, epoch_s(e.time)).done();
            it->second.cleared = true;
            break;
          case AlarmEvent::Type::ack:
            ack.i64(1, row).i64(2, epoch_s(e.time)).text(3, e.operator_name).done();
            it->second.acked = true;
            break;
          case AlarmEvent::Type::repeat: rep.i64(1, row).i64(2, e.count).done(); break;
          case AlarmEvent::Type::shelve:
            shelve.i64(1, row).i64(2, epoch_s(e.shelf.since)).text(3, e.shelf.by).i64(4, epoch_s(e.shelf.until))
                .text(5, e.shelf.reason).done();
            break;
          case AlarmEvent::Type::unshelve: unshelve.i64(1, row).i64(2, epoch_s(e.time)).done(); break;
        }
      }
      exec(db, "COMMIT");
    } catch (...) {
      // The rollback's own error is ignored; rethrowing keeps the batch queued for the retry.
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  };

  // Deletes rows raised before the retention cutoff, except rows still tracked in `known`, so
  // their later updates still find them. With history_days 90 the cutoff is now minus 7,776,000 s.
  auto prune = [&](std::map<std::uint64_t, Written>& known) {
    open(known);
    std::string keep;
    for (const auto& [id, row] : known) keep += (keep.empty() ? "" : ",") + std::to_string(row.row_id);
    const std::int64_t cutoff = epoch_s(now()) - std::int64_t{options_.history_days} * 86400;
    const std::string sql = "DELETE FROM alarms WHERE raised < " + std::to_string(cutoff) +
                            (keep.empty() ? std::string() : " AND id NOT IN (" + keep + ")");
    exec(w.db->db, sql.c_str());
  };

  // `mu` is held except while writing or logging.
  std::unique_lock lk(w.mu);
  for (;;) {
    const auto steady_now = std::chrono::steady_clock::now();
    const bool retry_wait = w.failing && steady_now < steady_retry;
    const bool work = !w.queue.empty() || now() >= w.next_prune;
    // While stopping, it goes on even during a retry wait, for one last attempt.
    if (!w.stopping && (retry_wait || !work)) {
      // A flush while a failed write waits for its retry returns at once:
      // the disk is not hammered for it.
      if (retry_wait) {
        // Lets flush return during the retry wait instead of waiting for it.
        w.attempted = w.queued;
        w.cv.notify_all();
      }
      // Wakes at the retry time, or within a second to notice a due prune; on_alarm and flush wake
      // it sooner.
      w.cv.wait_until(lk, retry_wait ? steady_retry : steady_now + std::chrono::seconds(1));
      continue;
    }
    const bool stopping = w.stopping;
    // The events stay queued during the write, so query still sees them and a failure keeps them.
    std::vector<AlarmEvent> batch(w.queue.begin(), w.queue.end());
    const std::uint64_t tried = w.queued;
    // A copy, committed to `written` only on success, so a rolled-back batch leaves no row numbers
    // behind.
    auto known = w.written;
    const bool prune_due = now() >= w.next_prune;
    lk.unlock();

    bool ok = true;
    std::string why;
    // Taken after `mu` is released and held until the batch leaves the queue; query also takes
    // `write_mu` before `mu`, so the two never wait on each other in opposite order.
    std::unique_lock wl(w.write_mu);
    try {
      if (!batch.empty()) write(batch, known);
      if (prune_due) prune(known);
    } catch (const std::exception& e) {
      ok = false;
      why = e.what();
      // A fresh connection next time.
      w.db.reset();  // a fresh connection next time: the file may have been replaced
    }
    lk.lock();
    if (ok) {
      // Only the batch's count leaves the front; events queued during the write stay behind it.
      w.queue.erase(w.queue.begin(), w.queue.begin() + static_cast<long>(batch.size()));
      for (auto it = known.begin(); it != known.end();)
        it = it->second.cleared && it->second.acked ? known.erase(it) : std::next(it);
      w.written = std::move(known);
      // Advanced only on success, so a failed prune is tried again.
      if (prune_due) w.next_prune = now() + options_.prune_every;
      if (w.failing) {
        w.failing = false;
        // Logged without `mu`, so a slow log does not hold up on_alarm.
        lk.unlock();
        log("报警记录恢复写入 " + path_ + "（补写 " + std::to_string(batch.size()) + " 条事件）");
        lk.lock();
      }
    } else if (!w.failing) {
      w.failing = true;
      lk.unlock();
      // Example: a retry_after of 30000 ms prints 30.
      log("报警记录写入 " + path_ + " 失败：" + why + "。报警仍在内存中，" +
          std::to_string(options_.retry_after.count() / 1000) + " 秒后重试；请检查磁盘空间和文件权限");
      lk.lock();
    }
    wl.unlock();
    if (!ok) steady_retry = std::chrono::steady_clock::now() + options_.retry_after;
    // `max` keeps the count from moving back after an earlier retry-wait pass raised it.
    w.attempted = std::max(w.attempted, tried);
    w.cv.notify_all();
    // `stopping` was read before the write, so that write was the last one.
    if (stopping) break;
  }
  // Releases any flush still waiting.
  w.stopped = true;
  w.cv.notify_all();
  lk.unlock();
  w.db.reset();
}

// Uses its own connection under `write_mu`, creating the file as the worker does; the close of
// open rows, the removal of expired shelves and the read of the rest share one transaction.
std::vector<ShelvedKind> AlarmJournal::settle_at_start(Clock::time_point start) {
  std::vector<ShelvedKind> shelves;
  std::lock_guard wl(w_->write_mu);
  try {
    std::error_code ec;
    std::filesystem::create_directories(options_.folder, ec);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    if (fd >= 0) ::close(fd);
    auto d = open_db(path_, true);
    const std::int64_t t = epoch_s(start);
    exec(d->db, "BEGIN IMMEDIATE");
    try {
      Stmt settle(d->db, "UPDATE alarms SET cleared = ?1, note = ?2 WHERE cleared IS NULL");
      settle.i64(1, t).text(2, kRestartNote).done();
      // A shelf ending at or before the start goes: until 1000 with start 1000 is deleted.
      Stmt gone(d->db, "DELETE FROM alarm_shelves WHERE until <= ?1");
      gone.i64(1, t).done();
      Stmt q(d->db, "SELECT port, kind, since, until, reason, by FROM alarm_shelves ORDER BY port, kind");
      while (q.row()) {
        ShelvedKind s;
        s.port = static_cast<int>(q.col_i64(0));
        // Rows with a port outside 0..255 or an unknown kind code are skipped but stay in the
        // table.
        if (s.port < 0 || s.port > 255 || !kind_from_code(q.col_text(1), s.kind)) continue;
        s.shelf.on = true;
        // Back from seconds, so any fraction of a second in the shelf's times is gone.
        s.shelf.since = Clock::time_point(std::chrono::seconds(q.col_i64(2)));
        s.shelf.until = Clock::time_point(std::chrono::seconds(q.col_i64(3)));
        s.shelf.reason = q.col_text(4);
        s.shelf.by = q.col_text(5);
        shelves.push_back(std::move(s));
      }
      exec(d->db, "COMMIT");
    } catch (...) {
      sqlite3_exec(d->db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  } catch (const std::exception& e) {
    if (options_.log)
      options_.log("报警记录 " + path_ + " 启动时未能关闭上次运行遗留的报警：" + std::string(e.what()) +
                   "；请检查磁盘空间和文件权限");
    // A failure returns no shelves, not a partial list.
    shelves.clear();
  }
  return shelves;
}

std::vector<JournalRow> AlarmJournal::query(std::int64_t from_s, std::int64_t to_s, std::optional<int> port,
                                            std::string* error) const {
  std::vector<JournalRow> rows;
  // Held while reading the file and the queue, so a batch is counted once.
  std::lock_guard wl(w_->write_mu);
  struct stat st {};
  // Without the file, only rows still in memory are returned.
  if (::stat(path_.c_str(), &st) == 0) {
    try {
      auto d = open_db(path_, false);
      Stmt has(d->db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'alarms'");
      // The file may exist without `alarms` when the history store made it.
      if (has.row() && has.col_i64(0) > 0) {
        Stmt q(d->db,
               "SELECT id, port, name, kind, raised, cleared, acked, acked_by, value, limit_value, note, chatter, "
               "shelved_at, shelved_by, shelved_until, shelve_reason, unshelved FROM alarms "
               "WHERE raised >= ?1 AND raised < ?2 AND (?3 < 0 OR port = ?3) ORDER BY raised, id");
        // A port of -1 makes `?3 < 0` true and selects every port.
        q.i64(1, from_s).i64(2, to_s).i64(3, port ? *port : -1);
        while (q.row()) {
          JournalRow r;
          r.row_id = q.col_i64(0);
          r.port = static_cast<int>(q.col_i64(1));
          r.name = q.col_text(2);
          if (!kind_from_code(q.col_text(3), r.kind)) continue;  // a kind a later version added
          r.raised = q.col_i64(4);
          // NULL integer columns read as 0, the row's "not set".
          r.cleared = q.col_i64(5);
          r.acked = q.col_i64(6);
          r.acked_by = q.col_text(7);
          r.value = q.col_real(8);
          r.limit = q.col_real(9);
          r.note = q.col_text(10);
          r.chatter = static_cast<int>(q.col_i64(11));
          r.shelved_at = q.col_i64(12);
          r.shelved_by = q.col_text(13);
          r.shelved_until = q.col_i64(14);
          r.shelve_reason = q.col_text(15);
          r.unshelved = q.col_i64(16);
          rows.push_back(std::move(r));
        }
      }
    } catch (const std::exception& e) {
      // The rows read before the error are kept, and the rows in memory are still added.
      if (error) *error = "读取报警记录 " + path_ + " 失败：" + e.what();
    }
  }
  // What still waits in memory, applied in order over the file's rows.
  std::lock_guard lk(w_->mu);
  std::map<std::uint64_t, size_t> fresh;  // alarm number -> index of a row not yet in the file
  for (const AlarmEvent& e : w_->queue) {
    if (e.type == AlarmEvent::Type::raise) {
      JournalRow r = row_of_event(e);
      // A raise outside the range or port is skipped, and so are its later events, because it
      // never enters `fresh`.
      if (r.raised < from_s || r.raised >= to_s || (port && r.port != *port)) continue;
      fresh[e.id] = rows.size();
      rows.push_back(std::move(r));
      continue;
    }
    if (auto f = fresh.find(e.id); f != fresh.end()) {
      apply(rows[f->second], e);
    } else if (auto k = w_->written.find(e.id); k != w_->written.end()) {
      for (JournalRow& r : rows)
        if (r.row_id == k->second.row_id) apply(r, e);
    }
  }
  // Stable, so file rows keep their (raised, id) order and rows from memory follow file rows of
  // the same second.
  std::stable_sort(rows.begin(), rows.end(), [](const JournalRow& a, const JournalRow& b) { return a.raised < b.raised; });
  return rows;
}

}  // namespace tgf::alarm
