// bench_plant_flood: what a stranger on the broker costs the historian. For
// each flood and each program given (the built tgfmon beside this bench, and
// with --before another build of it, side by side in one run) it starts a
// local Mosquitto, the program as `tgfmon --headless` with [plant] and four
// simulated meters of its own polled every 200 ms, lets it settle, then sends
// the flood from one MQTT client and gives the program time to take it in.
//
//   bench_plant_flood [--before PATH/tgfmon] [--floods digits,meters,names,small,big] [--settle-s 10]
//
// Floods: small   200,000 valid small readings (50 stations x 16 ports)
//         big     1,000 payloads of 256 KiB
//         digits  5,000 readings whose total is 29 KB of digits (1.999…, a finite number)
//         meters  76,800 meters (300 stations x 256 ports), one reading each
//         names   10,000 bad messages, each from a station name of its own
// Prints per run: the RSS growth (peak and at the end, over the RSS before
// the flood), the history file's growth (db, WAL and shm after the program
// stopped, over their size before the flood), the plant view's log lines
// during the flood, and the pace of polling (the meters' replies a second
// during the flood over those before it).
#include <fcntl.h>
#include <mosquitto.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mosquitto_broker.h"
#include "child_process.h"
#include "proc_stats.h"
#include "sim_meters.h"

namespace {

using tgf::bench::process_status_kb;
using tgf::bench::slurp;
using tgf::bench::spawn;
using tgf::bench::wait_exit;
using tgf::bench::wait_for;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kMeters = 4;
constexpr int kPeriodMs = 200;

long long file_bytes(const fs::path& db) {
  long long n = 0;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ec;
    const auto s = fs::file_size(db.string() + suffix, ec);
    if (!ec) n += static_cast<long long>(s);
  }
  return n;
}

// The plant view's lines in the program's output.
int plant_lines(const std::string& out) {
  int n = 0;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    n += line.find("全厂视图") != std::string::npos || line.find("]:站点 ") != std::string::npos;
  return n;
}

