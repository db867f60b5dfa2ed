// The traffic log on disk: every line the log view shows (requests, replies
// and events), UTF-8, one file per local day `tgfmon-YYYY-MM-DD.log` in a
// folder, kept `days` days. The acquisition hands lines over under a short
// lock; a thread of its own converts and writes them, so a slow or full disk
// never holds up polling. A write that fails gives one log line, keeps what
// waits (up to a cap, then the oldest go, counted) and is tried again.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "acquisition.h"

namespace tgf {

struct LogFileOptions {
  std::string folder;  // made when missing (0750)
  int days = 30;       // files older than this many days are removed; below 1: 30
  // One line (UTF-8) per trouble and recovery, called on the writer's thread.
  std::function<void(const std::string& utf8)> log;
  // A write of many lines at once; at 256 meters polled every 15 ms a tenth
  // of a second is some 3,000 lines, 120 kB.
  std::chrono::milliseconds flush_every{100};
  std::chrono::seconds retry_after{5};
  std::size_t max_waiting = 64u << 20;  // bytes kept while writes fail
};

class TrafficLogFiles : public LineSink {
 public:
  explicit TrafficLogFiles(LogFileOptions options);
  ~TrafficLogFiles() override;  // writes what waits, then ends the thread
  TrafficLogFiles(const TrafficLogFiles&) = delete;
  TrafficLogFiles& operator=(const TrafficLogFiles&) = delete;

  void add(const std::string& gbk) override;
  // Waits until every line added so far was written (or its write failed).
  void flush();

  // The file of a local date, e.g. tgfmon-2026-12-13.log.
  static std::string file_name(int year, int month, int day);

 private:
  void run();
  bool write_out(std::string& utf8);
  void remove_old(std::time_t now);

  LogFileOptions o_;
  std::mutex mu_;
  std::condition_variable wake_, done_;
  std::string waiting_;  // GBK lines, each ended by '\n'
  std::uint64_t added_ = 0, written_ = 0;
  std::uint64_t dropped_bytes_ = 0;
  bool stop_ = false;
  std::thread thread_;
  // Writer-only.
  int fd_ = -1;
  std::string open_name_;
  int cleaned_day_ = -1;
  bool failing_ = false;
};

// The folder for the log files: `override_dir` when not empty (--log-dir),
// else `[system] log_dir` of the settings file; relative to `settings_folder`.
// Empty: no files. `days` receives `[system] log_days` (default 30).
std::string log_folder(const std::string& ini_path, const std::string& settings_folder,
                       const std::string& override_dir, int* days);

// The folder --log-dir named, for whichever face starts (empty: the setting).
void set_log_dir_override(const std::string& dir);
const std::string& log_dir_override();

// The files for the settings file `ini_path`, or null when no folder is set.
std::unique_ptr<TrafficLogFiles> open_log_files(const std::string& ini_path,
                                                std::function<void(const std::string& utf8)> log);

}  // namespace tgf
