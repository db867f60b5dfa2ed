// bench_plant: the historian at plant scale. Starts a local Mosquitto, a
// `tgfmon --headless` with [plant] and no port of its own, and plant_publisher
// (N stations x M meters every period); after S seconds it stops the
// publisher, gives the historian time to write, stops it and reads its SQLite
// file back.
//
//   bench_plant [--stations 20] [--meters 256] [--period-ms 1000] [--seconds 60] [--window 1]
//
// With --window 1 the plant view is the window instead (run it under
// xvfb-run -a): its 总览 page shown at 1000x700, storing the history as well.
//
// Prints: readings offered a second; stored / offered (the readings counted in
// the file's minute rows of other stations); the historian's CPU (utime+stime
// over the publishing window, % of one core) and µs per stored reading; its
// RSS at the end of the window; the broker's CPU beside it.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mosquitto_broker.h"
#include "child_process.h"
#include "proc_stats.h"

namespace {

using tgf::bench::process_cpu_s;
using tgf::bench::process_status_kb;
using tgf::bench::slurp;
using tgf::bench::spawn;
using tgf::bench::wait_exit;
using tgf::bench::wait_for;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

long long stored_readings(const fs::path& db_path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return -1;
  sqlite3_stmt* st = nullptr;
  long long n = -1;
  if (sqlite3_prepare_v2(db, "SELECT coalesce(sum(replies), 0) FROM minutes WHERE station <> ''", -1, &st, nullptr) ==
          SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  int stations = 20, meters = 256, period_ms = 1000, seconds = 60, window = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const int v = std::atoi(argv[i + 1]);
    if (a == "--stations") stations = v;
    else if (a == "--meters") meters = v;
    else if (a == "--period-ms") period_ms = v;
    else if (a == "--seconds") seconds = v;
    else if (a == "--window") window = v;
    else {
      std::fprintf(stderr, "usage: %s [--stations N] [--meters N] [--period-ms N] [--seconds N] [--window 1]\n",
                   argv[0]);
      return 2;
    }
  }
  const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path dir = fs::temp_directory_path() / ("tgf-bench-plant-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "cfg");
  fs::create_directories(dir / "ports");

  tgf::test::MosquittoBroker broker;
  if (const std::string e = broker.start(); !e.empty()) {
    std::fprintf(stderr, "broker: %s\n", e.c_str());
    return 1;
  }
  std::ofstream(dir / "cfg" / "tgfmon.ini", std::ios::binary)
      << "[system]\r\nfresh=1000\r\n[plant]\r\nenabled=1\r\nhost=127.0.0.1\r\nport=" << broker.port()
      << "\r\ntopics=bench/+\r\nclient_id=bench-historian\r\n"
      // The window opens on its 总览 page (page 2).
      << "[window]\r\nleft=0\r\ntop=0\r\nwidth=1000\r\nheight=700\r\npage=2\r\n";
  std::ofstream(dir / "cfg" / "tgfmon.cfg", std::ios::binary) << "";
  std::vector<std::string> args = {(bin / "tgfmon").string(), "--config", (dir / "cfg").string()};
  if (!window) args.insert(args.begin() + 1, "--headless");
  const pid_t hist = spawn(args, dir / "historian.txt",
                           {"TGFMON_PORTS=" + (dir / "ports").string(), "TGFMON_PORT_DEFAULTS=0"});
  // The window writes its log to no output: it is given the time to connect.
  if (window) std::this_thread::sleep_for(8s);
  else if (!wait_for(dir / "historian.txt", "全厂视图：已连接 broker", 20s)) {
    std::fprintf(stderr, "historian did not connect:\n%s\n", slurp(dir / "historian.txt").c_str());
    return 1;
  }
  const pid_t broker_pid = [&] {
    // The broker is our child: the newest mosquitto process whose parent we are.
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string name = e.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string stat = slurp(e.path() / "stat");
      if (stat.find("(mosquitto)") == std::string::npos) continue;
      const size_t close = stat.rfind(')');
      std::istringstream in(stat.substr(close + 2));
      std::string state;
      long ppid = 0;
      in >> state >> ppid;
      if (ppid == getpid()) return static_cast<pid_t>(std::atol(name.c_str()));
    }
    return pid_t{-1};
  }();

  const double hist0 = process_cpu_s(hist), broker0 = broker_pid > 0 ? process_cpu_s(broker_pid) : 0;
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pub = spawn({(bin / "plant_publisher").string(), "--port", std::to_string(broker.port()), "--stations",
                           std::to_string(stations), "--meters", std::to_string(meters), "--period-ms",
                           std::to_string(period_ms), "--seconds", std::to_string(seconds), "--prefix", "bench"},
                          dir / "publisher.txt");
  // The window: the publisher's run, RSS taken near its end.
  std::this_thread::sleep_for(std::chrono::seconds(seconds) - 1s);
  const long rss = process_status_kb(hist, "VmRSS:");
  const int pub_status = wait_exit(pub, std::chrono::seconds(seconds + 60));
  const double window_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::this_thread::sleep_for(3s);  // the last messages through the broker and the historian
  const double hist1 = process_cpu_s(hist), broker1 = broker_pid > 0 ? process_cpu_s(broker_pid) : 0;
  kill(hist, SIGTERM);
  const int hist_status = wait_exit(hist, 60s);

  const std::string pub_out = slurp(dir / "publisher.txt");
  long long offered = 0;
  if (const size_t at = pub_out.rfind("offered "); at != std::string::npos && pub_out.rfind('\n', at) != std::string::npos)
    offered = std::atoll(pub_out.c_str() + at + 8);
  const long long stored = stored_readings(dir / "cfg" / "tgfmon-history.db");
  const double cpu = hist1 - hist0;
  std::printf("bench_plant: %s, %d stations x %d meters every %d ms for %d s (publisher exit %d, %s exit %d)\n",
              window ? "the window on its 总览 page" : "tgfmon --headless", stations, meters, period_ms, seconds,
              pub_status, window ? "window" : "historian", hist_status);
  std::printf("  readings offered        %lld  (%.0f /s)\n", offered, offered / static_cast<double>(seconds));
  std::printf("  stored / offered        %lld / %lld = %.4f\n", stored, offered,
              offered ? static_cast<double>(stored) / static_cast<double>(offered) : 0.0);
  std::printf("  its CPU                 %.1f %% of one core over %.1f s, %.1f us per stored reading\n",
              100 * cpu / window_s, window_s, stored > 0 ? cpu * 1e6 / static_cast<double>(stored) : 0.0);
  std::printf("  its RSS                 %.1f MB\n", rss / 1024.0);
  if (const size_t at = pub_out.rfind("offered "); at != std::string::npos)
    std::printf("  publisher               %s", pub_out.substr(at).c_str());
  if (broker_pid > 0) std::printf("  broker CPU              %.1f %% of one core\n", 100 * (broker1 - broker0) / window_s);
  const std::string hist_out = slurp(dir / "historian.txt");
  if (hist_out.find("丢弃") != std::string::npos || hist_out.find("无法识别") != std::string::npos)
    std::printf("  historian's log:\n%s\n", hist_out.c_str());
  broker.stop();
  fs::remove_all(dir);
  return 0;
}
