// bench_service: the real `tgfmon --headless` polling simulated meters, as a
// service manager runs it, with the history and the MQTT publisher off and on.
//
//   bench_service [--meters N] [--seconds S] [--periods MS,MS...] [--variants V,V...]
//                 [--variant-period MS] [--repeat R] [--sim-threads T] [--perf DIR] [--log DIR]
//                 [--delivery bytes|frames] [--traffic files|stdout]
//       defaults: 256 meters, 20 s, plain at 100,50,25,15 ms, then the variants
//       plain,history,mqtt,both at 50 ms (plain reused when it already ran at
//       that period), meters served by 8 simulator threads. --repeat R runs
//       the variants R rounds, one after the other, and gives each variant's
//       CPU against plain's of its own round (the median over the rounds).
//       --perf DIR records `perf record -g -p <pid>` of the program over each
//       row's measured window into DIR (figures of such a run are not clean).
//       --log DIR keeps each row's standard output (the traffic log) in DIR.
//
// Variants: plain (history_days=0, mqtt off), history (history on, mqtt off),
// script (not the program: bench/plain_poller.py, the plain Python script an
// integrator would write, reading and writing the descriptors directly; its
// traffic lines are counted by the same reader),
// mqtt (history off, publishing to a Mosquitto on loopback that this program
// starts), both. The program is the tgfmon beside this executable; it reads
// its settings from a scratch folder (--config) naming 9600 baud (rate=5) and
// the period, and opens only the simulated meters (TGFMON_PORTS, with
// TGFMON_PORT_DEFAULTS=0). Every meter paces its reply at 9600 baud: byte by
// byte (the default), or with --delivery frames each reply in one write when
// its last byte would have left, as a USB adapter hands over a frame.
//
// Columns:
//   offered    requests the simulated meters saw, from the program's start to its stop
//   decoded    exact 8-byte reply lines in the program's traffic log: its log files
//              (--log-dir, the default) or, with --traffic stdout, its standard output
//   lost       offered - decoded - stop; lost % of offered
//   stop       requests whose reply had not come in whole when the program
//              stopped: per meter, its requests less the whole replies in its
//              reply bytes laid end to end (replies late by a period or more
//              make this a few a meter)
//   glued      reply lines of more than 8 bytes; split: fewer than 8
//   sim late   replies whose byte pacing the simulator let fall behind by more
//              than the driver's frame gap allows (the simulator's fault)
//   broken     8-byte pieces that are no reply when each meter's reply bytes
//              (all its reply lines) are laid end to end: 0 when no byte went
//              missing, so that every loss is one of framing (glued, split)
//   CPU %      the program's utime+stime (/proc/<pid>/stat) over the measured
//              window, in % of one core; "bench %" the same for this process
//              (simulators, counters, subscriber) over the same window
//   us/dec     the program's CPU in the window per reply decoded in it (the
//              window's offered replies times the run's decoded share)
//   mqtt/s     readings the subscriber received per second in the window
//   mqtt recv  readings received in all; "missing" = decoded - received, after
//              the program ended and the broker went quiet
//   RSS MB     the program's resident memory at the window's end (VmRSS)
//   stop s     from SIGTERM to the program's exit; load: the one-minute load
//              average at the row's end (the cores are shared)
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mosquitto_broker.h"
#include "proc_stats.h"
#include "mqtt_subscriber.h"
#include "sim.h"
#include "sim_meters.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

using tgf::bench::process_cpu_s;
using tgf::bench::process_status_kb;
using tgf::bench::slurp;

using bench::gap_ms;
using bench::LatenessSampler;
using bench::Meters;
using bench::status_kb;

constexpr int kBaud = 9600;
constexpr int kRateIndex = 5;  // the settings' list: 1200, 1800, 2400, 4800, 7200, 9600

enum class Variant { plain, history, mqtt, both, script };

const char* name_of(Variant v) {
  switch (v) {
    case Variant::plain: return "plain";
    case Variant::history: return "history";
    case Variant::mqtt: return "mqtt";
    case Variant::both: return "both";
    case Variant::script: return "script";
  }
  return "?";
}