std::string iso_now() {
  const std::time_t s = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&s, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string reading(int port, const std::string& total) {
  return R"({"time":")" + iso_now() + R"(","port":)" + std::to_string(port) + R"(,"name":"f","flow":1.25,"unit":"M3",)"
         R"("total":)" + total + R"(,"loss":0,"state":"ok"})";
}

struct Message {
  std::string topic, payload;
};

// The flood's i-th message.
Message flood_message(const std::string& flood, int i) {
  if (flood == "small") return {"f" + std::to_string(i % 50) + "/com" + std::to_string(i / 50 % 16) + "/reading", reading(i / 50 % 16, "100.5")};
  if (flood == "big") return {"f" + std::to_string(i % 50) + "/com1/reading", std::string(256 * 1024, '7')};
  if (flood == "digits")
    return {"f" + std::to_string(i % 50) + "/com" + std::to_string(i / 50) + "/reading", reading(i / 50, "1." + std::string(29 * 1024, '9'))};
  if (flood == "meters") return {"m" + std::to_string(i / 256) + "/com" + std::to_string(i % 256) + "/reading", reading(i % 256, "1")};
  return {"bad" + std::to_string(i) + "/com1/reading", "{not json"};  // names
}

int flood_size(const std::string& flood) {
  if (flood == "small") return 200000;
  if (flood == "big") return 1000;
  if (flood == "digits") return 5000;
  if (flood == "meters") return 76800;
  return 10000;
}

// Sends the flood at QoS 0 from one client; false when the broker was not reached.
bool send_flood(int port, const std::string& flood) {
  mosquitto* m = mosquitto_new("bench-flooder", true, nullptr);
  if (!m || mosquitto_connect(m, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS) return false;
  mosquitto_loop_start(m);
  const int n = flood_size(flood);
  for (int i = 0; i < n; ++i) {
    const Message msg = flood_message(flood, i);
    while (mosquitto_publish(m, nullptr, msg.topic.c_str(), static_cast<int>(msg.payload.size()), msg.payload.data(), 0,
                             false) == MOSQ_ERR_NOMEM)
      std::this_thread::sleep_for(1ms);
    // Keep the client's own queue short: the broker, not this process, buffers.
    if (i % 500 == 499) std::this_thread::sleep_for(std::chrono::milliseconds(flood == "big" || flood == "digits" ? 20 : 2));
  }
  std::this_thread::sleep_for(500ms);
  mosquitto_disconnect(m);
  mosquitto_loop_stop(m, false);
  mosquitto_destroy(m);
  return true;
}

struct Result {
  double rss_before_mb = 0, peak_growth_mb = 0, end_growth_mb = 0, history_growth_mb = 0, pace = 0;
  int lines = 0, status = 0;
  bool ok = false;
};

Result run(const std::string& program, const std::string& flood, int settle_s) {
  Result r;
  const fs::path dir = fs::temp_directory_path() / ("tgf-bench-flood-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "cfg");
  fs::create_directories(dir / "ports");
  tgf::test::MosquittoBroker broker;
  if (const std::string e = broker.start(); !e.empty()) {
    std::fprintf(stderr, "broker: %s\n", e.c_str());
    return r;
  }
  bench::Meters sim((dir / "ports").string(), 1);
  std::string definitions = "[com]\r\n";
  for (int p = 0; p < kMeters; ++p) {
    tgfsim::MeterConfig m;
    m.port = p;
    sim.add(m);
    definitions += "com" + std::to_string(p) + "=1,50,M3,m" + std::to_string(p) + ",8\r\n";
  }
  sim.start();
  std::ofstream(dir / "cfg" / "tgfmon.ini", std::ios::binary)
      << "[system]\r\nfresh=" << kPeriodMs << "\r\nrate=5\r\n[plant]\r\nenabled=1\r\nhost=127.0.0.1\r\nport="
      << broker.port() << "\r\ntopics=+\r\nclient_id=bench-flood-historian\r\n";
  std::ofstream(dir / "cfg" / "tgfmon.cfg", std::ios::binary) << definitions;
  const fs::path out = dir / "out.txt";
  const pid_t pid = spawn({program, "--headless", "--config", (dir / "cfg").string()}, out,
                          {"TGFMON_PORTS=" + (dir / "ports").string(), "TGFMON_PORT_DEFAULTS=0",
                           "XDG_CONFIG_HOME=" + (dir / "xdg").string(), "XDG_DATA_HOME=" + (dir / "xdg").string()});
  if (!wait_for(out, "全厂视图：已连接 broker", 30s)) {
    std::fprintf(stderr, "%s did not connect:\n%s\n", program.c_str(), slurp(out).c_str());
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return r;
  }
  auto replies = [&] {
    uint64_t n = 0;
    for (int p = 0; p < kMeters; ++p) n += sim.stats(p).replies;
    return n;
  };
  std::this_thread::sleep_for(3s);  // the polling and the history file under way
  const auto q0 = std::chrono::steady_clock::now();
  const uint64_t replies0 = replies();
  std::this_thread::sleep_for(5s);
  const double quiet_rate = static_cast<double>(replies() - replies0) /
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - q0).count();
  const fs::path db = dir / "cfg" / "tgfmon-history.db";
  const long long db0 = file_bytes(db);
  const long rss0 = process_status_kb(pid, "VmRSS:");
  const int lines0 = plant_lines(slurp(out));

  std::atomic<bool> sampling{true};
  std::atomic<long> peak{rss0};
  std::thread sampler([&] {
    while (sampling) {
      const long v = process_status_kb(pid, "VmRSS:");
      if (v > peak) peak = v;
      std::this_thread::sleep_for(50ms);
    }
  });
  const auto f0 = std::chrono::steady_clock::now();
  const uint64_t replies1 = replies();
  const bool sent = send_flood(broker.port(), flood);
  std::this_thread::sleep_for(std::chrono::seconds(settle_s));
  const double flood_rate = static_cast<double>(replies() - replies1) /
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - f0).count();
  const long rss1 = process_status_kb(pid, "VmRSS:");
  sampling = false;
  sampler.join();
  kill(pid, SIGTERM);
  r.status = wait_exit(pid, 120s);
  sim.stop();
  broker.stop();
  r.ok = sent;
  r.rss_before_mb = rss0 / 1024.0;
  r.peak_growth_mb = (peak - rss0) / 1024.0;
  r.end_growth_mb = (rss1 - rss0) / 1024.0;
  r.history_growth_mb = (file_bytes(db) - db0) / 1048576.0;
  r.lines = plant_lines(slurp(out)) - lines0;
  r.pace = quiet_rate > 0 ? flood_rate / quiet_rate : 0;
  fs::remove_all(dir);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::string before;
  std::string floods = "digits,meters,names,small,big";
  int settle_s = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--before") before = argv[i + 1];
    else if (a == "--floods") floods = argv[i + 1];
    else if (a == "--settle-s") settle_s = std::atoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "usage: %s [--before PATH/tgfmon] [--floods digits,meters,names,small,big] [--settle-s N]\n",
                   argv[0]);
      return 2;
    }
  }
  mosquitto_lib_init();
  const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
  std::vector<std::pair<std::string, std::string>> programs;
  if (!before.empty()) programs.emplace_back("before", before);
  programs.emplace_back("after", (bin / "tgfmon").string());
  std::printf("bench_plant_flood: %d simulated meters polled every %d ms, history on; floods sent at QoS 0 from one "
              "client, then %d s to take them in\n",
              kMeters, kPeriodMs, settle_s);
  std::printf("| flood | program | RSS before MB | RSS growth peak MB | RSS growth end MB | history growth MB | plant log "
              "lines | polling pace (flood / quiet) | exit |\n|---|---|---|---|---|---|---|---|---|\n");
  std::stringstream list(floods);
  for (std::string flood; std::getline(list, flood, ',');) {
    for (const auto& [name, program] : programs) {
      const Result r = run(program, flood, settle_s);
      if (!r.ok) {
        std::printf("| %s | %s | failed |\n", flood.c_str(), name.c_str());
        continue;
      }
      std::printf("| %s | %s | %.1f | %.1f | %.1f | %.2f | %d | %.3f | %d |\n", flood.c_str(), name.c_str(),
                  r.rss_before_mb, r.peak_growth_mb, r.end_growth_mb, r.history_growth_mb, r.lines, r.pace, r.status);
      std::fflush(stdout);
    }
  }
  mosquitto_lib_cleanup();
  return 0;
}
