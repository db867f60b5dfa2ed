/*
 * Lines given to add collect as GBK text under mu_; a writer thread takes them in rounds, converts
 * batches that are not plain ASCII to UTF-8 and appends them to the file named by the local date,
 * waiting retry_after after a failed write. A keeper thread runs LogFolderKeeper passes every
 * keep_every or when asked, and sees which file is open through open_, under its lock. flush and
 * tidy wait on counters the two threads advance. Destruction ends the keeper, then the writer,
 * whose last round writes what waits.
 */
#include "traffic_log_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "gbk.h"
#include "mqtt_settings.h"
#include "profile.h"
#include "settings_keys.h"

namespace tgf {

namespace {

// Most lines are ASCII (times, port names, hex): they need no conversion.
bool ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

std::tm local(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace

std::string TrafficLogFiles::file_name(int year, int month, int day) {
  char buf[32];
  // For example 2026, 3, 7 gives tgfmon-2026-03-07.log.
  std::snprintf(buf, sizeof buf, "tgfmon-%04d-%02d-%02d.log", year, month, day);
  return buf;
}

namespace {

// The same defaults as LogFileOptions: days below 1 become 30, an empty folder the current one,
// and a zero max_bytes 2048 MiB.
LogFileOptions checked(LogFileOptions o) {
  if (o.days < 1) o.days = 30;
  if (o.folder.empty()) o.folder = ".";
  if (o.max_bytes == 0) o.max_bytes = 2048ull << 20;
  return o;
}

LogFolderLimits limits_of(const LogFileOptions& o) {
  LogFolderLimits l;
  l.folder = o.folder;
  l.days = o.days;
  l.max_bytes = o.max_bytes;
  l.gzip_level = o.gzip_level;
  l.gzip_write = o.gzip_write;
  l.compress_retry_after = o.compress_retry_after;
  return l;
}

}  // namespace

// keeper_ is built from o_ and open_, both declared before it; the threads start only in the body,
// once every member exists.
TrafficLogFiles::TrafficLogFiles(LogFileOptions options)
    : o_(checked(std::move(options))), keeper_(limits_of(o_), open_, o_.log) {
  waiting_.reserve(1 << 16);
  thread_ = std::thread([this] { run(); });
  keep_thread_ = std::thread([this] { keep(); });
}

TrafficLogFiles::~TrafficLogFiles() {
  // A compression under way gives up: the plain file stays for the next run.
  stopping_ = true;
  {
    std::lock_guard lk(keep_mu_);
    keep_stop_ = true;
  }
  keep_wake_.notify_all();
  if (keep_thread_.joinable()) keep_thread_.join();
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

void TrafficLogFiles::add(const std::string& gbk) {
  std::lock_guard lk(mu_);
  // A line that would pass max_waiting is dropped whole and its bytes counted, yet still counted
  // in added_, so flush does not wait for it.
  if (waiting_.size() + gbk.size() + 1 > o_.max_waiting) {
    dropped_bytes_ += gbk.size() + 1;
    ++added_;
    return;
  }
  waiting_ += gbk;
  waiting_ += '\n';
  ++added_;
}

void TrafficLogFiles::flush() {
  std::unique_lock lk(mu_);
  const std::uint64_t want = added_;
  wake_.notify_all();
  done_.wait(lk, [&] { return written_ >= want || stop_; });
}

void TrafficLogFiles::tidy() {
  std::unique_lock lk(keep_mu_);
  // A round already running does not count: with keep_begun_ 4 and keep_ended_ 3, want is 5, so
  // tidy waits for the next full round.
  const std::uint64_t want = keep_begun_ + 1;
  keep_asked_ = true;
  keep_wake_.notify_all();
  keep_done_.wait(lk, [&] { return keep_ended_ >= want || keep_stop_; });
}

void TrafficLogFiles::ask_keeper() {
  {
    std::lock_guard lk(keep_mu_);
    keep_asked_ = true;
  }
  keep_wake_.notify_all();
}

void TrafficLogFiles::keep() {
  std::unique_lock lk(keep_mu_);
  // Set at start so the first wait returns at once.
  keep_asked_ = true;  // at start: what an earlier run left (past days, too much)
  for (;;) {
    // On a timeout the predicate is false, but the loop still runs a pass, so a pass comes every
    // keep_every even if nobody asks.
    keep_wake_.wait_for(lk, o_.keep_every, [&] { return keep_stop_ || keep_asked_; });
    if (keep_stop_) break;
    keep_asked_ = false;
    ++keep_begun_;
    // The lock is released during the pass so ask_keeper and tidy do not block on it.
    lk.unlock();
    keeper_.pass(now(), stopping_);
    lk.lock();
    keep_ended_ = keep_begun_;
    keep_done_.notify_all();
  }
  // keep_stop_ is set here, so waiters in tidy return once notified.
  lk.unlock();
  keeper_.say_what_went();
  keep_done_.notify_all();
}

bool TrafficLogFiles::write_out(std::string& utf8) {
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
  const std::tm tm = local(now());
  const std::string name = file_name(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  // The keeper cuts the open file only while it holds this lock.
  std::unique_lock open_lk(open_.mu);
  bool new_day = false;
  // errno is read first, before building the message can change it. Only the first failure of a
  // run is logged; clearing open_.name tells the keeper no file is open.
  auto fail = [&](const std::string& doing) {
    const int err = errno;
    if (!failing_ && o_.log)
      o_.log("通信日志：" + doing + " " + o_.folder + "/" + name + " 失败：" + std::strerror(err) + "。采集照常进行，" +
             std::to_string(o_.retry_after.count()) + " 秒后重试；请检查磁盘空间与该文件夹的权限。");
    failing_ = true;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    open_.name.clear();
    return false;
  };
  // The first open after start is not a new day, since fd_name_ is still empty; fd_name_ is not
  // cleared on failure, so reopening the same day's file is not one either.
  if (fd_ < 0 || name != fd_name_) {
    // A day that ended is the keeper's to compress once it is closed.
    new_day = !fd_name_.empty() && name != fd_name_;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    open_.name.clear();
    ::mkdir(o_.folder.c_str(), 0750);
    fd_ = ::open((o_.folder + "/" + name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    // Asked even when the open fails, since the past day's file is already closed.
    if (new_day) ask_keeper();
    if (fd_ < 0) return fail("打开");
    fd_name_ = name;
    open_.name = name;
  }
  size_t done = 0;
  while (done < utf8.size()) {
    const ssize_t n = ::write(fd_, utf8.data() + done, utf8.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Removing the part written keeps a retry from writing it twice.
      utf8.erase(0, done);  // what went out stays out; the rest waits
      return fail("写入");
    }
    done += static_cast<size_t>(n);
  }
  utf8.clear();
  // Released before the recovery line is logged, so the keeper is not held up by it.
  open_lk.unlock();
  if (failing_ && o_.log) o_.log("通信日志：已恢复写入 " + o_.folder + "/" + name + "。");
  failing_ = false;
  return true;
}

void TrafficLogFiles::run() {
  std::string batch, utf8;
  auto retry_at = std::chrono::steady_clock::time_point::min();
  std::uint64_t logged_drops = 0;
  for (;;) {
    std::uint64_t taken;
    bool stopping;
    std::uint64_t dropped;
    {
      std::unique_lock lk(mu_);
      // The first wait ends when lines arrive, on stop or after flush_every; the second always
      // waits flush_every unless stopped, so one round carries many lines.
      wake_.wait_for(lk, o_.flush_every, [&] { return stop_ || written_ < added_; });
      // Gather a little: a wake per line would cost more than the line.
      if (!stop_) wake_.wait_for(lk, o_.flush_every, [&] { return stop_; });
      batch.swap(waiting_);
      taken = added_;
      stopping = stop_;
      dropped = dropped_bytes_;
    }
    if (!batch.empty()) {
      if (!ascii(batch))
        utf8 += gbk_to_utf8_keeping_bytes(batch);
      else if (utf8.empty())
        utf8.swap(batch);  // the usual case: written as it came, no copy
      else
        utf8 += batch;
    }
    batch.clear();
    // dropped is a running total; only the bytes dropped since the last report are logged.
    if (dropped > logged_drops && o_.log) {
      o_.log("通信日志：写入失败期间积压过多，已丢弃 " + std::to_string(dropped - logged_drops) + " 字节的日志。");
      logged_drops = dropped;
    }
    const auto now = std::chrono::steady_clock::now();
    // retry_at starts at the minimum so the first write goes at once; the last round before
    // stopping writes whatever retry_at says.
    if (!utf8.empty() && (now >= retry_at || stopping)) {
      if (!write_out(utf8)) retry_at = now + o_.retry_after;
      // What cannot be written stays, within the cap.
      if (utf8.size() > o_.max_waiting) utf8.erase(0, utf8.size() - o_.max_waiting);
    }
    {
      std::lock_guard lk(mu_);
      // Set even after a failed write, so flush returns rather than waiting for a retry.
      written_ = taken;
    }
    done_.notify_all();
    if (stopping) break;
  }
}

LogFileSettings read_log_file_settings(const std::string& ini_path, const std::string& settings_folder,
                                       const std::string& override_dir) {
  const ProfileFile ini(ini_path);
  LogFileSettings s;
  // An empty value keeps the default silently; one read_setting_number rejects adds a sentence to
  // problems.
  auto number = [&](const char* key, int lo, int hi, int& out, const char* unit) {
    const std::string v = ini.read_string(keys::section, key, "");
    if (!v.empty() && !read_setting_number(v, lo, hi, out))
      s.problems.push_back("通信日志设置 [system] " + std::string(key) + " 的值“" + gbk_to_utf8(v) + "”无效（应为 " +
                           std::to_string(lo) + " 到 " + std::to_string(hi) + " 的整数（" + unit + "）），按 " +
                           std::to_string(out) + " 执行");
  };
  number("log_days", 1, 36500, s.days, "天");
  number("log_mb", 1, 16777216, s.mb, "MB");
  std::string dir = override_dir.empty() ? gbk_to_utf8(ini.read_string(keys::section, "log_dir", "")) : override_dir;
  if (dir.empty()) return s;
  // For example settings folder /etc/tgf and log_dir logs give /etc/tgf/logs.
  if (dir[0] != '/') dir = settings_folder + "/" + dir;
  s.folder = dir;
  return s;
}

namespace {
std::string g_override;
}  // namespace

void set_log_dir_override(const std::string& dir) { g_override = dir; }
const std::string& log_dir_override() { return g_override; }

std::unique_ptr<TrafficLogFiles> open_log_files(const std::string& ini_path,
                                                std::function<void(const std::string& utf8)> log) {
  const size_t slash = ini_path.rfind('/');
  // A settings path without a slash lies in the current folder.
  const std::string settings_folder = slash == std::string::npos ? "." : ini_path.substr(0, slash);
  const LogFileSettings s = read_log_file_settings(ini_path, settings_folder, g_override);
  if (log)
    for (const std::string& p : s.problems) log(p + "。");
  if (s.folder.empty()) return nullptr;
  LogFileOptions o;
  o.folder = s.folder;
  o.days = s.days;
  // Widened before the shift so 16777216 MB, the largest allowed, does not overflow an int; 2048
  // gives 2 GiB.
  o.max_bytes = static_cast<std::uint64_t>(s.mb) << 20;
  o.log = std::move(log);
  return std::make_unique<TrafficLogFiles>(std::move(o));
}

}  // namespace tgf
