// The traffic log folder on a clock the tests turn: past days compressed and
// read back through zlib, the folder within log_mb (the oldest whole files
// first, the open day cut from its start only when alone too big), and a full
// disk during a compression leaving the day's plain file whole.
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gbk.h"
#include "traffic_log_files.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using tgf::LogFileOptions;

std::time_t local_time(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d, tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spill(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Every member of a gzip file, joined, as zlib reads it.
std::string gunzip(const fs::path& p) {
  gzFile f = gzopen(p.c_str(), "rb");
  if (!f) return "<cannot open " + p.string() + ">";
  std::string out;
  char buf[65536];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  int err = Z_OK;
  const char* msg = gzerror(f, &err);
  if (n < 0 || err != Z_OK) out += std::string("<zlib: ") + msg + ">";
  gzclose(f);
  return out;
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "<popen failed>";
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

std::uint64_t bytes_in(const fs::path& dir) {
  std::uint64_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.file_size();
  return n;
}

// Lines like the traffic: numbered so that order and loss show.
std::string traffic(int from, int count, const std::string& tag) {
  std::string out;
  char buf[96];
  for (int i = from; i < from + count; ++i) {
    std::snprintf(buf, sizeof buf, "[23:59:%02d]:com%d-->01 %s #%07d\n", i % 60, i % 256, tag.c_str(), i);
    out += buf;
  }
  return out;
}

class TrafficLog : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tgf-trafficlog-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    folder_ = dir_ / "logs";
    now_ = local_time(2026, 12, 13, 12, 0, 0);
  }
  void TearDown() override {
    files_.reset();
    fs::remove_all(dir_);
  }

  LogFileOptions options() {
    LogFileOptions o;
    o.folder = folder_.string();
    o.clock = [this] { return now_.load(); };
    o.log = [this](const std::string& line) {
      std::lock_guard lk(mu_);
      lines_.push_back(line);
    };
    o.flush_every = 5ms;
    o.keep_every = 1h;  // rounds only when the test asks (tidy) or the day turns
    o.compress_retry_after = 0s;
    return o;
  }
  void open(LogFileOptions o) { files_ = std::make_unique<tgf::TrafficLogFiles>(std::move(o)); }
  // Lines in as the acquisition hands them over (GBK, without the newline).
  void add(const std::string& text) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) files_->add(tgf::utf8_to_gbk(line));
    files_->flush();
  }
  std::vector<std::string> lines_with(const std::string& part) {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& l : lines_)
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }
  std::string all_lines() {
    std::lock_guard lk(mu_);
    std::string out;
    for (const auto& l : lines_) out += l + "\n";
    return out;
  }

  fs::path dir_, folder_;
  std::atomic<std::time_t> now_;
  std::unique_ptr<tgf::TrafficLogFiles> files_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// The day's file is compressed once the writer has moved to the next day; the
// .gz holds every line of that day, read back by zlib and by zcat; the new day
// is plain. A day written again after the clock was set back keeps both parts.
TEST_F(TrafficLog, AnEndedDayIsCompressedAndReadsBackWhole) {
  now_ = local_time(2026, 12, 13, 23, 59, 50);
  open(options());
  const std::string day1 = traffic(0, 20000, "甲") + "[23:59:59]:com41 脱机\n";
  add(day1);
  ASSERT_EQ(slurp(folder_ / "tgfmon-2026-12-13.log"), day1);

  now_ = local_time(2026, 12, 14, 0, 0, 5);
  const std::string day2 = traffic(20000, 50, "乙");
  add(day2);
  files_->tidy();
  EXPECT_EQ(names_in(folder_), (std::set<std::string>{"tgfmon-2026-12-13.log.gz", "tgfmon-2026-12-14.log"}));
  const fs::path gz = folder_ / "tgfmon-2026-12-13.log.gz";
  EXPECT_EQ(gunzip(gz), day1);
  EXPECT_LT(fs::file_size(gz) * 3, day1.size()) << "traffic compresses well; was it compressed at all?";
  EXPECT_EQ(run("zcat '" + gz.string() + "'"), day1);
  EXPECT_EQ(slurp(folder_ / "tgfmon-2026-12-14.log"), day2);

  // Back to the 13th for a while (a clock set by hand), then forward again.
  now_ = local_time(2026, 12, 13, 23, 59, 59);
  const std::string late = traffic(30000, 10, "丙");
  add(late);
  now_ = local_time(2026, 12, 14, 0, 1, 0);
  add(traffic(30010, 1, "乙"));
  files_->tidy();
  EXPECT_FALSE(fs::exists(folder_ / "tgfmon-2026-12-13.log"));
  EXPECT_EQ(gunzip(gz), day1 + late);
  EXPECT_TRUE(lines_with("失败").empty()) << all_lines();
}

