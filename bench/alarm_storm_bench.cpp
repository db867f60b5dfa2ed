// bench_alarm_storm [minutes [folder]]   (default 10, a temporary folder)
//
// The alarm storm on a simulated clock: 68 meters read every 200 ms — 32
// wandering across a high limit of 60 with no delay, 32 with the default 5 s
// delay, 4 vanishing (gone and back every 2–5 s) — for `minutes`, through the
// engine into the journal's SQLite file, the engine ticking every second as
// the station does. Played twice side by side: without damping (no chattering
// rows, offline at once, as before) and with the defaults (chattering 3 in 10
// minutes, offline after 10 s). Prints, read back from the file: rows per
// meter per 10 minutes (goal: at most 3) and the log's alarm lines per meter
// and minute over the run (goal: at most 1), each with the worst meter's
// figure (rows: its most in any ten minutes), and the flood count at the end.
// Runs shorter than ten minutes count rows per meter over the whole run.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "alarm_engine.h"
#include "alarm_journal.h"
#include "alarm_text.h"

namespace {

using namespace tgf;
using namespace std::chrono;

constexpr int kWanderNoDelay = 32, kWanderDelayed = 32, kVanishing = 4;
constexpr int kMeters = kWanderNoDelay + kWanderDelayed + kVanishing;
constexpr int kPeriodMs = 200;

// The journal and the log's lines per port, as the station's sink does.
struct Sink : alarm::AlarmSink {
  explicit Sink(alarm::AlarmJournal& j) : journal(j) {}
  void on_alarm(const alarm::AlarmEvent& e) override {
    if (!alarm::log_line(e).empty()) ++lines[e.port];
    journal.on_alarm(e);
  }
  alarm::AlarmJournal& journal;
  std::map<int, long> lines;
};

struct Result {
  double rows_per_10min = 0, rows_per_10min_max = 0;
  double lines_per_min = 0, lines_per_min_max = 0;
  double offline_rows_per_10min = 0;
  long rows = 0;
  int flood_count = 0;
  double wall_s = 0;
};

long count(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  long n = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return n;
}

Result storm(const std::string& folder, int minutes, bool damped) {
  std::filesystem::create_directories(folder);
  const auto start = Clock::now();
  std::int64_t now_ms = 0;
  auto clock = [&] { return start + milliseconds(now_ms); };
  alarm::JournalOptions jo;
  jo.folder = folder;
  jo.clock = clock;
  alarm::AlarmJournal journal(jo);
  journal.settle_at_start(clock());
  Sink sink(journal);
  alarm::AlarmEngine engine(sink, clock);
  alarm::AlarmSettings s;
  if (!damped) {
    s.chatter_n = 0;
    s.offline_delay_s = 0;
  }
  for (int p = 0; p < kWanderNoDelay + kWanderDelayed; ++p) {
    s.ports[static_cast<size_t>(p)].high = 60;
    s.ports[static_cast<size_t>(p)].delay_s = p < kWanderNoDelay ? 0 : alarm::kDefaultDelaySeconds;
  }
  engine.configure(s);
  for (int p = 0; p < kMeters; ++p) engine.set_full_scale(p, 100);

  std::mt19937 rng(20261213);
  std::normal_distribution<double> step(0.0, 1.5);
  std::uniform_int_distribution<int> vanish_ms(2000, 5000);
  std::vector<double> flow(kMeters, 60.0);
  std::vector<bool> gone(kMeters, false);
  std::vector<std::int64_t> flip_at(kMeters, 0);
  for (int p = kMeters - kVanishing; p < kMeters; ++p) flip_at[static_cast<size_t>(p)] = vanish_ms(rng);

  const auto wall0 = steady_clock::now();
  const std::int64_t end_ms = std::int64_t{minutes} * 60000;
  for (now_ms = 0; now_ms < end_ms; now_ms += kPeriodMs) {
    for (int p = 0; p < kMeters; ++p) {
      const auto i = static_cast<size_t>(p);
      if (p >= kMeters - kVanishing && now_ms >= flip_at[i]) {
        gone[i] = !gone[i];
        flip_at[i] = now_ms + vanish_ms(rng);
        PortStateChange c;
        c.port = p;
        c.time = clock();
        c.state = gone[i] ? PortState::gone : PortState::online;
        engine.on_port_state(c);
      }
      if (gone[i]) continue;
      // A walk around the limit, pulled back toward it: it crosses every few seconds.
      flow[i] += step(rng) + 0.1 * (60.0 - flow[i]);
      Reading r;
      r.port = p;
      r.time = clock();
      r.flow = flow[i];
      r.total = 1000.0 + now_ms / 1000.0;
      engine.on_reading(r);
    }
    if (now_ms % 1000 == 0) engine.tick();
  }
  Result res;
  res.flood_count = engine.raised_recently();
  journal.stop();
  res.wall_s = duration<double>(steady_clock::now() - wall0).count();

  sqlite3* db = nullptr;
  sqlite3_open_v2((folder + "/tgfmon-history.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  res.rows = count(db, "SELECT count(*) FROM alarms");
  const double tens = std::max(1.0, minutes / 10.0);
  res.rows_per_10min = res.rows / (kMeters * tens);
  // The most rows one meter raised in any ten minutes (a window from each of its raises).
  res.rows_per_10min_max = count(db,
                                 "SELECT max(n) FROM (SELECT count(*) AS n FROM alarms a JOIN alarms b "
                                 "ON a.port = b.port AND b.raised >= a.raised AND b.raised < a.raised + 600 "
                                 "GROUP BY a.id)");
  res.offline_rows_per_10min = count(db, "SELECT count(*) FROM alarms WHERE kind = 'offline'") / (kVanishing * tens);
  sqlite3_close(db);
  long lines = 0, most = 0;
  for (const auto& [port, n] : sink.lines) {
    lines += n;
    most = std::max(most, n);
  }
  res.lines_per_min = static_cast<double>(lines) / (kMeters * minutes);
  res.lines_per_min_max = static_cast<double>(most) / minutes;
  return res;
}

void print(const char* name, const Result& r) {
  std::printf("%-22s %7ld %10.2f %10.2f %12.2f %10.2f %10.2f %7d %7.1f\n", name, r.rows, r.rows_per_10min,
              r.rows_per_10min_max, r.offline_rows_per_10min, r.lines_per_min, r.lines_per_min_max, r.flood_count,
              r.wall_s);
}

}  // namespace

int main(int argc, char** argv) {
  const int minutes = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 600) : 10;
  std::string folder;
  if (argc > 2) {
    folder = argv[2];
  } else {
    char tmpl[] = "/tmp/bench_alarm_storm_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    folder = tmpl;
  }
  std::printf("bench_alarm_storm: %d meters at %d ms for %d simulated minutes (%d wandering, no delay; %d "
              "wandering, 5 s delay; %d vanishing every 2-5 s)\n",
              kMeters, kPeriodMs, minutes, kWanderNoDelay, kWanderDelayed, kVanishing);
  std::printf("%-22s %7s %10s %10s %12s %10s %10s %7s %7s\n", "", "rows", "rows/10min", "max/10min",
              "offline/10min", "lines/min", "max/min", "flood", "wall s");
  const Result before = storm(folder + "/undamped", minutes, false);
  print("undamped (as before)", before);
  const Result after = storm(folder + "/damped", minutes, true);
  print("chattering + delay", after);
  std::printf("rows: %.1fx fewer; log lines: %.1fx fewer\n", before.rows / std::max(1.0, double(after.rows)),
              before.lines_per_min / std::max(1e-9, after.lines_per_min));
  const bool ok = after.rows_per_10min_max <= 3.0 && after.lines_per_min_max <= 1.0;
  std::printf("goal (at most 3 rows per meter per 10 minutes, 1 line per meter per minute): %s\n",
              ok ? "met" : "NOT met");
  if (argc <= 2) std::filesystem::remove_all(folder);
  return ok ? 0 : 2;
}
