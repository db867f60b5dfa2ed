// bench_soak: the whole program left polling for a long time, to see that it
// stays flat (memory, descriptors, CPU) and keeps decoding while meters fail.
//
//   bench_soak [--minutes N] [--period MS] [--report-minutes M] [--meters K] [--sim-threads T]
//       defaults: 60 minutes, 1000 ms, a report every 10 minutes, 256 meters,
//       served by 4 simulator threads. Minutes may be fractions (0.5).
//
// The window runs offscreen (or on the display it is given) with its settings
// file naming the period and 9600 baud, exactly as a user would start it; the
// meters sit in a scratch port folder. Of every 16 meters one is silent, one
// answers 7 bytes, one sends stray noise bytes between its replies and one
// vanishes (hang-up, link removed) for a few seconds every 20-30 s; the other
// twelve are clean.
//
// Every report prints:
//   min        minutes since polling started
//   RSS MiB    resident memory of the whole process (window and simulator), and its peak
//   fd         open descriptors of the process; "prog fd" leaves out the two
//              the simulator holds for each meter that is present
//   CPU %      of one core over the interval: the whole process, and the
//              process without the simulator's threads
//   offered    replies the meters sent (all meters)
//   clean off  replies the clean meters sent; "clean dec" how many of them the
//              program decoded (an exact 8-byte reply, accepted and shown);
//              the difference is lost replies plus at most one in flight per meter
//   decoded    every reply the program decoded; "bad" blocks it refused (short,
//              glued with noise)
//   gone/back  vanish and return events the program reported
//   log        lines the window's log holds (it keeps the newest 100,000)
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "frmMain.h"
#include "station_runner.h"
#include "logview.h"
#include "sim.h"
#include "sim_meters.h"

namespace {

using bench::status_kb;

using SteadyClock = std::chrono::steady_clock;

int open_fds() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
    --n;  // the directory stream's own descriptor
  }
  return n;
}

std::set<long> thread_ids() {
  std::set<long> out;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') out.insert(std::atol(e->d_name));
    closedir(d);
  }
  return out;
}