std::optional<Variant> parse_variant(const std::string& s) {
  for (Variant v : {Variant::plain, Variant::history, Variant::mqtt, Variant::both, Variant::script})
    if (s == name_of(v)) return v;
  return std::nullopt;
}

bool has_history(Variant v) { return v == Variant::history || v == Variant::both; }
bool has_mqtt(Variant v) { return v == Variant::mqtt || v == Variant::both; }

std::vector<std::string> split_commas(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, ',')) out.push_back(item);
  return out;
}

double self_cpu_s() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(ru.ru_utime) + s(ru.ru_stime);
}

double seconds_between(Steady::time_point a, Steady::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Reads the program's standard output as it comes (a pipe, as a service
// manager's journal would) and sorts the traffic lines.
class TrafficCounter {
 public:
  // `copy`: when not empty, every byte read also goes into this file.
  TrafficCounter(int fd, const std::string& copy) : fd_(fd), thread_([this, copy] { run(copy); }) {}
  ~TrafficCounter() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  long long decoded() const { return decoded_; }
  long long glued() const { return glued_; }
  long long split() const { return split_; }
  long long requests() const { return requests_; }
  // Per port: requests, and whole replies in its reply bytes laid end to end.
  const std::array<long long, 256>& requests_of() const { return port_requests_; }
  const std::array<long long, 256>& whole_replies() const { return whole_; }
  // Eight-byte pieces of those streams that are no reply (a digit of the total
  // above 9, or a total below the one before): bytes went missing between.
  long long broken() const { return broken_; }
  const std::string& other_lines() const { return other_; }

 private:
  void run(const std::string& copy) {
    std::unique_ptr<FILE, int (*)(FILE*)> out(copy.empty() ? nullptr : std::fopen(copy.c_str(), "wb"), &std::fclose);
    std::string pending;
    char buf[1 << 16];
    for (;;) {
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (out) std::fwrite(buf, 1, static_cast<size_t>(n), out.get());
      pending.append(buf, static_cast<size_t>(n));
      size_t start = 0;
      for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
        line(std::string_view(pending).substr(start, nl - start));
      pending.erase(0, start);
    }
    if (!pending.empty()) line(pending);
    close(fd_);
  }

  static bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

  // "[hh:mm:ss]:comN-->XX" or "[hh:mm:ss]:comN <--XX XX ... XX "; anything else
  // (scan lines, the publisher's and the history's lines) is kept for the report.
  void line(std::string_view s) {
    auto other = [&] {
      if (s.ends_with("....ok!")) return;  // the scan's line for each opened port
      if (other_.size() < 4000) other_.append(s).push_back('\n');
    };
    if (s.size() < 15 || s[0] != '[' || s[9] != ']' || s.substr(10, 4) != ":com") return other();
    size_t i = 14;
    int port = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && port < 1000) port = port * 10 + (s[i++] - '0');
    if (i == 14 || port > 255) return other();
    const std::string_view rest = s.substr(i);
    if (rest.rfind("-->", 0) == 0) {
      ++requests_;
      ++port_requests_[static_cast<size_t>(port)];

      return;
    }
    if (rest.rfind(" <--", 0) != 0) return other();
    const std::string_view bytes = rest.substr(4);
    if (bytes.size() % 3 != 0) return other();
    for (size_t b = 0; b < bytes.size(); b += 3)
      if (!hex_digit(bytes[b]) || !hex_digit(bytes[b + 1]) || bytes[b + 2] != ' ') return other();
    const size_t count = bytes.size() / 3;
    Stream& st = streams_[static_cast<size_t>(port)];
    for (size_t b = 0; b < count; ++b) {
      st.piece[st.have++] = static_cast<uint8_t>(std::stoi(std::string(bytes.substr(3 * b, 2)), nullptr, 16));
      if (st.have < 8) continue;
      st.have = 0;
      ++whole_[static_cast<size_t>(port)];
      uint64_t total = 0;
      bool digits = true;
      for (int k = 0; k < 6; ++k) {
        const int hi = st.piece[k] >> 4, lo = st.piece[k] & 15;
        digits = digits && hi <= 9 && lo <= 9;
        total = total * 100 + static_cast<uint64_t>(hi * 10 + lo);
      }
      if (!digits || total < st.total) ++broken_;
      st.total = total;
    }
    if (count == 8)
      ++decoded_;
    else if (count > 8)
      ++glued_;
    else
      ++split_;
  }

  int fd_;
  std::atomic<long long> decoded_{0}, glued_{0}, split_{0}, requests_{0};
  struct Stream {
    uint8_t piece[8] = {};
    int have = 0;
    uint64_t total = 0;
  };
  std::array<Stream, 256> streams_{};
  std::array<long long, 256> whole_{};
  long long broken_ = 0;
  std::array<long long, 256> port_requests_{};
  std::string other_;
  std::thread thread_;
};

