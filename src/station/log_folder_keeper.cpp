#include "log_folder_keeper.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tgf {

namespace {

int local_day(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

std::string day_text(int day) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", day / 10000, day / 100 % 100, day % 100);
  return buf;
}

std::string mb_text(std::uint64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / (1 << 20));
  return buf;
}

struct Entry {
  std::string name;
  int day = 0;
  bool gz = false;
  std::uint64_t size = 0;
};

// Our own files in the folder, oldest day first; a day's .gz (its earlier
// lines) before its plain file. Stale .gz.part files of an interrupted
// compression are removed on the way.
std::vector<Entry> list_files(const std::string& folder, bool drop_parts) {
  std::vector<Entry> out;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (drop_parts && name.size() > 8 && name.ends_with(".gz.part") &&
        LogFolderKeeper::day_of(name.substr(0, name.size() - 5)) != 0) {
      ::unlink((folder + "/" + name).c_str());
      continue;
    }
    Entry en;
    en.day = LogFolderKeeper::day_of(name, &en.gz);
    if (en.day == 0) continue;
    struct stat st{};
    if (::stat((folder + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    en.name = name;
    en.size = static_cast<std::uint64_t>(st.st_size);
    out.push_back(std::move(en));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
    return a.day != b.day ? a.day < b.day : a.gz > b.gz;
  });
  return out;
}

void sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

LogFolderKeeper::LogFolderKeeper(LogFolderLimits limits, OpenLogFile& open,
                                 std::function<void(const std::string&)> log)
    : l_(std::move(limits)), open_(open), log_(std::move(log)) {}

int LogFolderKeeper::day_of(const std::string& name, bool* compressed) {
  // tgfmon-YYYY-MM-DD.log, or the same with .gz
  static constexpr std::string_view head = "tgfmon-";
  const bool gz = name.size() == 24 && name.ends_with(".log.gz");
  if (!(name.size() == 21 && name.ends_with(".log")) && !gz) return 0;
  if (!name.starts_with(head)) return 0;
  int v[3] = {0, 0, 0};
  const int width[3] = {4, 2, 2};
  std::size_t at = head.size();
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < width[i]; ++k, ++at) {
      const char c = name[at];
      if (c < '0' || c > '9') return 0;
      v[i] = v[i] * 10 + (c - '0');
    }
    if (name[at] != (i < 2 ? '-' : '.')) return 0;
    ++at;
  }
  if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31) return 0;
  if (compressed) *compressed = gz;
  return v[0] * 10000 + v[1] * 100 + v[2];
}

void LogFolderKeeper::pass(std::time_t now, const std::atomic<bool>& cancel) {
  const int today = local_day(now);
  if (gone_day_ != 0 && gone_day_ != today) say_what_went();

  // By age: a file whose date is before today less `days` goes.
  const int oldest_kept = local_day(now - static_cast<std::time_t>(l_.days) * 86400);
  std::string open_name;
  {
    std::lock_guard lk(open_.mu);
    open_name = open_.name;
  }
  for (const Entry& e : list_files(l_.folder, true))
    if (e.day < oldest_kept && e.name != open_name) ::unlink(path(e.name).c_str());

  compress_past_days(today, cancel);
  if (!cancel.load()) hold_to_bound(today);
}

void LogFolderKeeper::compress_past_days(int today, const std::atomic<bool>& cancel) {
  const auto now = std::chrono::steady_clock::now();
  if (compress_failing_ && now < compress_again_) return;
  for (const Entry& e : list_files(l_.folder, false)) {
    if (e.gz || e.day >= today) continue;
    {
      std::lock_guard lk(open_.mu);
      if (open_.name == e.name) continue;
    }
    GzipJob job;
    job.from = path(e.name);
    job.to = path(e.name + ".gz.part");
    // A day compressed before (the clock was set back, or an earlier run) keeps
    // its lines: the new ones follow as a second gzip member, which zcat joins.
    job.keep_before = path(e.name + ".gz");
    job.level = l_.gzip_level;
    job.write = l_.gzip_write;
    job.cancel = &cancel;
    GzipResult r = gzip_file(job);
    if (r.error.empty()) {
      std::lock_guard lk(open_.mu);
      struct stat st{};
      // Written to while it was compressed: the .gz would miss lines. Next round.
      if (open_.name == e.name || ::stat(job.from.c_str(), &st) != 0 ||
          static_cast<std::uint64_t>(st.st_size) != r.read) {
        ::unlink(job.to.c_str());
        continue;
      }
      if (::rename(job.to.c_str(), job.keep_before.c_str()) != 0) {
        r.error = "改名为 " + job.keep_before + " 失败：" + std::strerror(errno);
        ::unlink(job.to.c_str());
      } else {
        sync_folder(l_.folder);
        ::unlink(job.from.c_str());
      }
    }
    if (cancel.load()) return;
    if (!r.error.empty()) {
      if (!compress_failing_ && log_)
        log_("通信日志：压缩 " + job.from + " 未完成（" + r.error + "）；原文件完整保留，" +
             std::to_string(std::max<long long>(1, l_.compress_retry_after.count() / 60)) +
             " 分钟后重试。请检查磁盘空间。");
      compress_failing_ = true;
      compress_again_ = std::chrono::steady_clock::now() + l_.compress_retry_after;
      return;
    }
    if (compress_failing_ && log_) log_("通信日志：压缩已恢复，" + job.keep_before + " 已写好。");
    compress_failing_ = false;
  }
}