// utime + stime in clock ticks from a stat file (fields 14 and 15; the name in
// brackets may hold blanks, so count from its closing bracket).
long long stat_ticks(const std::string& path) {
  std::ifstream f(path);
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t close = s.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(s.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return utime + stime;
}

long long process_ticks() { return stat_ticks("/proc/self/stat"); }

long long threads_ticks(const std::set<long>& tids) {
  long long sum = 0;
  for (long t : tids) sum += stat_ticks("/proc/self/task/" + std::to_string(t) + "/stat");
  return sum;
}

void run_loop(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

bool write_file(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Counts what the acquisition reports, per port.
class Counter : public tgf::AcquisitionListener {
 public:
  void on_reading(const tgf::Reading& r) override { ++decoded[static_cast<size_t>(r.port)]; }
  void on_bad_reply(int, tgf::Clock::time_point, int) override { ++bad; }
  void on_port_state(const tgf::PortStateChange& c) override {
    if (c.state == tgf::PortState::gone) ++gone;
    if (c.state == tgf::PortState::online && was_gone[static_cast<size_t>(c.port)]) ++back;
    was_gone[static_cast<size_t>(c.port)] = c.state == tgf::PortState::gone;
  }
  std::vector<unsigned long long> decoded = std::vector<unsigned long long>(256, 0);
  std::vector<bool> was_gone = std::vector<bool>(256, false);
  unsigned long long bad = 0, gone = 0, back = 0;
};

tgfsim::Fault fault_of(int port) {
  switch (port % 16) {
    case 3: return tgfsim::Fault::silent;
    case 7: return tgfsim::Fault::short_reply;
    case 11: return tgfsim::Fault::noise;
    case 15: return tgfsim::Fault::vanish;
    default: return tgfsim::Fault::none;
  }
}

// The banner's column of a fault: clean, silent, short, noise, vanishing.
int fault_column(tgfsim::Fault f) {
  switch (f) {
    case tgfsim::Fault::silent: return 1;
    case tgfsim::Fault::short_reply: return 2;
    case tgfsim::Fault::noise: return 3;
    case tgfsim::Fault::vanish: return 4;
    default: return 0;
  }
}

int usage() {
  std::fprintf(stderr,
               "usage: bench_soak [--minutes N] [--period MS] [--report-minutes M] [--meters K] [--sim-threads T]\n"
               "minutes and report minutes above 0, period above 0, meters 1..256, threads 1..16\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  double minutes = 60, report_minutes = 10;
  int period = 1000, meters = 256, sim_threads = 4;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    if (opt == "--minutes")
      minutes = std::atof(value);
    else if (opt == "--report-minutes")
      report_minutes = std::atof(value);
    else if (opt == "--period")
      period = std::atoi(value);
    else if (opt == "--meters")
      meters = std::atoi(value);
    else if (opt == "--sim-threads")
      sim_threads = std::atoi(value);
    else
      return usage();
  }
  if (!(minutes > 0) || !(report_minutes > 0) || period <= 0 || meters < 1 || meters > 256 || sim_threads < 1 ||
      sim_threads > 16)
    return usage();

  QTemporaryDir dir;
  const QString ports = dir.filePath("ports");
  QDir().mkpath(ports);
  qputenv("TGFMON_PORTS", ports.toLocal8Bit());
  qputenv("TGFMON_PORT_DEFAULTS", "0");  // never the machine's own serial ports
  qputenv("XDG_DATA_HOME", dir.filePath("xdg-data").toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", dir.filePath("xdg-config").toLocal8Bit());

  // Several simulators: one thread serving 256 meters falls behind on a busy machine.
  const std::set<long> threads_before = thread_ids();
  std::vector<std::unique_ptr<tgfsim::Simulator>> sims;
  for (int i = 0; i < sim_threads; ++i) sims.push_back(std::make_unique<tgfsim::Simulator>(ports.toStdString()));
  auto sim_of = [&](int port) -> tgfsim::Simulator& { return *sims[static_cast<size_t>(port % sim_threads)]; };

  QByteArray cfg = "[com]\r\n";
  int count[5] = {};
  for (int p = 0; p < meters; ++p) {
    tgfsim::MeterConfig m;
    m.port = p;
    m.address = 1;
    m.full_scale = 50;
    m.total = 1000.0 * p;
    m.fault = fault_of(p);
    m.noise_every_ms = 700;
    // Spread the outages so that they do not all fall on one pass.
    m.vanish_after_ms = 20000 + (p * 977) % 10000;
    m.vanish_for_ms = 2000 + (p * 331) % 3000;
    sim_of(p).add(m);
    ++count[fault_column(m.fault)];
    cfg += QString("com%1=1,50,M3,,8\r\n").arg(p).toLatin1();
  }
  for (auto& s : sims) s->start();
  std::set<long> sim_tids;
  for (long t : thread_ids())
    if (!threads_before.count(t)) sim_tids.insert(t);

  const QString exe = dir.filePath("tgfmon");
  if (!write_file(exe + ".cfg", cfg) ||
      !write_file(exe + ".ini", QString("[system]\r\nfresh=%1\r\nrate=5\r\n").arg(period).toLatin1())) {
    std::fprintf(stderr, "bench_soak: cannot write the settings in %s\n", qPrintable(dir.path()));
    return 1;
  }

  Tfrm_main w(exe);
  if (w.lv_ports->topLevelItemCount() != meters) {
    std::fprintf(stderr, "bench_soak: %d of %d simulated ports opened\n", w.lv_ports->topLevelItemCount(), meters);
    return 1;
  }
  // Counted on the station's thread; each report reads a copy made there.
  Counter station_counter;
  w.station().call([&](tgf::Station& s) { s.core().add_listener(&station_counter); });
  w.show();
  run_loop(300);

  const long clk = sysconf(_SC_CLK_TCK);
  std::printf("bench_soak: %d meters (%d clean, %d silent, %d short reply, %d noise, %d vanishing), period %d ms, "
              "%g min, a report every %g min, %s platform, %zu simulator threads\n",
              meters, count[0], count[1], count[2], count[3], count[4], period, minutes, report_minutes,
              qPrintable(QGuiApplication::platformName()), sim_tids.size());
  std::printf("%7s %8s %8s %5s %7s %6s %6s %10s %10s %10s %10s %8s %6s %6s %7s\n", "min", "RSS MiB", "peak MiB",
              "fd", "prog fd", "CPU %", "prog %", "offered", "clean off", "clean dec", "decoded", "bad", "gone",
              "back", "log");
  std::fflush(stdout);

  const auto start = SteadyClock::now();
  long long ticks_then = process_ticks(), sim_ticks_then = threads_ticks(sim_tids);
  auto then = start;
  auto report = [&] {
    const auto now = SteadyClock::now();
    const double wall = std::chrono::duration<double>(now - then).count();
    const long long ticks = process_ticks(), sim_ticks = threads_ticks(sim_tids);
    const double cpu = wall > 0 ? 100.0 * static_cast<double>(ticks - ticks_then) / clk / wall : 0;
    const double prog =
        wall > 0 ? 100.0 * static_cast<double>((ticks - ticks_then) - (sim_ticks - sim_ticks_then)) / clk / wall : 0;
    ticks_then = ticks;
    sim_ticks_then = sim_ticks;
    then = now;

    const Counter counter = w.station().call([&](tgf::Station&) { return station_counter; });
    w.take_station_feed();
    unsigned long long offered = 0, clean_offered = 0, clean_decoded = 0, decoded = 0;
    int present = 0;
    for (int p = 0; p < meters; ++p) {
      const tgfsim::MeterStats st = sim_of(p).stats(p);
      offered += st.replies;
      decoded += counter.decoded[static_cast<size_t>(p)];
      if (!st.away) ++present;
      if (fault_of(p) == tgfsim::Fault::none) {
        clean_offered += st.replies;
        clean_decoded += counter.decoded[static_cast<size_t>(p)];
      }
    }
    const int fds = open_fds();
    // Over the first instant (polling just started) a CPU share means nothing.
    const bool timed = wall >= 1;
    std::printf("%7.1f %8.1f %8.1f %5d %7d %6.*f %6.*f %10llu %10llu %10llu %10llu %8llu %6llu %6llu %7d\n",
                std::chrono::duration<double>(now - start).count() / 60.0, status_kb("VmRSS:") / 1024.0,
                status_kb("VmHWM:") / 1024.0, fds, fds - 2 * present, timed ? 1 : 0, timed ? cpu : 0.0,
                timed ? 1 : 0, timed ? prog : 0.0, offered, clean_offered,
                clean_decoded, decoded, counter.bad, counter.gone, counter.back, w.Memo1->line_count());
    std::fflush(stdout);
  };

  w.N3Click();  // 开始
  report();     // the first pass is out
  auto after = [](double min) {
    return std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(min * 60));
  };
  const SteadyClock::time_point end = start + after(minutes);
  SteadyClock::time_point next = start + after(report_minutes);
  while (SteadyClock::now() < end) {
    const auto until = std::min(next, end);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()).count();
    run_loop(static_cast<int>(std::clamp<long long>(left, 1, 1000)));
    if (SteadyClock::now() >= next) {
      report();
      next += after(report_minutes);
    }
  }
  w.N4Click();  // 停止
  run_loop(std::max(500, 2 * period));  // the last pass's replies come in
  std::printf("stopped:\n");
  report();
  w.station().call([&](tgf::Station& s) { s.core().remove_listener(&station_counter); });
  return 0;
}
