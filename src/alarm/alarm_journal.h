// The alarm journal: every raise, clear and acknowledgement in the table
// `alarms` of tgfmon-history.db, one row per alarm:
//
//   alarms(id, port, name, kind, raised, cleared, acked, acked_by, value, limit_value,
//          note, chatter, shelved_at, shelved_by, shelved_until, shelve_reason, unshelved)
//   alarm_shelves(port, kind, since, until, reason, by)   the shelves now in force
//
// times in UTC epoch seconds as the history keeps its minutes, NULL while
// not yet cleared or acknowledged. At start, every row an earlier run left
// open is closed with the start time and the note 程序重启 (settle_at_start). The history store writes the same file
// through its own connection; both use WAL and wait for each other's
// transactions (busy timeout), so neither's write fails for the other.
//
// on_alarm only queues: a thread of the journal's own writes. A write that
// fails (disk full, file or folder unwritable) logs one line, keeps the
// events in memory and is tried again after `retry_after`; the recovery is
// logged too. Rows raised before the history's days are dropped once a day.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "alarm_types.h"

namespace tgf::alarm {

struct JournalOptions {
  std::string folder;     // where tgfmon-history.db lives (created when missing)
  int history_days = 90;  // the history's retention; below 1: 90
  // One line (UTF-8, Chinese) per failure and per recovery, on the journal's thread.
  std::function<void(const std::string& utf8)> log;
  // The time retention runs by; system_clock when empty.
  std::function<Clock::time_point()> clock;
  std::chrono::milliseconds retry_after{30000};
  std::chrono::milliseconds prune_every{std::chrono::hours(24)};
};

// A row of the journal. Times: UTC epoch seconds; 0 when not (yet) set.
struct JournalRow {
  std::int64_t row_id = 0;  // 0 for a row still waiting in memory
  int port = 0;
  std::string name;
  Kind kind = Kind::high;
  std::int64_t raised = 0;
  std::int64_t cleared = 0;
  std::int64_t acked = 0;
  std::string acked_by;
  double value = kNoValue;
  double limit = kNoValue;
  std::string note;  // 程序重启 when a restart closed it
  int chatter = 0;   // a chattering row: how often its condition came; 0 otherwise
  std::int64_t shelved_at = 0, shelved_until = 0, unshelved = 0;
  std::string shelved_by, shelve_reason;
};

// The note of a row closed by a restart.
inline constexpr const char* kRestartNote = "程序重启";


class AlarmJournal : public AlarmSink {
 public:
  explicit AlarmJournal(JournalOptions options);
  ~AlarmJournal() override;  // stop()
  AlarmJournal(const AlarmJournal&) = delete;
  AlarmJournal& operator=(const AlarmJournal&) = delete;

  // Before the first event: closes the rows an earlier run left open (at
  // `start`, note 程序重启) and returns the shelves still in force then. On the
  // caller's thread; a failure logs a line and settles nothing.
  std::vector<ShelvedKind> settle_at_start(Clock::time_point start);

  // Queues the event; never touches the disk.
  void on_alarm(const AlarmEvent& event) override;
  // Waits until every event queued so far is written or its write has failed.
  void flush();
  // Writes what it can and ends the thread. Idempotent; later events are dropped.
  void stop();
  // Events waiting in memory (a failing disk keeps them).
  std::size_t pending() const;

  // Rows raised in [from_s, to_s), of one port or all, oldest first: the
  // file's rows with what still waits in memory applied. `error` receives
  // the reason when the file could not be read. From any thread.
  std::vector<JournalRow> query(std::int64_t from_s, std::int64_t to_s, std::optional<int> port = std::nullopt,
                                std::string* error = nullptr) const;

  const std::string& path() const { return path_; }

 private:
  struct Worker;
  void run();

  JournalOptions options_;
  std::string path_;
  std::unique_ptr<Worker> w_;
  std::thread thread_;
};

}  // namespace tgf::alarm