void LogFolderKeeper::hold_to_bound(int today) {
  std::vector<Entry> files = list_files(l_.folder, false);
  std::uint64_t total = 0;
  for (const Entry& e : files) total += e.size;
  if (total <= l_.max_bytes) return;
  // The file being written, or today's before the writer opened it.
  std::string current;
  {
    std::lock_guard lk(open_.mu);
    current = open_.name;
  }
  if (current.empty()) {
    const std::string t = day_text(today);
    current = "tgfmon-" + t + ".log";
  }
  if (gone_day_ != today) {
    say_what_went();
    gone_day_ = today;
  }
  std::uint64_t current_size = 0;
  for (const Entry& e : files) {
    if (e.name == current) {
      current_size = e.size;
      continue;
    }
    if (total <= l_.max_bytes) break;
    if (::unlink(path(e.name).c_str()) != 0) continue;
    total -= e.size;
    ++gone_files_;
    gone_bytes_ += e.size;
  }
  if (total <= l_.max_bytes || current_size == 0) return;
  // The last resort: the day being written is alone too big. It keeps its
  // newest lines, half of what the bound leaves it, so that cuts are rare.
  const std::uint64_t others = total - current_size;
  const std::uint64_t keep = l_.max_bytes > others ? (l_.max_bytes - others) / 2 : 0;
  std::uint64_t cut = 0;
  if (cut_current_file(current, keep, &cut)) {
    ++cuts_;
    cut_bytes_ += cut;
  }
}

bool LogFolderKeeper::cut_current_file(const std::string& name, std::uint64_t keep, std::uint64_t* cut) {
  std::lock_guard lk(open_.mu);  // the writer waits; its lines wait in memory
  if (!open_.name.empty() && open_.name != name) return false;  // a new day began meanwhile
  const std::string file = path(name);
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) <= keep) {
    ::close(fd);
    return false;
  }
  const off_t size = st.st_size;
  off_t from = size - static_cast<off_t>(keep);
  // Start at a whole line.
  std::vector<char> buf(256 * 1024);
  {
    const ssize_t n = ::pread(fd, buf.data(), std::min<std::size_t>(buf.size(), 64 * 1024), from);
    if (n > 0) {
      const void* nl = std::memchr(buf.data(), '\n', static_cast<std::size_t>(n));
      if (nl) from += static_cast<const char*>(nl) - buf.data() + 1;
    }
  }
  // Moved within the file, so that the cut needs no free space on a full disk;
  // the writer appends (O_APPEND) at the new end afterwards.
  off_t rd = from, wr = 0;
  bool ok = true;
  while (rd < size) {
    const ssize_t n = ::pread(fd, buf.data(), std::min<off_t>(static_cast<off_t>(buf.size()), size - rd), rd);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    ssize_t done = 0;
    while (done < n) {
      const ssize_t w = ::pwrite(fd, buf.data() + done, static_cast<std::size_t>(n - done), wr + done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
    rd += n;
    wr += n;
  }
  if (ok) ok = ::ftruncate(fd, wr) == 0;
  ::close(fd);
  if (!ok) {
    if (log_) log_("通信日志：截短 " + file + " 失败：" + std::strerror(errno) + "。");
    return false;
  }
  *cut = static_cast<std::uint64_t>(from);
  return true;
}

void LogFolderKeeper::say_what_went() {
  if ((gone_files_ || cuts_) && log_) {
    std::string line = "通信日志：" + day_text(gone_day_) + " 为使文件夹不超过 log_mb（" + mb_text(l_.max_bytes) + "）";
    if (gone_files_)
      line += "，删去最旧的 " + std::to_string(gone_files_) + " 个文件（共 " + mb_text(gone_bytes_) + "）";
    if (cuts_)
      line += "，" + std::to_string(cuts_) + " 次从开头截去当天文件（共 " + mb_text(cut_bytes_) + "）";
    log_(line + "。");
  }
  gone_files_ = gone_bytes_ = cut_bytes_ = cuts_ = 0;
}

}  // namespace tgf
