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
  std::snprintf(buf, sizeof buf, "tgfmon-%04d-%02d-%02d.log", year, month, day);
  return buf;
}

TrafficLogFiles::TrafficLogFiles(LogFileOptions options) : o_(std::move(options)) {
  if (o_.days < 1) o_.days = 30;
  if (o_.folder.empty()) o_.folder = ".";
  waiting_.reserve(1 << 16);
  thread_ = std::thread([this] { run(); });
}

TrafficLogFiles::~TrafficLogFiles() {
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

void TrafficLogFiles::remove_old(std::time_t now) {
  // A file is old when its date is before today less `days`.
  const std::tm limit = local(now - static_cast<std::time_t>(o_.days) * 86400);
  const std::string oldest = file_name(limit.tm_year + 1900, limit.tm_mon + 1, limit.tm_mday);
  DIR* d = ::opendir(o_.folder.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    // Only our own names: tgfmon-YYYY-MM-DD.log sorts by date.
    if (name.size() != oldest.size() || name.rfind("tgfmon-", 0) != 0 || !name.ends_with(".log")) continue;
    if (name < oldest) ::unlink((o_.folder + "/" + name).c_str());
  }
  ::closedir(d);
}

bool TrafficLogFiles::write_out(std::string& utf8) {
  const std::time_t now = std::time(nullptr);
  const std::tm tm = local(now);
  const std::string name = file_name(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  if (tm.tm_yday != cleaned_day_) {
    remove_old(now);
    cleaned_day_ = tm.tm_yday;
  }
  auto fail = [&](const std::string& doing) {
    const int err = errno;
    if (!failing_ && o_.log)
      o_.log("通信日志：" + doing + " " + o_.folder + "/" + name + " 失败：" + std::strerror(err) + "。采集照常进行，" +
             std::to_string(o_.retry_after.count()) + " 秒后重试；请检查磁盘空间与该文件夹的权限。");
    failing_ = true;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return false;
  };
  if (fd_ < 0 || name != open_name_) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::mkdir(o_.folder.c_str(), 0750);
    fd_ = ::open((o_.folder + "/" + name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (fd_ < 0) return fail("打开");
    open_name_ = name;
  }
  size_t done = 0;
  while (done < utf8.size()) {
    const ssize_t n = ::write(fd_, utf8.data() + done, utf8.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      utf8.erase(0, done);  // what went out stays out; the rest waits
      return fail("写入");
    }
    done += static_cast<size_t>(n);
  }
  utf8.clear();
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
    if (dropped > logged_drops && o_.log) {
      o_.log("通信日志：写入失败期间积压过多，已丢弃 " + std::to_string(dropped - logged_drops) + " 字节的日志。");
      logged_drops = dropped;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!utf8.empty() && (now >= retry_at || stopping)) {
      if (!write_out(utf8)) retry_at = now + o_.retry_after;
      // What cannot be written stays, within the cap.
      if (utf8.size() > o_.max_waiting) utf8.erase(0, utf8.size() - o_.max_waiting);
    }
    {
      std::lock_guard lk(mu_);
      written_ = taken;
    }
    done_.notify_all();
    if (stopping) break;
  }
}

std::string log_folder(const std::string& ini_path, const std::string& settings_folder,
                       const std::string& override_dir, int* days) {
  const ProfileFile ini(ini_path);
  if (days) {
    *days = ini.read_int(keys::section, "log_days", 30);
    if (*days < 1) *days = 30;
  }
  std::string dir = override_dir.empty() ? gbk_to_utf8(ini.read_string(keys::section, "log_dir", "")) : override_dir;
  if (dir.empty()) return {};
  if (dir[0] != '/') dir = settings_folder + "/" + dir;
  return dir;
}

namespace {
std::string g_override;
}  // namespace

void set_log_dir_override(const std::string& dir) { g_override = dir; }
const std::string& log_dir_override() { return g_override; }

std::unique_ptr<TrafficLogFiles> open_log_files(const std::string& ini_path,
                                                std::function<void(const std::string& utf8)> log) {
  const size_t slash = ini_path.rfind('/');
  const std::string settings_folder = slash == std::string::npos ? "." : ini_path.substr(0, slash);
  LogFileOptions o;
  o.folder = log_folder(ini_path, settings_folder, g_override, &o.days);
  if (o.folder.empty()) return nullptr;
  o.log = std::move(log);
  return std::make_unique<TrafficLogFiles>(std::move(o));
}

}  // namespace tgf
