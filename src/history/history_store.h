// The readings history: listens to the acquisition, keeps the last hour of
// every meter in memory and one row per meter and minute in
// <folder>/tgfmon-history.db (SQLite, WAL).
//
// The listener calls only append to a queue under a short lock; a worker
// thread folds the queue into minute rows and, once a tick, writes in one
// transaction the minutes that closed and a snapshot of those still running
// (so that a crash or a power cut loses at most a tick or two); once a day it
// drops rows older than `history_days`. Snapshots a crashed run left are
// merged into the minutes when the next run opens the file.
// A write that fails (disk full, file gone, directory in its place) keeps the
// rows in memory, logs one line and is tried again later. Damage, found by
// the check when the store opens the file or by any read or write that meets
// it, moves the file aside (tgfmon-history.db.damaged-<time>); a new one is
// started with the rows that could still be read.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "history_rows.h"
#include "reading.h"

namespace tgf::history {

struct HistoryOptions {
  std::string folder;     // where tgfmon-history.db lives (created when missing)
  int history_days = 90;  // retention; below 1 means the default 90
  // One line (UTF-8, Chinese) per failure and per recovery. Called on the
  // store's worker thread, never on the listener's: hand it over to the GUI
  // thread yourself (a queued call).
  std::function<void(const std::string& utf8)> log;
  // The time minutes close and retention run by; system_clock when empty.
  std::function<Clock::time_point()> clock;
  std::int64_t max_db_bytes = 0;  // 0: no cap; a full cap behaves as a full disk
  std::chrono::milliseconds tick{1000};              // how often the worker wakes
  std::chrono::seconds retry_after{30};              // a failed write is tried again after this (clock time)
  // The last hour a point a second for the live chart (7 MB at 256 meters);
  // a service that draws no chart keeps none.
  bool live_hour = true;
};

class HistoryStore : public AcquisitionListener {
 public:
  static constexpr const char* kFileName = "tgfmon-history.db";
  // A minute is written this long after its end, for events still on their way.
  static constexpr std::int64_t kGraceMs = 2000;
  // Another station's minute waits longer: its clock may be behind this PC's,
  // and once written a minute with readings is final.
  static constexpr std::int64_t kRemoteGraceMs = 60000;

  explicit HistoryStore(HistoryOptions options);
  ~HistoryStore() override;  // stop()
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // AcquisitionListener: cheap, never touch the disk.
  void on_request(int port, Clock::time_point time) override;
  void on_reading(const Reading& reading) override;
  void on_reply_without_value(int port, Clock::time_point time) override;
  void on_port_state(const PortStateChange& change) override;

  // Another station's meter (station: its MQTT prefix, never empty): rows of
  // their own in the same file, keyed by station and port. They keep no live
  // hour in memory (a plant of thousands of meters would take hundreds of
  // MB): their last hour is drawn from minutes.
  void on_remote_reading(const std::string& station, const Reading& reading);
  // offline or gone counts offline time, as for this PC's ports.
  void on_remote_state(const std::string& station, const PortStateChange& change);
  // A station the plant view no longer keeps: its open minutes are written,
  // its meters count no more offline time and their slots serve new meters.
  void forget_remote(const std::string& station);

  // Waits until everything handed over so far is folded and the minutes that
  // closed by the clock's now are written (or their write failed).
  void flush();
  // Writes every open minute, including the current one, and ends the worker.
  // Events after stop() are ignored. Idempotent.
  void stop();

  // Queries, from any thread. `error` receives a reason when the file could
  // not be read (the rows in memory are still returned).
  std::vector<MeterInfo> meters(std::string* error = nullptr) const;
  // The port's minutes with from_s <= minute < to_s: the file's rows merged
  // with those still in memory.
  std::vector<MinuteRow> minutes(int port, std::int64_t from_s, std::int64_t to_s,
                                 std::string* error = nullptr) const;
  // The same for any meter; station empty: this PC's port.
  std::vector<MinuteRow> minutes(const std::string& station, int port, std::int64_t from_s, std::int64_t to_s,
                                 std::string* error = nullptr) const;
  std::vector<LivePoint> live(int port, std::int64_t from_ms) const;
  std::vector<OfflineSpan> offline_spans(int port, std::int64_t from_ms) const;
  // Another station's meter has none (see on_remote_reading).
  std::vector<LivePoint> live(const std::string& station, int port, std::int64_t from_ms) const;
  std::vector<OfflineSpan> offline_spans(const std::string& station, int port, std::int64_t from_ms) const;
  std::size_t live_point_count() const;

  Clock::time_point now() const;
  const std::string& path() const { return path_; }

 private:
  struct Event;
  struct Worker;

  void post(Event&& e);
  void post_reading(const Reading& r, std::int64_t ms, int slot);
  void post_state(const PortStateChange& c, int slot);
  // The accumulator's slot of another station's meter (256 and up), made on
  // first use when `make`; -1 when unknown or when there is no room.
  int remote_slot(const std::string& station, int port, bool make);
  void run();
  // A reader met a damaged page: the worker checks (and replaces) the file.
  void met_damage() const;

  HistoryOptions options_;
  std::string path_;
  std::unique_ptr<Worker> w_;
  std::thread thread_;
  std::atomic<bool> stopped_{false};
};

}  // namespace tgf::history
