// The traffic log on disk: every line the log view shows (requests, replies
// and events), UTF-8, one file per local day `tgfmon-YYYY-MM-DD.log` in a
// folder. The acquisition hands lines over under a short lock; a thread of its
// own converts and writes them, so a slow or full disk never holds up polling.
// A write that fails gives one log line, keeps what waits (up to a cap, then
// the oldest go, counted) and is tried again. A second thread keeps the folder
// in bounds: past days gzip-compressed, `days` days and `max_bytes` at most.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "acquisition.h"
#include "log_folder_keeper.h"

namespace tgf {

struct LogFileOptions {
  std::string folder;  // made when missing (0750)
  int days = 30;       // files older than this many days are removed; below 1: 30
  std::uint64_t max_bytes = 2048ull << 20;  // the folder's files, compressed or not, at most
  // One line (UTF-8) per trouble and recovery, called on the writer's thread.
  std::function<void(const std::string& utf8)> log;
  // A write of many lines at once; at 256 meters polled every 15 ms a tenth
  // of a second is some 3,000 lines, 120 kB.
  std::chrono::milliseconds flush_every{100};
  std::chrono::seconds retry_after{5};
  std::size_t max_waiting = 64u << 20;  // bytes kept while writes fail
  // The time that names the day's file (tests turn the day); null: the system's.
  std::function<std::time_t()> clock;
  // How often the folder is measured against max_bytes (and a new day looked for).
  std::chrono::milliseconds keep_every{10000};
  std::chrono::seconds compress_retry_after{600};
  int gzip_level = 1;
  WriteBytes gzip_write;  // null: ::write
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
  // Waits until a round of keeping the folder, begun after this call, ended.
  void tidy();

  // The file of a local date, e.g. tgfmon-2026-12-13.log.
  static std::string file_name(int year, int month, int day);

 private:
  void run();
  void keep();
  bool write_out(std::string& utf8);
  std::time_t now() const { return o_.clock ? o_.clock() : std::time(nullptr); }
  void ask_keeper();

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
  std::string fd_name_;
  bool failing_ = false;
  // Shared with the keeper, under its own lock.
  OpenLogFile open_;
  // The keeper's thread.
  LogFolderKeeper keeper_;
  std::mutex keep_mu_;
  std::condition_variable keep_wake_, keep_done_;
  bool keep_asked_ = false, keep_stop_ = false;
  std::uint64_t keep_begun_ = 0, keep_ended_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread keep_thread_;
};

struct LogFileSettings {
  // `override_dir` when not empty (--log-dir), else `[system] log_dir` of the
  // settings file; relative to the settings folder. Empty: no files.
  std::string folder;
  int days = 30;   // [system] log_days, 1..36500
  int mb = 2048;   // [system] log_mb, 1..16777216
  std::vector<std::string> problems;  // one sentence per unusable value (its default is used)
};
LogFileSettings read_log_file_settings(const std::string& ini_path, const std::string& settings_folder,
                                       const std::string& override_dir);

// The folder --log-dir named, for whichever face starts (empty: the setting).
void set_log_dir_override(const std::string& dir);
const std::string& log_dir_override();

// The files for the settings file `ini_path`, or null when no folder is set.
std::unique_ptr<TrafficLogFiles> open_log_files(const std::string& ini_path,
                                                std::function<void(const std::string& utf8)> log);

}  // namespace tgf
