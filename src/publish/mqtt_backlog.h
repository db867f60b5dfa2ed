// Readings that wait for the broker, on disk: a SQLite file of its own beside
// the history (WAL, its own connection), so that an outage of days and a
// restart of the program lose nothing. Each reading keeps the sequence number
// it got on arrival; the backlog hands them out in that order, which is the
// order of their times per port.
//
// Bounded by age and size, the size being what the file and its WAL take on
// disk: beyond either, the oldest go, and are counted in the file itself, so
// that a run after a crash can still say how many its predecessor dropped.
// Used by one thread at a time. Failures never throw: they make the call
// return false and leave SQLite's words in error().
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct sqlite3;

namespace tgf {

struct BacklogEntry {
  uint64_t seq = 0;
  int port = 0;
  int64_t time_ms = 0;  // the reading's own time, ms since the epoch
  std::string payload;  // the JSON sent as is
};

class MqttBacklog {
 public:
  struct Limits {
    int days = 7;
    uint64_t bytes = 512ull << 20;
  };

  explicit MqttBacklog(std::string path, Limits limits);
  ~MqttBacklog();
  MqttBacklog(const MqttBacklog&) = delete;
  MqttBacklog& operator=(const MqttBacklog&) = delete;

  // Opens or creates the file. A file that is not a database or is damaged is
  // renamed aside (<path>.damaged-<time>) and a new one begun; `notes` gets a
  // line for that. False when no usable file could be had (error()).
  bool open(std::vector<std::string>& notes);
  bool is_open() const { return db_ != nullptr; }

  // Adds the entries in one transaction, then applies the limits.
  bool append(const std::vector<BacklogEntry>& entries, int64_t now_ms);
  // Up to `n` entries with seq > after, oldest first, skipping those in `skip`.
  bool next(uint64_t after, std::size_t n, const std::set<uint64_t>& skip, std::vector<BacklogEntry>& out);
  // Removes the entries (acknowledged by the broker), one transaction.
  bool remove(const std::vector<uint64_t>& seqs);

  uint64_t count() const { return count_; }
  uint64_t max_seq() const { return max_seq_; }
  // Entries the limits removed since the last call.
  uint64_t take_dropped();
  // Entries the limits removed and nobody reported yet, as the file held
  // them when opened (a run that crashed, or stopped before its backlog was
  // sent). clear_dropped() is called once they are reported.
  uint64_t earlier_dropped() const { return earlier_dropped_; }
  bool clear_dropped();
  // Bytes the file's live pages take (free pages not counted).
  uint64_t used_bytes();
  // Bytes the file and its WAL take on disk.
  uint64_t disk_bytes() const;

  // The ports whose Home Assistant configs were announced, to be cleared when
  // they are no longer polled.
  bool announced(std::set<int>& ports);
  bool set_announced(int port, bool announced);

  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }

 private:
  bool exec(const char* sql);
  bool fail(const char* doing);
  void name_trouble(int rc);
  void rollback();
  bool read_earlier_dropped();
  bool shrink();
  bool count_dropping();
  bool create();
  bool enforce_limits(int64_t now_ms);
  bool drop_oldest(uint64_t n, int64_t before_ms);
  bool refresh_count();
  void close();

  std::string path_;
  Limits limits_;
  sqlite3* db_ = nullptr;
  uint64_t count_ = 0;
  uint64_t max_seq_ = 0;
  uint64_t dropped_ = 0;          // committed, not yet taken
  uint64_t dropping_ = 0;         // in the transaction under way
  uint64_t earlier_dropped_ = 0;
  uint64_t wal_bytes_ = 0;        // the WAL's share of limits_.bytes
  std::string error_;
};

}  // namespace tgf
