// The history file: one SQLite table of closed minute rows keyed by port and
// minute, and one of snapshots of the minutes still running, keyed also by
// the writer that keeps them (so that a reader counts each part once).
// A connection belongs to one thread at a time. Failures throw DbError with
// SQLite's own words and the file's path, so that a log line says what to do.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "history_rows.h"

struct sqlite3;

namespace tgf::history {

class DbError : public std::runtime_error {
 public:
  DbError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }  // SQLite's primary result code
  // The file is not a database or its pages are damaged: retrying cannot help.
  bool damaged() const;

 private:
  int code_;
};

// A meter in the file: this PC's port (station empty) or another station's.
struct MeterKey {
  std::string station;
  int port = 0;
  auto operator<=>(const MeterKey&) const = default;
};

class HistoryDb {
 public:
  enum class Mode { write, read };
  // Owner read-write, group read: the mode a new file is created with.
  static constexpr unsigned kFileMode = 0640;
  // Opens (and for `write` creates, kFileMode) the file; `max_bytes` > 0 caps its size.
  HistoryDb(const std::string& path, Mode mode, std::int64_t max_bytes = 0);
  ~HistoryDb();
  HistoryDb(const HistoryDb&) = delete;
  HistoryDb& operator=(const HistoryDb&) = delete;

  // Adds the rows in one transaction. A row whose minute is already stored is
  // merged into it (a minute written in parts: shutdown and restart).
  void write(const std::vector<MinuteRow>& rows);
  // One transaction: `closed` merged into the minutes as write() does, and
  // `writer`'s snapshots replaced by `open` (its running minutes).
  void commit(const std::vector<MinuteRow>& closed, const std::vector<MinuteRow>& open, std::int64_t writer);
  // One transaction: with `others_too`, other writers' snapshots (left by a
  // process that ended without closing its minutes) are merged into the
  // minutes and dropped; `writer`'s own snapshots are dropped. Returns how
  // many were merged.
  std::int64_t adopt_snapshots(std::int64_t writer, bool others_too);
  // Drops the rows of minutes before `minute`; returns how many went.
  std::int64_t drop_before(std::int64_t minute);
  // The meter's closed rows with from <= minute < to, oldest first (without
  // a station: this PC's port).
  std::vector<MinuteRow> minutes(const std::string& station, int port, std::int64_t from, std::int64_t to);
  std::vector<MinuteRow> minutes(int port, std::int64_t from, std::int64_t to);
  // The meter's snapshots in the range of writers other than `except_writer`.
  std::vector<MinuteRow> open_parts(const std::string& station, int port, std::int64_t from, std::int64_t to,
                                    std::int64_t except_writer);
  std::vector<MinuteRow> open_parts(int port, std::int64_t from, std::int64_t to, std::int64_t except_writer);
  // The closed rows with those snapshots merged in: what a reader that has
  // no running minutes of its own sees (except_writer 0: every writer's).
  std::vector<MinuteRow> minutes_with_open(const std::string& station, int port, std::int64_t from, std::int64_t to,
                                           std::int64_t except_writer = 0);
  std::vector<MinuteRow> minutes_with_open(int port, std::int64_t from, std::int64_t to,
                                           std::int64_t except_writer = 0);
  // Every meter with rows in `table` ("minutes" or "open_minutes"), in key order.
  std::vector<MeterKey> keys(const char* table);
  // Appends this PC's port's closed rows from `from` on (at most `limit` steps) to
  // `out`; false when a damaged page stopped the walk, with the rows before
  // it kept. Never throws: it is for rescuing a damaged file.
  bool scan(int port, std::int64_t from, std::vector<MinuteRow>& out, std::size_t limit = SIZE_MAX);
  // Every meter with rows, with the name and unit of its newest row (closed,
  // or a snapshot of a writer other than `except_writer`).
  std::vector<MeterInfo> meters(std::int64_t except_writer = 0);
  // "ok" or what SQLite found wrong.
  std::string quick_check();

 private:
  void exec(const char* sql);
  void transaction(const std::function<void()>& body);
  void upsert_rows(const std::vector<MinuteRow>& rows);
  [[noreturn]] void fail(int code, const char* doing);
  bool has_table(const char* table);
  bool has_column(const char* table, const char* column);
  // A file of version 1 or 2 gets the station column, its rows kept.
  void upgrade();
  // The station column, or '' in a file opened to read before an upgrade.
  std::string station_column() const { return has_station_ ? "station" : "''"; }

  sqlite3* db_ = nullptr;
  std::string path_;
  bool has_open_ = false;  // a file of the first version has no snapshot table
  bool has_station_ = false;
};

}  // namespace tgf::history
