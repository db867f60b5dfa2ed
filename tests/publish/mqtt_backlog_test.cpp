// The backlog file alone: order, skipping what is in flight, removal, the
// bounds by age and size (on disk, WAL included), a damaged file, a full disk,
// and what survives a reopen or a killed process.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "mqtt_backlog.h"

namespace tgf {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kNow = 1'800'000'000'000;  // ms since the epoch
constexpr int64_t kDay = 86'400'000;

std::vector<BacklogEntry> entries(uint64_t first, uint64_t last, int64_t time_ms = kNow, std::size_t payload = 150) {
  std::vector<BacklogEntry> out;
  for (uint64_t s = first; s <= last; ++s) {
    out.push_back(BacklogEntry{s, static_cast<int>(s % 3 + 1), time_ms + static_cast<int64_t>(s),
                               "{\"seq\":" + std::to_string(s) + "," + std::string(payload, 'x') + "}"});
  }
  return out;
}

std::vector<uint64_t> seqs(const std::vector<BacklogEntry>& es) {
  std::vector<uint64_t> out;
  for (const auto& e : es) out.push_back(e.seq);
  return out;
}

class MqttBacklogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "tgf-backlog-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    path_ = dir_ + "/tgfmon-backlog.db";
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::unique_ptr<MqttBacklog> open(MqttBacklog::Limits limits = {}) {
    auto b = std::make_unique<MqttBacklog>(path_, limits);
    notes_.clear();
    EXPECT_TRUE(b->open(notes_)) << b->error();
    return b;
  }
  std::string dir_, path_;
  std::vector<std::string> notes_;
};

TEST_F(MqttBacklogTest, HandsOutInArrivalOrderSkippingThoseInFlight) {
  auto b = open();
  // Written out of order (the in-flight readings saved at a stop come last).
  ASSERT_TRUE(b->append(entries(11, 20), kNow));
  ASSERT_TRUE(b->append(entries(1, 10), kNow));
  EXPECT_EQ(b->count(), 20u);
  EXPECT_EQ(b->max_seq(), 20u);
  std::vector<BacklogEntry> got;
  ASSERT_TRUE(b->next(0, 5, {}, got));
  EXPECT_EQ(seqs(got), (std::vector<uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(got[1].port, 3);
  EXPECT_EQ(got[1].time_ms, kNow + 2);
  EXPECT_EQ(got[1].payload.substr(0, 9), "{\"seq\":2,");
  got.clear();
  // Entries in flight are skipped, even a long run of them.
  std::set<uint64_t> in_flight;
  for (uint64_t s = 6; s <= 17; ++s) in_flight.insert(s);
  ASSERT_TRUE(b->next(5, 3, in_flight, got));
  EXPECT_EQ(seqs(got), (std::vector<uint64_t>{18, 19, 20}));
  got.clear();
  ASSERT_TRUE(b->next(20, 10, {}, got));
  EXPECT_TRUE(got.empty());
}

TEST_F(MqttBacklogTest, RemovedEntriesAreGoneAndTheRestSurviveAReopen) {
  {
    auto b = open();
    ASSERT_TRUE(b->append(entries(1, 100), kNow));
    ASSERT_TRUE(b->remove({1, 2, 3, 50, 999}));
    EXPECT_EQ(b->count(), 96u);
    ASSERT_TRUE(b->set_announced(3, true));
    ASSERT_TRUE(b->set_announced(5, true));
    ASSERT_TRUE(b->set_announced(5, false));
  }
  auto b = open();
  EXPECT_EQ(b->count(), 96u);
  EXPECT_EQ(b->max_seq(), 100u) << "numbering goes on after a restart";
  std::vector<BacklogEntry> got;
  ASSERT_TRUE(b->next(0, 3, {}, got));
  EXPECT_EQ(seqs(got), (std::vector<uint64_t>{4, 5, 6}));
  std::set<int> ann;
  ASSERT_TRUE(b->announced(ann));
  EXPECT_EQ(ann, std::set<int>{3});
  struct stat st{};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the plant's readings: not for every user";
}

TEST_F(MqttBacklogTest, TheOldestGoBeyondTheAgeOrSizeAndAreCounted) {
  struct Case {
    const char* what;
    MqttBacklog::Limits limits;
    int64_t old_time;    // of the first 1000 entries
    uint64_t max_left;   // at most this many remain
    uint64_t min_left;   // at least
  };
  const Case cases[] = {
      {"older than the days", {2, 512ull << 20}, kNow - 3 * kDay, 1000, 1000},
      {"within the days", {2, 512ull << 20}, kNow - 1 * kDay, 2000, 2000},
      // ~200 bytes an entry: 256 KiB holds about 1300 of the 2000.
      {"beyond the size", {7, 256u << 10}, kNow, 1400, 1000},
  };
  for (const Case& c : cases) {
    fs::remove(path_);
    auto b = open(c.limits);
    ASSERT_TRUE(b->append(entries(1, 1000, c.old_time), kNow));
    ASSERT_TRUE(b->append(entries(1001, 2000, kNow), kNow));
    EXPECT_LE(b->count(), c.max_left) << c.what;
    EXPECT_GE(b->count(), c.min_left) << c.what;
    EXPECT_EQ(b->take_dropped(), 2000 - b->count()) << c.what;
    EXPECT_EQ(b->take_dropped(), 0u) << c.what;
    EXPECT_LE(b->used_bytes(), c.limits.bytes) << c.what;
    // What remains is the newest: the first left follows the last gone.
    std::vector<BacklogEntry> got;
    ASSERT_TRUE(b->next(0, 1, {}, got));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].seq, 2000 - b->count() + 1) << c.what;
  }
}