struct Options {
  int meters = 256;
  double seconds = 20;
  std::vector<int> periods{100, 50, 25, 15};
  std::vector<Variant> variants{Variant::plain, Variant::history, Variant::mqtt, Variant::both};
  bool whole_frames = false;  // each reply in one write at its last byte's time
  bool traffic_to_files = true;  // the traffic log in --log-dir files (as a service keeps it), else --traffic
  int variant_period = 50;
  int sim_threads = 8;
  int repeat = 1;
  std::string perf_dir;
  std::string log_dir;
};

struct Row {
  Variant variant = Variant::plain;
  int meters = 0, period = 0;
  double window_s = 0, stop_s = 0;
  unsigned long long offered = 0, sim_late = 0;
  long long decoded = 0, glued = 0, split = 0, at_stop = 0, broken = 0;
  double load = 0;  // the machine's one-minute load average at the row's end
  double cpu_percent = 0, bench_percent = 0, us_per_decoded = 0;
  double mqtt_per_s = -1;
  long long mqtt_received = -1;
  double rss_mb = 0;
  bool ok = true;
};

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
  if (!out) {
    std::fprintf(stderr, "bench_service: cannot write %s\n", p.c_str());
    std::exit(1);
  }
}

fs::path own_folder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

// Starts `tgfmon --headless --config <cfg>` with its standard output on a pipe
// (returned in out_fd) and its standard error in a file.
pid_t start_program(const fs::path& program, const fs::path& cfg, const fs::path& scratch, bool traffic_to_files,
                    int& out_fd, const std::vector<std::string>& script = {}) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    std::perror("bench_service: pipe");
    std::exit(1);
  }
  const std::string err_path = (scratch / "stderr.txt").string();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("bench_service: fork");
    std::exit(1);
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives the benchmark
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fds[1], 1);
    dup2(err, 2);
    unsetenv("DISPLAY");  // a service has none
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    if (!script.empty()) {
      std::vector<char*> argv;
      for (const std::string& a : script) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    // The traffic as a service writes it: to the day's log file, with only the
    // events on standard output; or all of it on standard output (--traffic).
    std::string exe = program.string(), a1 = "--headless", a2 = "--config", a3 = cfg.string(),
                a4 = traffic_to_files ? "--log-dir" : "--traffic", a5 = (scratch / "logs").string();
    char* argv[] = {exe.data(), a1.data(), a2.data(), a3.data(), a4.data(), traffic_to_files ? a5.data() : nullptr,
                    nullptr};
    execv(exe.c_str(), argv);
    _exit(127);
  }
  close(fds[1]);
  out_fd = fds[0];
  return pid;
}

// Waits for the child to end; false after `limit`.
bool wait_exit(pid_t pid, std::chrono::milliseconds limit, int& status) {
  const auto end = Steady::now() + limit;
  while (Steady::now() < end) {
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

pid_t start_perf(const std::string& dir, pid_t target, const std::string& name, double seconds) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::string out = dir + "/" + name + ".data", p = std::to_string(target),
                secs = std::to_string(static_cast<int>(seconds + 0.5));
    const char* argv[] = {"perf", "record", "-g", "-p", p.c_str(), "-o", out.c_str(), "--", "sleep", secs.c_str(), nullptr};
    execvp("perf", const_cast<char**>(argv));
    _exit(127);
  }
  return pid;
}

