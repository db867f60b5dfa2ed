// bench_driver: replies per second through libpcomm with simulated meters,
// the delay from a reply's last byte to the callback, the watcher's CPU time,
// whether paced replies ever arrive split, and what a reader that comes late
// finds: every reply its own block, or replies glued together.
//
//   bench_driver [--meters N] [--seconds S] [--paced-meters N] [--paced-replies R]
//                [--late-meters N] [--late-periods K] [--late-period-ms P]
//
// --meters: meters answering at full speed (default 64); --paced-meters:
// meters for the 1200 baud run (default 128), halved as the rate doubles;
// --late-*: meters asked K times, P ms apart, before the reader reads at all
// (default 256 meters, 8 periods of 20 ms).
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pcomm.h"
#include "sim.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The program's shape: the callback only queues the port; the main thread reads.
struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::pair<int, Clock::time_point>> ports;
  std::atomic<pid_t> watcher{0};
} inbox;

void on_data(int port) {
  const auto now = Clock::now();
  inbox.watcher = static_cast<pid_t>(syscall(SYS_gettid));
  std::lock_guard lk(inbox.mu);
  inbox.ports.emplace_back(port, now);
  inbox.cv.notify_one();
}

double thread_cpu_ms(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.empty()) return 0;
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  long long ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stoll(field);
  }
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

struct Result {
  long replies = 0;    // whole 8-byte blocks
  long split = 0;      // blocks of another length
  long sim_late = 0;   // whole replies the simulator paced later than the gap allows
  long split_sim_late = 0;  // split replies the simulator itself paced too late
  double seconds = 0;
  double watcher_cpu_ms = 0;
  std::vector<double> delay_ms;
};

int baud_code(int baud) {
  switch (baud) {
    case 1200: return 7;
    case 2400: return 9;
    default: return 12;
  }
}

double gap_ms(int baud) { return std::max(2.0, std::min(100.0, 35000.0 / baud)); }