TEST_F(MqttBacklogTest, ADamagedFileIsSetAsideAndANewOneBegun) {
  std::ofstream(path_, std::ios::binary) << std::string(8192, 'Z');
  auto b = open();
  ASSERT_EQ(notes_.size(), 1u);
  EXPECT_NE(notes_[0].find("已损坏"), std::string::npos) << notes_[0];
  EXPECT_NE(notes_[0].find(".damaged-"), std::string::npos) << notes_[0];
  EXPECT_EQ(b->count(), 0u);
  ASSERT_TRUE(b->append(entries(1, 3), kNow));
  int aside = 0;
  for (const auto& e : fs::directory_iterator(dir_)) aside += e.path().filename().string().find(".damaged-") != std::string::npos;
  EXPECT_EQ(aside, 1);
}

TEST_F(MqttBacklogTest, AFolderThatCannotHoldTheFileIsAnErrorWithSQLitesWords) {
  MqttBacklog b(dir_ + "/missing/tgfmon-backlog.db", {});
  std::vector<std::string> notes;
  EXPECT_FALSE(b.open(notes));
  EXPECT_FALSE(b.is_open());
  EXPECT_FALSE(b.error().empty());
  EXPECT_FALSE(b.append(entries(1, 1), kNow));
}

// What the disk holds stays within the bound while readings pour in and while
// the broker takes them away again: the WAL counts too.
TEST_F(MqttBacklogTest, TheFileAndItsWalStayWithinTheBoundOnDisk) {
  const MqttBacklog::Limits limits{7, 1u << 20};
  auto b = open(limits);
  uint64_t seq = 0, biggest = 0;
  for (int batch = 0; batch < 40; ++batch) {
    ASSERT_TRUE(b->append(entries(seq + 1, seq + 500, kNow, 200), kNow)) << b->error();
    seq += 500;
    biggest = std::max(biggest, b->disk_bytes());
    ASSERT_LE(b->disk_bytes(), limits.bytes) << "after batch " << batch << ": file "
                                             << fs::file_size(path_) << ", WAL "
                                             << (fs::exists(path_ + "-wal") ? fs::file_size(path_ + "-wal") : 0);
  }
  EXPECT_GT(biggest, limits.bytes * 3 / 4) << "the bound is used, not undercut";
  EXPECT_GE(b->count(), 2500u) << "most of a megabyte still holds readings";
  EXPECT_EQ(b->take_dropped(), seq - b->count());
  // The broker takes them back one small batch after another.
  std::vector<BacklogEntry> got;
  while (b->count() > 0) {
    got.clear();
    ASSERT_TRUE(b->next(0, 50, {}, got));
    ASSERT_TRUE(b->remove(seqs(got))) << b->error();
    ASSERT_LE(b->disk_bytes(), limits.bytes) << b->count() << " left";
  }
}

