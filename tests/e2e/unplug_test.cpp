// A meter's adapter pulled out and plugged in again, many times, while the
// window polls it and three others: the program must carry on, show the meter
// again as soon as the driver has it back, keep the other meters going and
// leave no descriptor or memory behind. And while a meter is away the driver's
// watcher must not spin.
#include <sys/syscall.h>
#include <unistd.h>

#include <QFile>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>

#include "cls_dev.h"
#include "e2e_fixture.h"
#include "logview.h"
#include "pcomm.h"

using namespace std::chrono_literals;
using tgfsim::MeterConfig;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int kPeriodMs = 50;
constexpr int kMeters[] = {1, 2, 3, 4};
constexpr int kFlaky = 3;

int open_fds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n - 1;  // the directory stream's own descriptor
}

// What each descriptor leads to, for a failure message (a meter's terminal
// may come back under another number, so only the count is compared).
std::string fd_targets() {
  std::string out;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char target[512] = {};
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    if (readlink(link.c_str(), target, sizeof target - 1) < 0) continue;
    out += std::string("\n  ") + e->d_name + " -> " + target;
  }
  closedir(d);
  return out;
}

long rss_kib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// Time a thread of this process has run, in ns. schedstat counts it exactly;
// the stat file's utime+stime come in 10 ms ticks, too coarse for a 1 % bound
// over a second or two, and serve only when schedstat is missing.
long long thread_cpu_ns(pid_t tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  {
    std::ifstream f(task + "/schedstat");
    long long ns = -1;
    if (f >> ns) return ns;
  }
  std::ifstream f(task + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t close = s.rfind(')');
  if (close == std::string::npos) return -1;
  // Fields 14 and 15 (utime, stime), counted from the state after the name.
  const char* p = s.c_str() + close + 2;
  long long ticks = 0;
  for (int field = 3; field <= 15 && *p; ++field) {
    if (field >= 14) ticks += std::atoll(p);
    p = std::strchr(p, ' ');
    if (!p) break;
    ++p;
  }
  return ticks * (1'000'000'000LL / sysconf(_SC_CLK_TCK));
}

std::atomic<pid_t> g_probe_tid{0};
void probe_callback(int /*port*/) { g_probe_tid = static_cast<pid_t>(syscall(SYS_gettid)); }

MeterConfig live_meter(int port) {
  MeterConfig m;
  m.port = port;
  m.address = 1;
  m.full_scale = 50;
  m.total = 100.0 * port;
  return m;  // live values: the total moves, so a repainted panel shows a new text
}

// What the acquisition reports. For the meter that comes and goes: its
// accepted replies, and how many bytes of requests had gone out at the first
// one (taken in the call itself, so that no later poll slips in). For the
// others: any state but online, and blocks refused (replies glued together:
// the machine held the simulator or the driver's thread up past a period).
class Watch : public tgf::AcquisitionListener {
 public:
  explicit Watch(const int64_t& flaky_sent) : flaky_sent_(flaky_sent) {}
  void on_reading(const tgf::Reading& r) override {
    if (r.port != kFlaky) return;
    if (flaky_readings++ == since_) sent_at_first_ = flaky_sent_;  // on the station's thread, as the record
  }
  void on_bad_reply(int port, tgf::Clock::time_point, int) override {
    if (port != kFlaky) ++others_bad;
  }
  void on_port_state(const tgf::PortStateChange& c) override {
    if (c.port != kFlaky && c.state != tgf::PortState::online) ++others_not_online;
  }
  // Marks the next accepted reply of the meter as the first one.
  void mark() { since_ = flaky_readings.load(); }
  bool got_first() const { return flaky_readings > since_; }
  int64_t sent_at_first() const { return sent_at_first_; }

  // Written on the station's thread, read by the test's.
  std::atomic<int> flaky_readings{0};
  std::atomic<int> others_bad{0};
  std::atomic<int> others_not_online{0};

 private:
  const int64_t& flaky_sent_;
  std::atomic<int> since_{0};
  std::atomic<int64_t> sent_at_first_{0};
};

class Unplug : public E2E {
 protected:
  void TearDown() override {
    if (w_ && watch_) in_station(*w_, [&](tgf::Acquisition& a) { a.remove_listener(watch_.get()); return 0; });
    E2E::TearDown();
  }
  std::unique_ptr<Watch> watch_;

  Tfrm_main& start_polling() {
    for (int p : kMeters) add_meter(live_meter(p));
    write_settings("[system]\r\nfresh=" + std::to_string(kPeriodMs) + "\r\nrate=5\r\n");
    write_definitions("[com]\r\ncom1=1,50\r\ncom2=1,50\r\ncom3=1,50\r\ncom4=1,50\r\n");
    Tfrm_main& w = start_window();
    EXPECT_EQ(w.open_count, 4);
    w.N3Click();
    EXPECT_TRUE(wait_until([&] {
      for (int p : kMeters)
        if (CORE(w, a.devs[p]->received_bytes) < 16) return false;
      return true;
    })) << log().join("\n").toStdString();
    return w;
  }

  // The driver's watcher thread: the one that runs receive callbacks. A spare
  // meter opened straight through the driver, beside the window's ports, tells
  // its id; it is closed again before anything is counted.
  pid_t watcher_tid() {
    constexpr int spare = 9;
    add_meter(live_meter(spare));
    if (pcomm_open(spare) != 0) return 0;
    pcomm_set_line(spare, 12, 0x03);
    pcomm_set_receive_callback(spare, probe_callback, 1);
    const char request = 1;
    g_probe_tid = 0;
    if (pcomm_write(spare, &request, 1) == 1) wait_until([] { return g_probe_tid != 0; }, 3000);
    pcomm_close(spare);
    return g_probe_tid;
  }

  // The port's newest log lines, for a failure message.
  std::string recent(const QString& port) const {
    std::string out;
    int n = 0;
    for (int i = w_->Memo1->line_count() - 1; i >= 0 && n < 16; --i) {
      const QString line = w_->Memo1->line(i);
      if (!line.contains(port + "-") && !line.contains(port + " ")) continue;
      out = "\n  " + line.toStdString() + out;
      ++n;
    }
    return out;
  }

  int lines_with(const QString& text) const {
    int n = 0;
    for (int i = 0; i < w_->Memo1->line_count(); ++i) n += w_->Memo1->line(i) == text;
    return n;
  }
};

}  // namespace

TEST_F(Unplug, AMeterUnpluggedAHundredTimesResumesEachTimeWhileTheOthersKeepAnswering) {
  Tfrm_main& w = start_polling();
  ASSERT_FALSE(HasFailure());
  const CTgfDev& flaky = *CORE(w, a.devs[kFlaky].get());  // read on the station's thread only
  watch_ = std::make_unique<Watch>(flaky.sent_bytes);
  Watch& watch = *watch_;
  in_station(w, [&](tgf::Acquisition& a) { a.add_listener(&watch); return 0; });

  // The history store opens its file (three descriptors with SQLite's WAL) at
  // its worker's first tick: count from when it has.
  ASSERT_TRUE(wait_until([&] { return QFile::exists(dir_.filePath("tgfmon-history.db-shm")); }, 5000));
  wait_until([] { return false; }, 300);
  const int fds_before = open_fds();
  const std::string targets_before = fd_targets();
  const long rss_before = rss_kib();
  ASSERT_GT(fds_before, 0);
  ASSERT_GT(rss_before, 0);

  constexpr int cycles = 100;
  auto worst_reopen = SteadyClock::duration::zero();
  int polls_seen[4] = {};  // cycles by requests after the reopen up to the first reply: 0, 1, 2, more
  int disturbed = 0;       // cycles in which the machine stalled (see below)
  for (int i = 0; i < cycles; ++i) {
    SCOPED_TRACE("cycle " + std::to_string(i + 1));
    const QString total_before = label(kFlaky, 4);
    int64_t others_before[5] = {};
    for (int p : kMeters) others_before[p] = CORE(w, a.devs[p]->received_bytes);

    sim_->vanish(kFlaky, 0ms);  // away until come_back
    ASSERT_TRUE(wait_until([&] { return CORE(w, a.gone[kFlaky]); }, 2000)) << "the outage went unnoticed";
    EXPECT_EQ(row(kFlaky - 1)[5], "脱机");
    wait_until([] { return false; }, 100);  // the rest of a short outage

    const auto back = SteadyClock::now();
    sim_->come_back(kFlaky);
    // The driver has the device again when it reports it present. It looks
    // for it every 300 ms, so that comes well inside two seconds.
    ASSERT_TRUE(wait_until([] { return pcomm_port_status(kFlaky) == PCOMM_OK; }, 2000))
        << "the driver did not reopen the device";
    worst_reopen = std::max(worst_reopen, SteadyClock::now() - back);
    const int64_t sent_at_reopen = CORE(w, a.devs[kFlaky]->sent_bytes);
    const int others_bad_before = watch.others_bad;
    watch.mark();

    // Values resume within two periods of the driver's reopen, counted in
    // polls, not in wall time: the first or second request written after the
    // reopen gets its reply decoded and shown. A stalled GUI thread delays
    // polls and replies alike, so the count holds on a busy machine.
    ASSERT_TRUE(wait_until([&] { return watch.got_first(); }, 3000)) << "no reply shown after the return:"
                                                                     << recent("com3");
    const int polls = static_cast<int>(watch.sent_at_first() - sent_at_reopen);  // one byte a request
    ++polls_seen[std::clamp(polls, 0, 3)];
    // When the simulator's or the driver's thread is held off the processor
    // for longer than a period, replies of every meter arrive glued into one
    // block; the meter then answers later through no fault of the program.
    // Such a cycle shows on the other meters too and is only counted.
    if (watch.others_bad > others_bad_before)
      ++disturbed;
    else
      EXPECT_LE(polls, 2) << "requests written after the reopen before a reply was shown:" << recent("com3");
    EXPECT_FALSE(CORE(w, a.gone[kFlaky]));
    EXPECT_NE(label(kFlaky, 4), total_before) << "panel not repainted with the new total";
    EXPECT_NE(row(kFlaky - 1)[5], "脱机");

    for (int p : kMeters) {
      if (p == kFlaky) continue;
      EXPECT_GT(CORE(w, a.devs[p]->received_bytes), others_before[p]) << "com" << p << " stopped answering";
    }
    if (HasFailure()) break;
  }
  std::printf("slowest reopen after the return: %lld ms; requests after the reopen up to the first reply shown: "
              "0 in %d cycles, 1 in %d, 2 in %d, more in %d; %d cycles with the machine stalled\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(worst_reopen).count()),
              polls_seen[0], polls_seen[1], polls_seen[2], polls_seen[3], disturbed);
  // A machine stalling that often says nothing about the program any more.
  EXPECT_LE(disturbed, cycles / 10);

  // Let the returned meter answer a few more passes before counting.
  const int64_t settled = CORE(w, a.devs[kFlaky]->received_bytes);
  ASSERT_TRUE(wait_until([&] { return CORE(w, a.devs[kFlaky]->received_bytes) >= settled + 3 * 8; }));
  EXPECT_EQ(open_fds(), fds_before) << "descriptors left behind by " << cycles << " outages; before:"
                                     << targets_before << "\nafter:" << fd_targets();
#if !defined(__SANITIZE_ADDRESS__)
  // Generous: the log holds a few thousand more lines by now (well under 2 MiB).
  // (AddressSanitizer keeps freed memory in quarantine, and its leak check
  // covers this in that build.)
  EXPECT_LT(rss_kib() - rss_before, 8 * 1024) << "RSS grew from " << rss_before << " KiB";
#endif

  // Each outage logged once when it went and once when it came back.
  EXPECT_EQ(lines_with("com3 设备已断开"), cycles);
  EXPECT_EQ(lines_with("com3 设备已恢复"), cycles);
  EXPECT_EQ(watch.others_not_online, 0) << "another meter was reported offline or gone";
  w.N4Click();
}

// Measured with polling stopped, so that the watcher's only work is looking for
// the device that went away: its whole CPU time is then the parked port's cost.
// (With polling on, the three other meters' replies would be in the figure.)
TEST_F(Unplug, TheDriverWatcherStaysIdleWhileAMeterIsAway) {
  Tfrm_main& w = start_polling();
  ASSERT_FALSE(HasFailure());
  const pid_t watcher = watcher_tid();
  ASSERT_NE(watcher, 0) << "the driver's watcher thread was not found";

  sim_->vanish(kFlaky, 0ms);
  ASSERT_TRUE(wait_until([&] { return CORE(w, a.gone[kFlaky]); }, 2000));
  w.N4Click();
  wait_until([] { return false; }, 200);  // the last replies of the others come in
  ASSERT_EQ(pcomm_port_status(kFlaky), PCOMM_E_GONE);

  const long long cpu0 = thread_cpu_ns(watcher);
  ASSERT_GE(cpu0, 0);
  const auto t0 = SteadyClock::now();
  wait_until([] { return false; }, 1500);
  const long long busy_ns = thread_cpu_ns(watcher) - cpu0;
  const long long wall_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - t0).count();
  std::printf("watcher CPU while the meter was away: %.3f ms in %.0f ms (%.4f %% of a core)\n", busy_ns / 1e6,
              wall_ns / 1e6, 100.0 * static_cast<double>(busy_ns) / static_cast<double>(wall_ns));
  EXPECT_LT(busy_ns * 100, wall_ns) << "watcher used " << busy_ns / 1000 << " us of CPU in " << wall_ns / 1000
                                    << " us (1 % of a core is the bound)";
  EXPECT_EQ(pcomm_port_status(kFlaky), PCOMM_E_GONE);

  // And it still finds the device when it returns.
  sim_->come_back(kFlaky);
  const int64_t received = CORE(w, a.devs[kFlaky]->received_bytes);
  ASSERT_TRUE(wait_until([] { return pcomm_port_status(kFlaky) == PCOMM_OK; }, 2000));
  w.N3Click();
  EXPECT_TRUE(wait_until([&] { return CORE(w, a.devs[kFlaky]->received_bytes) >= received + 8; }));
  w.N4Click();
}
