// The history file: one SQLite table of minute rows, keyed by port and minute.
// A connection belongs to one thread at a time. Failures throw DbError with
// SQLite's own words and the file's path, so that a log line says what to do.
#pragma once

#include <cstdint>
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

class HistoryDb {
 public:
  enum class Mode { write, read };
  // Opens (and for `write` creates) the file; `max_bytes` > 0 caps its size.
  HistoryDb(const std::string& path, Mode mode, std::int64_t max_bytes = 0);
  ~HistoryDb();
  HistoryDb(const HistoryDb&) = delete;
  HistoryDb& operator=(const HistoryDb&) = delete;

  // Adds the rows in one transaction. A row whose minute is already stored is
  // merged into it (a minute written in parts: shutdown and restart).
  void write(const std::vector<MinuteRow>& rows);
  // Drops the rows of minutes before `minute`; returns how many went.
  std::int64_t drop_before(std::int64_t minute);
  // The port's rows with from <= minute < to, oldest first.
  std::vector<MinuteRow> minutes(int port, std::int64_t from, std::int64_t to);
  // Every port with rows, with the name and unit of its newest row.
  std::vector<MeterInfo> meters();
  // "ok" or what SQLite found wrong.
  std::string quick_check();

 private:
  void exec(const char* sql);
  [[noreturn]] void fail(int code, const char* doing);

  sqlite3* db_ = nullptr;
  std::string path_;
};

}  // namespace tgf::history