Row run_row(const Options& o, Variant variant, int period_ms, const fs::path& program,
            tgf::test::MosquittoBroker* broker, int row_number) {
  Row r;
  r.variant = variant;
  r.meters = o.meters;
  r.period = period_ms;

  char scratch_template[] = "/tmp/tgf-bench-service-XXXXXX";
  if (!mkdtemp(scratch_template)) {
    std::perror("bench_service: mkdtemp");
    std::exit(1);
  }
  const fs::path scratch = scratch_template;
  const fs::path ports = scratch / "ports", cfg = scratch / "cfg";
  fs::create_directories(ports);
  fs::create_directories(cfg);
  setenv("TGFMON_PORTS", ports.c_str(), 1);
  setenv("TGFMON_PORT_DEFAULTS", "0", 1);
  setenv("XDG_CONFIG_HOME", (scratch / "xdg-config").c_str(), 1);
  setenv("XDG_DATA_HOME", (scratch / "xdg-data").c_str(), 1);

  auto sim = std::make_unique<Meters>(ports.string(), o.sim_threads);
  std::string definitions = "[com]\r\n";
  for (int p = 0; p < o.meters; ++p) {
    tgfsim::MeterConfig m;
    m.port = p;
    m.address = 1;
    m.full_scale = 50;
    m.pace_baud = kBaud;  // at the line speed: byte by byte, or each frame at its last byte's time
    m.pace_whole = o.whole_frames;
    sim->add(m);
    definitions += "com" + std::to_string(p) + "=1,50,M3,m" + std::to_string(p) + ",8\r\n";
  }
  sim->start();

  const std::string topic = "bench/r" + std::to_string(row_number);
  std::string ini = "[system]\r\nfresh=" + std::to_string(period_ms) + "\r\nrate=" + std::to_string(kRateIndex) +
                    "\r\nhistory_days=" + (has_history(variant) ? "90" : "0") + "\r\n";
  if (has_mqtt(variant))
    ini += "[mqtt]\r\nenabled=1\r\nhost=127.0.0.1\r\nport=" + std::to_string(broker->port()) + "\r\ntopic=" + topic +
           "\r\nclient_id=tgfmon-bench-" + std::to_string(row_number) + "\r\nqos=1\r\n";
  else
    ini += "[mqtt]\r\nenabled=0\r\n";
  write_file(cfg / "tgfmon.ini", ini);
  write_file(cfg / "tgfmon.cfg", definitions);

  std::unique_ptr<tgf::test::MqttSubscriber> sub;
  if (has_mqtt(variant)) {
    sub = std::make_unique<tgf::test::MqttSubscriber>(broker->port(), topic + "/+/reading");
    sub->count_only();
    if (const std::string e = sub->start(); !e.empty()) {
      std::fprintf(stderr, "bench_service: subscriber: %s\n", e.c_str());
      std::exit(1);
    }
  }

  int out_fd = -1;
  fs::remove_all(scratch / "logs");
  // The script prints its traffic; the program writes it as its options say.
  const bool to_files = o.traffic_to_files && variant != Variant::script;
  std::vector<std::string> script;
  if (variant == Variant::script)
    script = {"python3", TGF_PLAIN_POLLER, "--ports", ports.string(), "--meters", std::to_string(o.meters),
              "--period", std::to_string(period_ms)};
  const pid_t pid = start_program(program, cfg, scratch, to_files, out_fd, script);
  const std::string row_name =
      std::string(name_of(variant)) + "-" + std::to_string(o.meters) + "x" + std::to_string(period_ms);
  std::unique_ptr<TrafficCounter> stdout_lines = std::make_unique<TrafficCounter>(
      out_fd, o.log_dir.empty() ? std::string() : o.log_dir + "/" + row_name + (to_files ? ".out" : ".log"));
  LatenessSampler sampler(*sim, o.meters, kBaud, std::max(2, period_ms / 2));

  // Polling has begun when every meter has seen a request; a moment later the
  // start-up (opening 256 ports, the history file, the broker's connection) is over.
  auto all_asked = [&] {
    for (int p = 0; p < o.meters; ++p)
      if (sim->stats(p).requests == 0) return false;
    return true;
  };
  const auto give_up = Steady::now() + 30s;
  int status = 0;
  while (!all_asked()) {
    if (waitpid(pid, &status, WNOHANG) == pid || Steady::now() > give_up) {
      std::fprintf(stderr, "bench_service: the program did not poll every meter; its standard error:\n%s\n",
                   slurp(scratch / "stderr.txt").c_str());
      std::exit(1);
    }
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(1s);

  auto offered_now = [&] {
    unsigned long long n = 0;
    for (int p = 0; p < o.meters; ++p) n += sim->stats(p).requests;
    return n;
  };
  const unsigned long long offered0 = offered_now();
  const size_t mqtt0 = sub ? sub->count() : 0;
  const double cpu0 = process_cpu_s(pid), self0 = self_cpu_s();
  const auto t0 = Steady::now();
  pid_t perf = -1;
  if (!o.perf_dir.empty() && variant == Variant::plain)
    perf = start_perf(o.perf_dir, pid, row_name, o.seconds);
  std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
  const double cpu1 = process_cpu_s(pid), self1 = self_cpu_s();
  const auto t1 = Steady::now();
  const unsigned long long offered1 = offered_now();
  const size_t mqtt1 = sub ? sub->count() : 0;
  r.rss_mb = static_cast<double>(process_status_kb(pid, "VmRSS:")) / 1024.0;
  if (perf > 0) waitpid(perf, nullptr, 0);

  kill(pid, SIGTERM);
  if (!wait_exit(pid, 60s, status)) {
    std::fprintf(stderr, "bench_service: the program did not end within 60 s of SIGTERM\n");
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    r.ok = false;
  }
  r.stop_s = seconds_between(t1, Steady::now());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_service: the program ended with status %d; its standard error:\n%s\n", status,
                 slurp(scratch / "stderr.txt").c_str());
    r.ok = false;
  }
  stdout_lines->join();
  std::unique_ptr<TrafficCounter> file_lines;
  if (to_files) {
    // The day's files, in date order, read as one stream (a row may cross midnight).
    std::vector<fs::path> days;
    for (const auto& e : fs::directory_iterator(scratch / "logs")) days.push_back(e.path());
    std::sort(days.begin(), days.end());
    const fs::path all = scratch / "traffic-all.log";
    {
      std::ofstream out(all, std::ios::binary);
      for (const fs::path& d : days) out << std::ifstream(d, std::ios::binary).rdbuf();
    }
    const int fd = open(all.c_str(), O_RDONLY | O_CLOEXEC);
    file_lines = std::make_unique<TrafficCounter>(
        fd, o.log_dir.empty() ? std::string() : o.log_dir + "/" + row_name + ".log");
    file_lines->join();
  }
  const TrafficCounter& traffic = to_files ? *file_lines : *stdout_lines;
  r.sim_late = sampler.finish();

  r.window_s = seconds_between(t0, t1);
  r.decoded = traffic.decoded();
  r.glued = traffic.glued();
  r.split = traffic.split();
  for (int p = 0; p < o.meters; ++p) {
    r.offered += sim->stats(p).requests;
    const size_t i = static_cast<size_t>(p);
    r.at_stop += std::max(0LL, traffic.requests_of()[i] - traffic.whole_replies()[i]);
  }
  r.broken = traffic.broken();
  r.load = std::atof(slurp("/proc/loadavg").c_str());
  if (static_cast<long long>(r.offered) != traffic.requests())
    std::fprintf(stderr, "bench_service: the meters saw %llu requests, the program logged %lld\n", r.offered,
                 traffic.requests());
  sim->stop();

  const double cpu = cpu1 - cpu0;
  r.cpu_percent = 100.0 * cpu / r.window_s;
  r.bench_percent = 100.0 * (self1 - self0) / r.window_s;
  const double decoded_share = r.offered ? static_cast<double>(r.decoded) / static_cast<double>(r.offered) : 0;
  const double decoded_in_window = static_cast<double>(offered1 - offered0) * decoded_share;
  r.us_per_decoded = decoded_in_window > 0 ? cpu * 1e6 / decoded_in_window : 0;

  if (sub) {
    r.mqtt_per_s = static_cast<double>(mqtt1 - mqtt0) / r.window_s;
    // The program sends what it holds before it ends; wait until nothing more comes.
    size_t last = sub->count();
    for (auto quiet_since = Steady::now(); Steady::now() - quiet_since < 1s;) {
      std::this_thread::sleep_for(100ms);
      if (const size_t now = sub->count(); now != last) {
        last = now;
        quiet_since = Steady::now();
      }
    }
    r.mqtt_received = static_cast<long long>(last);
  }

  const std::string others = traffic.other_lines();
  for (const char* word : {"MQTT", "历史", "失败", "错误"})
    if (others.find(word) != std::string::npos) {
      std::fprintf(stderr, "bench_service: %s %d ms, lines besides the traffic:\n%s", name_of(variant), period_ms,
                   others.c_str());
      break;
    }
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return r;
}

