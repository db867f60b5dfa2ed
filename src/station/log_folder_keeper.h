// Keeps the traffic log folder within its bounds: past days' files gzip-
// compressed (tgfmon-YYYY-MM-DD.log.gz), files older than `days` removed, and
// the folder's bytes within `max_bytes` — the oldest whole files go first,
// the file being written is cut from its start only when it alone is too big.
// What went for the bound is counted in one log line a day.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>

#include "gzip_file.h"

namespace tgf {

// The file the writer has open, shared with the keeper: the writer holds `mu`
// while it opens and writes; the keeper takes it to look at `name` and to cut.
struct OpenLogFile {
  std::mutex mu;
  std::string name;  // e.g. tgfmon-2026-12-13.log; empty: none open
};

struct LogFolderLimits {
  std::string folder;
  int days = 30;
  std::uint64_t max_bytes = 2048ull << 20;
  int gzip_level = 1;
  WriteBytes gzip_write;  // null: ::write (tests put a full disk here)
  std::chrono::seconds compress_retry_after{600};
};

class LogFolderKeeper {
 public:
  LogFolderKeeper(LogFolderLimits limits, OpenLogFile& open, std::function<void(const std::string&)> log);

  // One round at local time `now`: compress, remove by age, then by size.
  // `cancel` set gives up a compression under way (the plain file stays).
  void pass(std::time_t now, const std::atomic<bool>& cancel);
  // The day's line about what went for the bound, if anything went and not yet said.
  void say_what_went();

  // The day of a name tgfmon-YYYY-MM-DD.log[.gz], as YYYYMMDD; 0: not ours.
  static int day_of(const std::string& name, bool* compressed = nullptr);

 private:
  void compress_past_days(int today, const std::atomic<bool>& cancel);
  void hold_to_bound(int today);
  bool cut_current_file(const std::string& name, std::uint64_t keep, std::uint64_t* cut);

  LogFolderLimits l_;
  OpenLogFile& open_;
  std::function<void(const std::string&)> log_;
  std::string path(const std::string& name) const { return l_.folder + "/" + name; }

  bool compress_failing_ = false;
  std::chrono::steady_clock::time_point compress_again_{};
  // What went for the bound on `gone_day_`.
  int gone_day_ = 0;
  std::uint64_t gone_files_ = 0, gone_bytes_ = 0, cut_bytes_ = 0, cuts_ = 0;
};

}  // namespace tgf
