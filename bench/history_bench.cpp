// bench_history [seconds [meters [period_ms]]]: plays the acquisition's calls
// for `meters` meters polled every `period_ms` (default 256 x 50 ms, 5,120
// readings a second) in real time, and times on_request + on_reading on the
// caller's thread for the history store and, in the same ticks, for a
// listener that does nothing. Then writes one day of minutes for every meter
// with a fast clock and prints the file's size per meter-day.
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "history_store.h"

namespace {

using namespace tgf;
using steady = std::chrono::steady_clock;

// Overrides nothing, so each call runs AcquisitionListener's own bodies; it is the baseline that
// the store's cost is measured against in the same ticks.
struct Noop : AcquisitionListener {};

// Returns the resident set in MiB by scanning /proc/self/status token by token; VmRSS is given in
// kB, so 20480 becomes 20.0. Returns 0 if no VmRSS line is found.
double rss_mib() {
  std::ifstream f("/proc/self/status");
  std::string key;
  while (f >> key) {
    if (key == "VmRSS:") {
      double kib;
      f >> kib;
      return kib / 1024;
    }
    // Skips the rest of a line that isn't VmRSS, so the next token read is the next key.
    f.ignore(1 << 10, '\n');
  }
  return 0;
}

// With CLOCK_THREAD_CPUTIME_ID this is the calling thread's CPU time; with
// CLOCK_PROCESS_CPUTIME_ID it covers every thread of the process.
double cpu_s(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Timing {
  std::vector<double> per_call_us;  // one entry per tick: the tick's calls / their number
  double total_us = 0;
  double cpu_us = 0;  // the thread's CPU time: what the calls cost without the machine's other work
  long calls = 0;
  // Sorts in place and truncates the index: with 200 ticks, p 0.99 gives 0.99 × 199 = 197.01, so
  // entry 197. An empty list gives 0.
  double pct(double p) {
    std::sort(per_call_us.begin(), per_call_us.end());
    return per_call_us.empty() ? 0 : per_call_us[static_cast<std::size_t>(p * (per_call_us.size() - 1))];
  }
};

// Calls on_request before on_reading for each meter, as a poll asks before it gets a reply, and
// nudges flow and total so no two ticks carry the same values.
void tick(AcquisitionListener& l, std::vector<Reading>& readings, Clock::time_point now, Timing& t) {
  const double c0 = cpu_s(CLOCK_THREAD_CPUTIME_ID);
  const auto a = steady::now();
  for (Reading& r : readings) {
    l.on_request(r.port, now);
    r.time = now;
    r.flow += 0.001;
    r.total += 0.0001;
    l.on_reading(r);
  }
  const double us = std::chrono::duration<double, std::micro>(steady::now() - a).count();
  // Wall time also counts sleeps and preemption; the thread CPU time counts only this thread's own
  // work.
  t.cpu_us += (cpu_s(CLOCK_THREAD_CPUTIME_ID) - c0) * 1e6;
  t.total_us += us;
  t.calls += static_cast<long>(readings.size());
  // Divides by the meter count, which the clamp below keeps at 1 or more.
  t.per_call_us.push_back(us / static_cast<double>(readings.size()));
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int meters = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 256) : 256;
  // 256 meters every 50 ms gives 256 × 1000 / 50 = 5,120 readings a second.
  const int period_ms = argc > 3 ? std::max(1, std::atoi(argv[3])) : 50;
  char tmpl[] = "/tmp/tgf_history_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string folder = tmpl;

  std::vector<Reading> readings(static_cast<std::size_t>(meters));
  for (int p = 0; p < meters; ++p) {
    Reading& r = readings[static_cast<std::size_t>(p)];
    r.port = p;
    r.name = std::to_string(p) + "#进水";
    r.unit = "M3/h";
    r.flow = 1.0 + p;
    r.flow_text = "1.234";
    r.total = 1000 + p;
    r.total_text = "123.45678";
    r.state = "ok";
  }

  std::printf("live run: %d meters every %d ms for %d s (%d readings/s)\n", meters, period_ms, seconds,
              meters * 1000 / period_ms);
  const double rss0 = rss_mib();
  // The process's CPU time minus this thread's is what the store's other threads spent; it is
  // printed below as the worker's share.
  const double cpu_main0 = cpu_s(CLOCK_THREAD_CPUTIME_ID), cpu_all0 = cpu_s(CLOCK_PROCESS_CPUTIME_ID);
  Timing store_t, noop_t;
  std::size_t live_points = 0;
  {
    history::HistoryOptions o;
    o.folder = folder;
    o.log = [](const std::string& line) { std::fprintf(stderr, "log: %s\n", line.c_str()); };
    history::HistoryStore store(o);
    Noop noop;
    // Deadlines advance by a fixed period from the start, so a late tick makes the next sleep
    // return at once and the run catches up instead of drifting.
    auto next = steady::now();
    const auto end = next + std::chrono::seconds(seconds);
    bool store_first = true;
    while (steady::now() < end) {
      // Both listeners get the same time point in a tick, so their calls differ only in the work
      // they do.
      const auto now = Clock::now();
      // Alternate which goes first so that neither always finds a warm cache.
      if (store_first) {
        tick(store, readings, now, store_t);
        tick(noop, readings, now, noop_t);
      } else {
        tick(noop, readings, now, noop_t);
        tick(store, readings, now, store_t);
      }
      store_first = !store_first;
      next += std::chrono::milliseconds(period_ms);
      std::this_thread::sleep_until(next);
    }
    // Read while the store is still alive; it is destroyed when this block ends.
    live_points = store.live_point_count();
    const double rss1 = rss_mib();
    const double cpu_main = cpu_s(CLOCK_THREAD_CPUTIME_ID) - cpu_main0;
    const double cpu_all = cpu_s(CLOCK_PROCESS_CPUTIME_ID) - cpu_all0;
    std::printf("| listener | calls | µs per reading (mean) | p50 | p99 | CPU µs per reading |\n|---|---|---|---|---|---|\n");
    for (auto [name, t] : {std::pair<const char*, Timing*>{"no-op", &noop_t}, {"history store", &store_t}})
      std::printf("| %s | %ld | %.3f | %.3f | %.3f | %.3f |\n", name, t->calls, t->total_us / t->calls, t->pct(0.5),
                  t->pct(0.99), t->cpu_us / t->calls);
    std::printf("store costs %.3f µs more per reading (request + reading call) on the caller's thread\n",
                store_t.total_us / store_t.calls - noop_t.total_us / noop_t.calls);
    std::printf("worker thread CPU: %.2f %% of one core (%.3f s of %d s; main thread %.3f s)\n",
                100.0 * (cpu_all - cpu_main) / seconds, cpu_all - cpu_main, seconds, cpu_main);
    std::printf("live hour: %zu points held, resident memory %.1f -> %.1f MiB\n", live_points, rss0, rss1);
  }

  // One day of minutes for every meter, fed through the listener with a fast clock.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  // The clock lambda below captures now_ms by reference, so the store sees time advance as the
  // loop adds to it.
  std::int64_t now_ms = 1797004800000;  // a midnight
  {
    history::HistoryOptions o;
    o.folder = folder;
    o.clock = [&] { return Clock::time_point(std::chrono::milliseconds(now_ms)); };
    o.tick = std::chrono::hours(1);
    history::HistoryStore store(o);
    const auto a = steady::now();
    for (int minute = 0; minute < 1440; ++minute) {
      for (int k = 0; k < 4; ++k) {
        // Four readings a minute, at 0, 15, 30 and 45 s.
        const auto t = Clock::time_point(std::chrono::milliseconds(now_ms + k * 15000));
        for (Reading& r : readings) {
          store.on_request(r.port, t);
          r.time = t;
          // Flow cycles through 50 steps of 0.137: minute 0, k 0, port 3 gives 1.0 + 3 × 0.137 =
          // 1.411.
          r.flow = 1.0 + (minute * 7 + k * 3 + r.port) % 50 * 0.137;
          // A 15 s reading adds flow × 15 / 3600, i.e. flow / 240, of a per-hour flow.
          r.total += r.flow / 240;
          char buf[32];
          std::snprintf(buf, sizeof buf, "%.5f", r.total);
          r.total_text = buf;
          store.on_reading(r);
        }
      }
      now_ms += 60000;
      // Flushes once per simulated hour, after minutes 59, 119 and so on.
      if (minute % 60 == 59) store.flush();
    }
    // Puts the clock past the day's last minute before the final flush and stop.
    now_ms += 5000;
    store.flush();
    store.stop();
    const double s = std::chrono::duration<double>(steady::now() - a).count();
    struct stat st {};
    ::stat((folder + "/" + history::HistoryStore::kFileName).c_str(), &st);
    std::printf("one day of %d meters (%d minute rows) folded and written in %.1f s\n", meters, meters * 1440, s);
    // With 256 meters the file holds 256 × 1440 = 368,640 minute rows, the divisor of the
    // bytes-per-row figure.
    std::printf("file: %.1f MiB, %.1f KiB per meter-day, %.0f bytes per minute row\n",
                static_cast<double>(st.st_size) / 1048576.0, static_cast<double>(st.st_size) / 1024.0 / meters,
                static_cast<double>(st.st_size) / (meters * 1440.0));
  }
  std::filesystem::remove_all(folder);
  return 0;
}