void print_header() {
  std::printf("%-8s %6s %6s %5s %8s %8s %7s %7s %5s %6s %6s %8s %7s %6s %7s %7s %7s %9s %7s %6s %6s %5s\n", "variant",
              "meters", "period", "s", "offered", "decoded", "lost", "lost %", "stop", "glued", "split", "sim late",
              "broken", "CPU %", "bench %", "us/dec", "mqtt/s", "mqtt recv", "missing", "RSS MB", "stop s", "load");
}

void print_row(const Row& r) {
  const long long lost = static_cast<long long>(r.offered) - r.decoded - r.at_stop;
  const double lost_pct = r.offered ? 100.0 * static_cast<double>(lost) / static_cast<double>(r.offered) : 0;
  char mqtt[3][24] = {"-", "-", "-"};
  if (r.mqtt_received >= 0) {
    std::snprintf(mqtt[0], sizeof mqtt[0], "%.0f", r.mqtt_per_s);
    std::snprintf(mqtt[1], sizeof mqtt[1], "%lld", r.mqtt_received);
    std::snprintf(mqtt[2], sizeof mqtt[2], "%lld", r.decoded - r.mqtt_received);
  }
  std::printf("%-8s %6d %6d %5.1f %8llu %8lld %7lld %7.2f %5lld %6lld %6lld %8llu %7lld %6.1f %7.1f %7.1f %7s %9s %7s "
              "%6.1f %6.1f %5.1f%s\n",
              name_of(r.variant), r.meters, r.period, r.window_s, r.offered, r.decoded, lost, lost_pct, r.at_stop,
              r.glued, r.split, r.sim_late, r.broken, r.cpu_percent, r.bench_percent, r.us_per_decoded, mqtt[0],
              mqtt[1], mqtt[2], r.rss_mb, r.stop_s, r.load, r.ok ? "" : "  (program failed)");
  std::fflush(stdout);
}