// Keeps one request outstanding per meter until `enough` says stop.
template <typename Enough>
Result run(const std::string& dir, int meters, int pace_baud, int line_baud, Enough enough) {
  tgfsim::Simulator sim(dir);
  const std::vector<uint8_t> reply{0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0xD2, 0x04};
  for (int p = 0; p < meters; ++p) {
    tgfsim::MeterConfig m;
    m.port = p;
    m.fixed_reply = reply;
    m.pace_baud = pace_baud;
    sim.add(m);
  }
  sim.start();
  for (int p = 0; p < meters; ++p) {
    if (pcomm_open(p) != 0 || pcomm_set_line(p, baud_code(line_baud), 0x03) != 0 ||
        pcomm_set_receive_callback(p, on_data, 1) != 0) {
      std::fprintf(stderr, "bench_driver: com%d: %s\n", p, pcomm_last_error());
      std::exit(1);
    }
    pcomm_set_timeouts(p, 500, 100);
  }
  const auto slack = std::chrono::microseconds{static_cast<long long>((gap_ms(line_baud) * 1000) - 10e6 / line_baud)};

  Result r;
  std::vector<int> acc(static_cast<size_t>(meters)), pieces(static_cast<size_t>(meters));
  const char address = 1;
  // One reply to learn the watcher's thread before the clock starts.
  pcomm_write(0, &address, 1);
  {
    std::unique_lock lk(inbox.mu);
    inbox.cv.wait_for(lk, 2s, [] { return !inbox.ports.empty(); });
    inbox.ports.clear();
  }
  char junk[128];
  pcomm_read(0, junk, sizeof junk);
  pcomm_flush(0, 0);
  const pid_t watcher = inbox.watcher;
  const double cpu0 = thread_cpu_ms(watcher);

  const auto t0 = Clock::now();
  for (int p = 0; p < meters; ++p) {
    pcomm_write(p, &address, 1);
    pcomm_flush(p, 1);
  }
  while (!enough(r, Clock::now() - t0)) {
    std::pair<int, Clock::time_point> item;
    {
      std::unique_lock lk(inbox.mu);
      if (!inbox.cv.wait_for(lk, 2s, [] { return !inbox.ports.empty(); })) break;
      item = inbox.ports.front();
      inbox.ports.pop_front();
    }
    const int port = item.first;
    char buf[128];
    const int n = pcomm_read(port, buf, sizeof buf);
    pcomm_flush(port, 0);
    if (n <= 0) continue;
    // A reply that came in pieces is counted once, when its last piece is in.
    acc[static_cast<size_t>(port)] += n;
    if (++pieces[static_cast<size_t>(port)] == 1 && n == 8) {
      acc[static_cast<size_t>(port)] = 0;
      pieces[static_cast<size_t>(port)] = 0;
    } else if (acc[static_cast<size_t>(port)] < 8) {
      continue;
    }
    const auto st = sim.stats(port);
    const bool late = pace_baud > 0 && st.last_reply_late >= slack;
    if (pieces[static_cast<size_t>(port)] > 0) {
      ++r.split;
      if (late) ++r.split_sim_late;
      acc[static_cast<size_t>(port)] = 0;
      pieces[static_cast<size_t>(port)] = 0;
    } else {
      if (late) ++r.sim_late;
      ++r.replies;
      r.delay_ms.push_back(std::chrono::duration<double, std::milli>(item.second - st.last_reply_end).count());
    }
    pcomm_write(port, &address, 1);
    pcomm_flush(port, 1);
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.watcher_cpu_ms = thread_cpu_ms(watcher) - cpu0;
  for (int p = 0; p < meters; ++p) pcomm_close(p);
  std::lock_guard lk(inbox.mu);
  inbox.ports.clear();
  return r;
}

struct LateResult {
  uint64_t offered = 0;  // replies the meters sent
  long exact = 0;        // blocks of one whole reply
  long glued = 0;        // blocks of several whole replies
  long split = 0;        // blocks of any other length
  long replies_glued = 0;  // replies inside glued blocks
  double stall_ms = 0;
};

// Every meter is asked `periods` times, `period` apart, while nobody reads;
// then the reader takes what the callbacks announce, one read a callback.
LateResult run_late(const std::string& dir, int meters, int periods, std::chrono::milliseconds period) {
  tgfsim::Simulator sim(dir);
  const std::vector<uint8_t> reply{0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0xD2, 0x04};
  for (int p = 0; p < meters; ++p) {
    tgfsim::MeterConfig m;
    m.port = p;
    m.fixed_reply = reply;
    sim.add(m);
  }
  sim.start();
  for (int p = 0; p < meters; ++p) {
    if (pcomm_open(p) != 0 || pcomm_set_receive_callback(p, on_data, 1) != 0) {
      std::fprintf(stderr, "bench_driver: com%d: %s\n", p, pcomm_last_error());
      std::exit(1);
    }
    pcomm_set_timeouts(p, 500, 100);
  }
  LateResult r;
  const char address = 1;
  const auto t0 = Clock::now();
  for (int k = 0; k < periods; ++k) {
    for (int p = 0; p < meters; ++p) pcomm_write(p, &address, 1);
    std::this_thread::sleep_until(t0 + period * (k + 1));
  }
  r.stall_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  for (;;) {
    int port;
    {
      std::unique_lock lk(inbox.mu);
      if (!inbox.cv.wait_for(lk, 500ms, [] { return !inbox.ports.empty(); })) break;
      port = inbox.ports.front().first;
      inbox.ports.pop_front();
    }
    char buf[4096];
    const int n = pcomm_read(port, buf, sizeof buf);
    pcomm_flush(port, 0);
    if (n <= 0) continue;
    if (n == 8) {
      ++r.exact;
    } else if (n % 8 == 0) {
      ++r.glued;
      r.replies_glued += n / 8;
    } else {
      ++r.split;
    }
  }
  for (int p = 0; p < meters; ++p) {
    r.offered += sim.stats(p).replies;
    pcomm_close(p);
  }
  return r;
}

void print(const char* what, int meters, int baud, const Result& r) {
  std::printf("%-10s %6d %6d %9ld %10.0f %9.2f %9.2f %9.2f %11.1f %7ld %8ld %8ld\n", what, meters, baud, r.replies,
              static_cast<double>(r.replies) / r.seconds, gap_ms(baud), percentile(r.delay_ms, 0.5),
              percentile(r.delay_ms, 0.99), r.replies ? r.watcher_cpu_ms * 1000.0 / static_cast<double>(r.replies) : 0.0,
              r.split, r.split_sim_late, r.sim_late);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int meters = 64;
  int paced_meters = 128;  // at 1200 baud
  int late_meters = 256;
  int late_periods = 8;
  int late_period_ms = 20;
  double seconds = 3;
  long paced_replies = 10000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--meters")) meters = std::clamp(std::atoi(argv[i + 1]), 1, 256);
    else if (!std::strcmp(argv[i], "--paced-meters")) paced_meters = std::clamp(std::atoi(argv[i + 1]), 1, 256);
    else if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--paced-replies")) paced_replies = std::atol(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--late-meters")) late_meters = std::clamp(std::atoi(argv[i + 1]), 1, 256);
    else if (!std::strcmp(argv[i], "--late-periods")) late_periods = std::clamp(std::atoi(argv[i + 1]), 1, 400);
    else if (!std::strcmp(argv[i], "--late-period-ms")) late_period_ms = std::clamp(std::atoi(argv[i + 1]), 5, 1000);
    else {
      std::fprintf(stderr,
                   "usage: bench_driver [--meters N] [--seconds S] [--paced-meters N] [--paced-replies R]\n"
                   "                    [--late-meters N] [--late-periods K] [--late-period-ms P]\n");
      return 2;
    }
  }
  char tmpl[] = "/tmp/tgfbench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  setenv("TGFMON_PORTS", dir.c_str(), 1);
  setenv("TGFMON_PORT_DEFAULTS", "0", 1);

  std::printf("delay = callback time - time the simulator wrote the reply's last byte; it includes the gap\n");
  std::printf("split: replies delivered in more than one block (of them, \"late\": the simulator's pacing fell\n"
              "behind by more than the gap allows); sim late: whole replies paced late all the same\n");
  std::printf("%-10s %6s %6s %9s %10s %9s %9s %9s %11s %7s %8s %8s\n", "run", "meters", "baud", "replies", "replies/s",
              "gap ms", "delay p50", "delay p99", "cpu ms/1000", "split", "late", "sim late");
  const auto for_time = [seconds](const Result&, Clock::duration d) { return d >= std::chrono::duration<double>(seconds); };
  for (int n : {1, meters}) print("full speed", n, 9600, run(dir, n, 0, 9600, for_time));
  for (int baud : {1200, 2400, 9600}) {
    // The simulator writes paced replies byte by byte from one thread, and a
    // pseudo-terminal hands each write over through a kernel worker; fewer
    // meters at higher rates keep that load, and its jitter, the same.
    const int n = std::max(1, paced_meters * 1200 / baud);
    print("paced", n, baud, run(dir, n, baud, baud, [paced_replies](const Result& r, Clock::duration) {
            return r.replies + r.split >= paced_replies;
          }));
  }

  std::printf("\nlate reader: each meter asked %d times, %d ms apart, before the first read; then one read a callback\n",
              late_periods, late_period_ms);
  std::printf("%6s %8s %9s %9s %8s %8s %15s %9s\n", "meters", "stall ms", "offered", "exact", "glued", "split",
              "in glued blocks", "lost");
  const auto late = run_late(dir, late_meters, late_periods, std::chrono::milliseconds{late_period_ms});
  const long accounted = late.exact + late.replies_glued;
  std::printf("%6d %8.0f %9llu %9ld %8ld %8ld %15ld %9lld\n", late_meters, late.stall_ms,
              static_cast<unsigned long long>(late.offered), late.exact, late.glued, late.split, late.replies_glued,
              static_cast<long long>(late.offered) - accounted);
  std::filesystem::remove_all(dir);
  return 0;
}