// A plain file of a past day left by an earlier run (stopped before midnight
// and started the next day) is compressed at start; a .part an interrupted
// compression left is removed, never taken for a finished file.
TEST_F(TrafficLog, WhatAnEarlierRunLeftIsCompressedAtStart) {
  fs::create_directories(folder_);
  const std::string old = traffic(0, 3000, "旧");
  spill(folder_ / "tgfmon-2026-12-10.log", old);
  spill(folder_ / "tgfmon-2026-12-11.log.gz.part", "\x1f\x8b half");
  spill(folder_ / "notes.txt", "not ours");
  open(options());
  files_->tidy();
  EXPECT_EQ(names_in(folder_), (std::set<std::string>{"tgfmon-2026-12-10.log.gz", "notes.txt"}));
  EXPECT_EQ(gunzip(folder_ / "tgfmon-2026-12-10.log.gz"), old);
}

// log_mb with many small files and one large one: the oldest whole files go
// first until the folder fits; the open day's file is cut from its start only
// when it alone is too big, and keeps its newest whole lines. One log line a
// day says what went.
TEST_F(TrafficLog, TheFolderKeepsWithinItsBoundOldestFirst) {
  struct Case {
    const char* what;
    int small_files;              // past days, 4 kB each, the oldest first
    int large_kb;                 // one more file (0: none)
    int large_day_ago;            // 0: today's, the open one; else a past day
    std::uint64_t bound_kb;
    int expect_kept_small;        // the newest ones
    bool expect_large_kept;
    bool expect_cut;
  } cases[] = {
      {"many small, within the bound", 20, 0, 0, 100, 20, false, false},
      {"many small, the oldest go", 40, 0, 0, 100, 24, false, false},
      {"one large old file goes before newer small ones", 10, 300, 25, 100, 10, false, false},
      {"a large file among small ones goes when its day comes", 30, 300, 15, 100, 14, false, false},
      {"today's large file is cut once the rest is gone", 10, 300, 0, 100, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    {
      std::lock_guard lk(mu_);
      lines_.clear();
    }
    now_ = local_time(2026, 12, 13, 12, 0, 0);
    const std::time_t today = now_;
    std::vector<std::string> small;
    std::mt19937 rng(7);
    auto bytes = [&](std::size_t n) {
      std::string s(n, '\0');
      for (char& ch : s) ch = static_cast<char>(rng());
      return s;
    };
    for (int i = c.small_files; i >= 1; --i) {
      if (i == c.large_day_ago) continue;  // that day is the large file's
      std::tm tm{};
      const std::time_t t = today - static_cast<std::time_t>(i) * 86400;
      localtime_r(&t, &tm);
      const std::string name =
          tgf::TrafficLogFiles::file_name(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) + ".gz";
      spill(folder_ / name, bytes(4000));
      small.push_back(name);  // oldest first
    }
    std::string large_name;
    std::string today_lines;
    if (c.large_kb > 0 && c.large_day_ago > 0) {
      std::tm tm{};
      const std::time_t t = today - static_cast<std::time_t>(c.large_day_ago) * 86400;
      localtime_r(&t, &tm);
      large_name = tgf::TrafficLogFiles::file_name(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) + ".gz";
      spill(folder_ / large_name, bytes(static_cast<size_t>(c.large_kb) * 1000));
    } else if (c.large_kb > 0) {
      large_name = "tgfmon-2026-12-13.log";
      today_lines = traffic(0, c.large_kb * 1000 / 40, "今");
      spill(folder_ / large_name, today_lines);
    }
    LogFileOptions o = options();
    o.max_bytes = c.bound_kb * 1000;
    o.days = 3650;  // only the size bound here
    open(o);
    const std::string last = traffic(900000, 3, "末");
    add(last);  // today's file is now the open one
    files_->tidy();

    const auto names = names_in(folder_);
    EXPECT_LE(bytes_in(folder_), o.max_bytes);
    // The kept ones are the newest: none kept older than one that went.
    int kept = 0;
    for (size_t i = 0; i < small.size(); ++i) {
      const bool is_kept = names.count(small[i]) > 0;
      kept += is_kept;
      if (i > 0 && names.count(small[i - 1])) {
        EXPECT_TRUE(is_kept) << small[i] << " went before an older file";
      }
    }
    EXPECT_EQ(kept, c.expect_kept_small);
    if (!large_name.empty() && large_name.ends_with(".gz")) {
      EXPECT_EQ(names.count(large_name) > 0, c.expect_large_kept);
    }

    const std::string now_file = slurp(folder_ / "tgfmon-2026-12-13.log");
    if (c.expect_cut) {
      ASSERT_LT(now_file.size(), today_lines.size() + last.size());
      // The newest lines, from a line's start, stay; the writer goes on at its end.
      const std::string whole = today_lines + last;
      EXPECT_EQ(whole.substr(whole.size() - now_file.size()), now_file);
      EXPECT_TRUE(now_file.starts_with("[23:59:")) << now_file.substr(0, 80);
      const std::string more = traffic(900003, 2, "末");
      add(more);
      EXPECT_EQ(slurp(folder_ / "tgfmon-2026-12-13.log"), now_file + more);
    } else if (!today_lines.empty()) {
      EXPECT_EQ(now_file, today_lines + last);
    }

    // The day's count comes in one line when the day ends.
    now_ = local_time(2026, 12, 14, 0, 0, 1);
    add(traffic(900010, 1, "明"));
    files_->tidy();
    const auto said = lines_with("log_mb");
    const bool anything_went = kept < c.small_files || (!large_name.empty() && !c.expect_large_kept) || c.expect_cut;
    EXPECT_EQ(said.size(), anything_went ? 1u : 0u) << all_lines();
    if (anything_went && !said.empty()) {
      EXPECT_NE(said[0].find("2026-12-13"), std::string::npos) << said[0];
      if (c.expect_cut) {
        EXPECT_NE(said[0].find("截去当天文件"), std::string::npos) << said[0];
      }
    }
    files_.reset();
  }
}

// log_days counts the compressed files too.
TEST_F(TrafficLog, OldDaysGoCompressedOrNot) {
  fs::create_directories(folder_);
  for (const char* name : {"tgfmon-2026-11-01.log.gz", "tgfmon-2026-11-02.log", "tgfmon-2026-12-08.log.gz",
                           "tgfmon-2026-12-09.log"})
    spill(folder_ / name, traffic(0, 10, "x"));
  LogFileOptions o = options();
  o.days = 5;
  open(o);
  files_->tidy();
  EXPECT_EQ(names_in(folder_), (std::set<std::string>{"tgfmon-2026-12-08.log.gz", "tgfmon-2026-12-09.log.gz"}));
}

// A disk that fills while a day is compressed: the plain file stays whole, no
// half .gz is left, one line says so however often it is tried; once there is
// room the next round finishes it.
TEST_F(TrafficLog, AFullDiskDuringCompressionLeavesThePlainFileWhole) {
  std::atomic<bool> full{true};
  std::atomic<std::size_t> written{0};
  LogFileOptions o = options();
  o.gzip_write = [&](int fd, const void* p, std::size_t n) -> ssize_t {
    // Room for the first 10 kB only, as a disk that fills meanwhile.
    if (full && written + n > 10000) {
      errno = ENOSPC;
      return -1;
    }
    const ssize_t w = ::write(fd, p, n);
    if (w > 0) written += static_cast<std::size_t>(w);
    return w;
  };
  now_ = local_time(2026, 12, 13, 23, 0, 0);
  open(o);
  std::mt19937 rng(3);
  std::string day1;
  for (int i = 0; i < 4000; ++i) day1 += "[23:00:00]:com1 <--" + std::to_string(rng()) + " " + std::to_string(rng()) + "\n";
  add(day1);
  now_ = local_time(2026, 12, 14, 0, 0, 1);
  add(traffic(0, 5, "乙"));
  for (int round = 0; round < 3; ++round) files_->tidy();
  EXPECT_EQ(slurp(folder_ / "tgfmon-2026-12-13.log"), day1);
  EXPECT_EQ(names_in(folder_), (std::set<std::string>{"tgfmon-2026-12-13.log", "tgfmon-2026-12-14.log"}));
  const auto failed = lines_with("未完成");
  ASSERT_EQ(failed.size(), 1u) << all_lines();
  EXPECT_NE(failed[0].find("No space left on device"), std::string::npos) << failed[0];
  EXPECT_NE(failed[0].find("原文件完整保留"), std::string::npos) << failed[0];

  full = false;
  files_->tidy();
  EXPECT_EQ(names_in(folder_), (std::set<std::string>{"tgfmon-2026-12-13.log.gz", "tgfmon-2026-12-14.log"}));
  EXPECT_EQ(gunzip(folder_ / "tgfmon-2026-12-13.log.gz"), day1);
  EXPECT_EQ(lines_with("压缩已恢复").size(), 1u) << all_lines();
}

// The same on a real small file system that fills: the compression and the
// day's writes fail with the kernel's ENOSPC, each costs one line; once room is
// made, both go on and nothing of the ended day is lost.
TEST_F(TrafficLog, ARealFullDiskCostsALineAndARetry) {
  const fs::path mnt = dir_ / "small";
  fs::create_directories(mnt);
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=512k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << "); the injected full disk above covers it";
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{mnt};
  folder_ = mnt / "logs";
  LogFileOptions o = options();
  o.retry_after = 0s;
  now_ = local_time(2026, 12, 13, 23, 0, 0);
  open(o);
  std::mt19937 rng(5);
  std::string day1;
  while (day1.size() < 300000) day1 += "[23:00:00]:com1 <--" + std::to_string(rng()) + " " + std::to_string(rng()) + "\n";
  add(day1);
  ASSERT_EQ(slurp(folder_ / "tgfmon-2026-12-13.log"), day1);
  // The rest of the disk taken, as by another program.
  {
    std::ofstream filler(mnt / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    for (int i = 0; i < 1000 && filler.write(block.data(), block.size()); ++i) {
    }
  }
  now_ = local_time(2026, 12, 14, 0, 0, 1);
  const std::string day2 = traffic(0, 2000, "乙");
  files_->add(tgf::utf8_to_gbk(day2.substr(0, day2.size() - 1)));
  files_->flush();
  for (int round = 0; round < 3; ++round) files_->tidy();
  EXPECT_EQ(slurp(folder_ / "tgfmon-2026-12-13.log"), day1);
  EXPECT_FALSE(fs::exists(folder_ / "tgfmon-2026-12-13.log.gz"));
  EXPECT_FALSE(fs::exists(folder_ / "tgfmon-2026-12-13.log.gz.part"));
  EXPECT_EQ(lines_with("未完成").size(), 1u) << all_lines();

  fs::remove(mnt / "filler");
  files_->flush();
  files_->tidy();
  EXPECT_EQ(gunzip(folder_ / "tgfmon-2026-12-13.log.gz"), day1);
  EXPECT_FALSE(fs::exists(folder_ / "tgfmon-2026-12-13.log"));
  EXPECT_EQ(lines_with("压缩已恢复").size(), 1u) << all_lines();
}

// [system] log_days and log_mb: a blank key is the default, a bad value is
// named in a sentence and the default used.
TEST(TrafficLogSettings, BadValuesAreNamedAndTheDefaultUsed) {
  const fs::path dir = fs::temp_directory_path() / ("tgf-logsettings-" + std::to_string(getpid()));
  fs::create_directories(dir);
  struct Case {
    const char* ini;
    int days, mb;
    const char* problem;  // part of the one sentence expected; empty: none
  } cases[] = {
      {"[system]\r\nlog_dir=logs\r\n", 30, 2048, ""},
      {"[system]\r\nlog_dir=logs\r\nlog_mb=\r\nlog_days=\r\n", 30, 2048, ""},
      {"[system]\r\nlog_dir=logs\r\nlog_mb=100\r\nlog_days=7\r\n", 7, 100, ""},
      {"[system]\r\nlog_dir=logs\r\nlog_mb=0\r\n", 30, 2048, "[system] log_mb 的值“0”无效"},
      {"[system]\r\nlog_dir=logs\r\nlog_mb=2G\r\n", 30, 2048, "log_mb 的值“2G”"},
      {"[system]\r\nlog_dir=logs\r\nlog_days=-1\r\n", 30, 2048, "log_days 的值“-1”"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    spill(dir / "tgfmon.ini", c.ini);
    const tgf::LogFileSettings s = tgf::read_log_file_settings((dir / "tgfmon.ini").string(), dir.string(), "");
    EXPECT_EQ(s.folder, (dir / "logs").string());
    EXPECT_EQ(s.days, c.days);
    EXPECT_EQ(s.mb, c.mb);
    if (*c.problem) {
      ASSERT_EQ(s.problems.size(), 1u);
      EXPECT_NE(s.problems[0].find(c.problem), std::string::npos) << s.problems[0];
    } else {
      EXPECT_TRUE(s.problems.empty()) << s.problems[0];
    }
  }
  fs::remove_all(dir);
}

}  // namespace