int usage() {
  std::fprintf(stderr,
               "usage: bench_service [--meters N] [--seconds S] [--periods MS,MS...] [--variants V,V...]\n"
               "                     [--variant-period MS] [--repeat R] [--sim-threads T]\n"
               "                     [--perf DIR] [--log DIR] [--delivery bytes|frames] [--traffic files|stdout]\n"
               "meters 1..256; variants of plain, history, mqtt, both, script; an empty list (\"\") runs none\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (opt == "--meters") {
      o.meters = std::atoi(value.c_str());
    } else if (opt == "--seconds") {
      o.seconds = std::atof(value.c_str());
    } else if (opt == "--periods") {
      o.periods.clear();
      for (const auto& p : split_commas(value)) o.periods.push_back(std::atoi(p.c_str()));
    } else if (opt == "--variants") {
      o.variants.clear();
      for (const auto& v : split_commas(value)) {
        const auto parsed = parse_variant(v);
        if (!parsed) return usage();
        o.variants.push_back(*parsed);
      }
    } else if (opt == "--variant-period") {
      o.variant_period = std::atoi(value.c_str());
    } else if (opt == "--sim-threads") {
      o.sim_threads = std::atoi(value.c_str());
    } else if (opt == "--repeat") {
      o.repeat = std::atoi(value.c_str());
    } else if (opt == "--log") {
      o.log_dir = value;
    } else if (opt == "--perf") {
      o.perf_dir = value;
    } else if (opt == "--delivery" && (value == "bytes" || value == "frames")) {
      o.whole_frames = value == "frames";
    } else if (opt == "--traffic" && (value == "files" || value == "stdout")) {
      o.traffic_to_files = value == "files";
    } else {
      return usage();
    }
  }
  if (o.meters < 1 || o.meters > 256 || !(o.seconds > 0) || o.variant_period <= 0 || o.repeat < 1 || o.sim_threads < 1 ||
      o.sim_threads > 64 || std::any_of(o.periods.begin(), o.periods.end(), [](int p) { return p <= 0; }))
    return usage();

  for (const std::string& dir : {o.log_dir, o.perf_dir})
    if (!dir.empty()) fs::create_directories(dir);
  const fs::path program = own_folder() / "tgfmon";
  if (access(program.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "bench_service: no program at %s (build the target tgfmon)\n", program.c_str());
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<tgf::test::MosquittoBroker> broker;
  if (std::any_of(o.variants.begin(), o.variants.end(), has_mqtt)) {
    broker = std::make_unique<tgf::test::MosquittoBroker>();
    if (const std::string e = broker->start(); !e.empty()) {
      std::fprintf(stderr, "bench_service: broker: %s\n", e.c_str());
      return 1;
    }
  }

  std::printf("tgfmon --headless against %d simulated meters at %d baud (%d simulator threads, %s), %g s "
              "measured a row;\nthe program%s and the simulators share this machine's %ld cores\n",
              o.meters, kBaud, o.sim_threads, o.whole_frames ? "each reply in one piece" : "byte by byte", o.seconds,
              broker ? ", the broker, the subscriber" : "",
              sysconf(_SC_NPROCESSORS_ONLN));
  print_header();
  int row_number = 0;
  std::optional<Row> plain_at_variant_period;
  for (int period : o.periods) {
    const Row r = run_row(o, Variant::plain, period, program, broker.get(), ++row_number);
    if (period == o.variant_period) plain_at_variant_period = r;
    print_row(r);
  }
  if (!o.variants.empty()) {
    std::printf("\nvariants at %d ms%s\n", o.variant_period, o.repeat > 1 ? ", rounds one after the other" : "");
    print_header();
    // Per variant, its CPU and us/dec against plain's in the same round.
    std::vector<std::vector<double>> cpu_ratio(o.variants.size()), us_ratio(o.variants.size());
    for (int round = 0; round < o.repeat; ++round) {
      std::vector<Row> rows;
      for (Variant v : o.variants) {
        if (v == Variant::plain && round == 0 && plain_at_variant_period) {
          rows.push_back(*plain_at_variant_period);
        } else {
          rows.push_back(run_row(o, v, o.variant_period, program, broker.get(), ++row_number));
        }
        print_row(rows.back());
      }
      const auto base =
          std::find_if(rows.begin(), rows.end(), [](const Row& r) { return r.variant == Variant::plain; });
      if (base == rows.end() || base->cpu_percent <= 0 || base->us_per_decoded <= 0) continue;
      for (size_t i = 0; i < rows.size(); ++i) {
        cpu_ratio[i].push_back(rows[i].cpu_percent / base->cpu_percent);
        us_ratio[i].push_back(rows[i].us_per_decoded / base->us_per_decoded);
      }
    }
    if (!cpu_ratio.empty() && !cpu_ratio[0].empty()) {
      auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
      };
      std::printf("\nagainst plain in the same round (CPU %%, us/dec)%s:", o.repeat > 1 ? ", median of the rounds" : "");
      for (size_t i = 0; i < o.variants.size(); ++i)
        std::printf("  %s %.2fx %.2fx", name_of(o.variants[i]), median(cpu_ratio[i]), median(us_ratio[i]));
      std::printf("\n");
    }
  }
  return 0;
}