// The drops a run counted are in the file: a process killed before it could
// report them leaves them for the next to read.
TEST_F(MqttBacklogTest, TheDroppedCountSurvivesAKilledProcess) {
  int pipe_fd[2];
  ASSERT_EQ(pipe(pipe_fd), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fd[0]);
    MqttBacklog b(path_, {7, 256u << 10});
    std::vector<std::string> notes;
    if (!b.open(notes)) _exit(2);
    uint64_t dropped = 0, seq = 0;
    while (dropped < 500) {
      if (!b.append(entries(seq + 1, seq + 200), kNow)) _exit(3);
      seq += 200;
      dropped += b.take_dropped();
    }
    [[maybe_unused]] auto n = write(pipe_fd[1], &dropped, sizeof dropped);
    for (;;) pause();  // killed here, as a crash would end it
  }
  close(pipe_fd[1]);
  uint64_t dropped = 0;
  const auto got = read(pipe_fd[0], &dropped, sizeof dropped);
  close(pipe_fd[0]);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof dropped)) << "the child ended with " << status;
  ASSERT_GE(dropped, 500u);

  {
    auto b = open({7, 256u << 10});
    EXPECT_EQ(b->earlier_dropped(), dropped);
    EXPECT_EQ(b->take_dropped(), 0u) << "this run dropped nothing yet";
    ASSERT_TRUE(b->clear_dropped());
  }
  auto b = open({7, 256u << 10});
  EXPECT_EQ(b->earlier_dropped(), 0u) << "reported once";
}

// A full disk is said as such, with where to make room, not hidden behind
// what the undo of the failed transaction said.
TEST_F(MqttBacklogTest, AFullDiskIsNamedInTheError) {
  const std::string small = dir_ + "/small";
  fs::create_directory(small);
  int pipe_fd[2];
  ASSERT_EQ(pipe(pipe_fd), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A tmpfs of 256 KiB in a mount namespace of the child's own.
    close(pipe_fd[0]);
    std::string out;
    if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      out = std::string("SKIP no mount namespace: ") + std::strerror(errno);
    } else if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
               mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) {
      out = std::string("SKIP no tmpfs: ") + std::strerror(errno);
    } else {
      MqttBacklog b(small + "/tgfmon-backlog.db", {7, 64u << 20});
      std::vector<std::string> notes;
      if (!b.open(notes)) {
        out = "open: " + b.error();
      } else {
        uint64_t seq = 0;
        while (b.append(entries(seq + 1, seq + 100), kNow)) seq += 100;
        out = "count " + std::to_string(b.count()) + "\n" + b.error();
      }
    }
    [[maybe_unused]] auto n = write(pipe_fd[1], out.data(), out.size());
    _exit(0);
  }
  close(pipe_fd[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = read(pipe_fd[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(pipe_fd[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (out.rfind("SKIP", 0) == 0) GTEST_SKIP() << out;
  EXPECT_NE(out.find("磁盘已满"), std::string::npos) << out;
  EXPECT_NE(out.find(small), std::string::npos) << "where to make room\n" << out;
  EXPECT_EQ(out.find("ROLLBACK"), std::string::npos) << out;
  EXPECT_EQ(out.find("no transaction"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << "one line after the count\n" << out;
}

}  // namespace
}  // namespace tgf
