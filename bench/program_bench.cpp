// bench_program: the whole program, window shown, polling simulated meters.
//
//   bench_program [--meters N] [--period MS[,MS...]] [--seconds S] [--baud B] [--sim-threads T]
//                 [--delivery bytes|frames]
//       One row per period (default: 256 meters at 100, 50, 25 and 15 ms,
//       10 s each, 9600 baud, the meters served by 8 simulator threads).
//       --delivery frames: each reply comes in one write when its last byte
//       would have left the meter, as a USB adapter hands over a frame; the
//       default "bytes" paces every byte, which costs the simulator far more.
//       Run it under a display: xvfb-run -a bench_program
//   bench_program display    the panel display alone: show_device and update_row
//                            for 256 ports, 252 of their panels on pages not shown
//   bench_program log        the traffic log against a plain QPlainTextEdit
//   bench_program million    one million lines into the log, in a fresh process
//
// The program is driven only as a user would: its settings file names the
// line speed and the poll period, 开始 and 停止 start and stop polling, and
// every figure comes from what the program shows (its traffic log) or from
// outside it (the simulator's counts, the GUI thread's CPU clock):
//   requests   request lines in the log
//   offered    replies the simulated meters sent
//   decoded    reply lines of exactly 8 bytes: one whole reply read as one block
//   lost       offered - decoded: replies never shown as a reply of their own
//   glued      reply lines of more than 8 bytes (replies read together)
//   split      reply lines of fewer than 8 bytes (a reply read in pieces)
//   sim late   replies whose byte pacing the simulator itself let fall behind
//              by more than the frame gap allows (sampled from its per-meter
//              counts): those may arrive split through no fault of the program
//   late p99   how much longer than its period the window's poll timer took
//              between two ticks, 99th percentile and worst, ms
//   GUI %      CPU time of the GUI thread over wall time while polling
//   us/reply   GUI thread CPU per reply offered: its request, whatever blocks
//              it arrived in, the log lines and the painting
//   paints/s   the window's repaint passes a second while polling
#include <time.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cls_dev.h"
#include "cls_display.h"
#include "frmMain.h"
#include "station_runner.h"
#include <pthread.h>
#include "logview.h"
#include "sim.h"
#include "sim_meters.h"

namespace {

using bench::gap_ms;
using bench::LatenessSampler;
using bench::Meters;
using bench::status_kb;

double thread_cpu_s() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Lets the event loop run for `ms`, as the program's own loop would.
void run_loop(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

// The settings page's line speeds, in list order (the index is what the
// settings file stores).
constexpr int line_speeds[] = {1200, 1800, 2400, 4800, 7200, 9600};

struct Row {
  int meters = 0, period = 0, baud = 0;
  double seconds = 0;
  long long requests = 0, decoded = 0, glued = 0, split = 0;
  unsigned long long offered = 0, sim_late = 0;
  double late_p99 = 0, late_max = 0, gui_percent = 0, us_per_reply = 0, station_us_per_reply = 0, paints_per_s = 0;
  bool log_overflowed = false;
};

// Counts the window's repaint passes: Qt gathers every widget's update into
// one UpdateRequest to the window, which then paints what is dirty. A request
// the window holds back until its next frame paints nothing, so a pass is a
// request during which some widget was painted. Installed on the application,
// this filter sees every event before the window's own filters do.
class RepaintCounter : public QObject {
 public:
  explicit RepaintCounter(QWidget* window) : window_(window) {}
  long long count = 0;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::UpdateRequest && o == window_) {
      ++request_;
    } else if (e->type() == QEvent::Paint && counted_ != request_) {
      auto* w = qobject_cast<QWidget*>(o);
      if (w && w->window() == window_) {
        counted_ = request_;
        ++count;
      }
    }
    return QObject::eventFilter(o, e);
  }

 private:
  QWidget* window_;
  long long request_ = 0, counted_ = 0;
};

bool write_file(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

Row run_program(int meters, int period_ms, double seconds, int baud, int sim_threads, bool whole_frames) {
  Row r;
  r.meters = meters;
  r.period = period_ms;
  r.baud = baud;
  r.seconds = seconds;

  QTemporaryDir dir;
  const QString ports = dir.filePath("ports");
  QDir().mkpath(ports);
  qputenv("TGFMON_PORTS", ports.toLocal8Bit());
  qputenv("TGFMON_PORT_DEFAULTS", "0");
  qputenv("XDG_DATA_HOME", dir.filePath("xdg-data").toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", dir.filePath("xdg-config").toLocal8Bit());

  Meters sim(ports.toStdString(), sim_threads);
  QByteArray cfg = "[com]\r\n";
  for (int p = 0; p < meters; ++p) {
    tgfsim::MeterConfig m;
    m.port = p;
    m.address = 1;
    m.full_scale = 50;
    m.pace_baud = baud;  // at the line speed: byte by byte, or each frame at its last byte's time
    m.pace_whole = whole_frames;
    sim.add(m);
    cfg += QString("com%1=1,50,M3,,8\r\n").arg(p).toLatin1();
  }
  sim.start();

  // The settings beside the program's path: line speed and poll period.
  const int rate_index =
      static_cast<int>(std::find(std::begin(line_speeds), std::end(line_speeds), baud) - std::begin(line_speeds));
  const QString exe = dir.filePath("tgfmon");
  if (!write_file(exe + ".cfg", cfg) ||
      !write_file(exe + ".ini", QString("[system]\r\nfresh=%1\r\nrate=%2\r\n").arg(period_ms).arg(rate_index).toLatin1())) {
    std::fprintf(stderr, "bench_program: cannot write the settings in %s\n", qPrintable(dir.path()));
    std::exit(1);
  }

  Tfrm_main w(exe);
  auto* rate = w.findChild<QComboBox*>("cmb_rate");
  if (!rate || rate->currentText() != QString::number(baud)) {
    std::fprintf(stderr, "bench_program: the program did not take the line speed %d from its settings\n", baud);
    std::exit(1);
  }
  if (w.lv_ports->topLevelItemCount() != meters) {
    std::fprintf(stderr, "bench_program: %d of %d simulated ports opened\n", w.lv_ports->topLevelItemCount(), meters);
    std::exit(1);
  }
  w.show();
  run_loop(300);  // shown and painted before the clock starts

  // Room for every line of the run, so that the count below sees them all.
  const int log_start = w.Memo1->line_count();
  const long long expected = 2LL * meters * static_cast<long long>(seconds * 1000 / period_ms + 4);
  w.Memo1->set_capacity(static_cast<int>(std::min<long long>(log_start + 2 * expected + 10000, 50'000'000)));

  std::vector<double> late_ms;
  QElapsedTimer clock;
  qint64 last_tick = -1;
  // The poll timer ticks on the station's thread; its lateness is taken
  // there and read once polling has stopped (a blocking call in between).
  clockid_t station_clock{};
  w.station().call([&](tgf::Station& s) {
    pthread_getcpuclockid(pthread_self(), &station_clock);
    QTimer* t = s.core().poll_timer;
    QObject::connect(t, &QTimer::timeout, t, [&] {
      const qint64 now = clock.nsecsElapsed();
      if (last_tick >= 0) late_ms.push_back(std::max(0.0, static_cast<double>(now - last_tick) / 1e6 - period_ms));
      last_tick = now;
    });
  });
  auto station_cpu_s = [&] {
    timespec ts{};
    clock_gettime(station_clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  };

  LatenessSampler sampler(sim, meters, baud, std::max(2, period_ms / 2));
  RepaintCounter repaints(&w);
  qApp->installEventFilter(&repaints);
  const double cpu0 = thread_cpu_s();
  const double station0 = station_cpu_s();
  clock.start();
  w.N3Click();  // 开始
  run_loop(static_cast<int>(seconds * 1000));
  w.N4Click();  // 停止
  const double wall = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  const double cpu_polling = thread_cpu_s() - cpu0;
  r.paints_per_s = static_cast<double>(repaints.count) / wall;
  qApp->removeEventFilter(&repaints);
  run_loop(std::max(500, 4 * period_ms));  // the last pass's replies come in
  const double cpu = thread_cpu_s() - cpu0;
  const double station_cpu = station_cpu_s() - station0;
  r.sim_late = sampler.finish();

  for (int p = 0; p < meters; ++p) r.offered += sim.stats(p).replies;
  w.take_station_feed();
  const int lines = w.Memo1->line_count();
  r.log_overflowed = lines >= w.Memo1->capacity();
  for (int i = log_start; i < lines; ++i) {
    const QString line = w.Memo1->line(i);
    if (line.contains("-->")) {
      ++r.requests;
      continue;
    }
    const qsizetype at = line.indexOf(" <--");
    if (at < 0) continue;
    const qsizetype bytes = (line.size() - (at + 4)) / 3;  // "XX " a byte
    if (bytes == 8)
      ++r.decoded;
    else if (bytes > 8)
      ++r.glued;
    else
      ++r.split;
  }
  r.late_p99 = percentile(late_ms, 0.99);
  r.late_max = late_ms.empty() ? 0 : *std::max_element(late_ms.begin(), late_ms.end());
  r.gui_percent = 100.0 * cpu_polling / wall;
  // Per decoded reply: replies that never made it cost nothing to show.
  r.us_per_reply = r.decoded ? cpu * 1e6 / static_cast<double>(r.decoded) : 0;
  r.station_us_per_reply = r.decoded ? station_cpu * 1e6 / static_cast<double>(r.decoded) : 0;
  return r;
}

void print_header() {
  std::printf("%6s %6s %6s %5s %9s %9s %9s %8s %7s %7s %8s %9s %9s %6s %9s %9s %8s\n", "meters", "period", "baud",
              "s", "requests", "offered", "decoded", "lost", "glued", "split", "sim late", "late p99", "late max",
              "GUI %", "GUI us/r", "stat us/r", "paints/s");
}

void print_row(const Row& r) {
  const long long lost = static_cast<long long>(r.offered) - r.decoded;
  std::printf("%6d %6d %6d %5.0f %9lld %9llu %9lld %8lld %7lld %7lld %8llu %9.2f %9.2f %6.1f %9.1f %9.1f %8.1f%s\n",
              r.meters, r.period, r.baud, r.seconds, r.requests, r.offered, r.decoded, lost, r.glued, r.split,
              r.sim_late, r.late_p99, r.late_max, r.gui_percent, r.us_per_reply, r.station_us_per_reply, r.paints_per_s,
              r.log_overflowed ? "  (log full: counts short)" : "");
  std::fflush(stdout);
}

template <typename Append>
double append_lines(int n, Append append) {
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < n; ++i) append(QString("[14:03:27]:com%1 <--00 00 12 34 56 78 D2 04 ").arg(i % 256));
  return static_cast<double>(t.nsecsElapsed()) / 1000.0 / n;
}

void run_log() {
  const int n = 100000;
  std::printf("traffic log, %d lines each (the LogView keeps %d lines)\n", n, LogView::default_capacity);
  std::printf("%-28s %14s %14s\n", "widget", "us per line", "KiB per line");
  auto measure = [n](const char* name, QWidget* widget, const auto& append) {
    const long before = status_kb("VmRSS:");
    widget->resize(300, 250);
    widget->show();
    const double us = append_lines(n, append);
    QCoreApplication::processEvents();
    std::printf("%-28s %14.2f %14.3f\n", name, us, static_cast<double>(status_kb("VmRSS:") - before) / n);
    delete widget;
  };
  auto* view = new LogView;
  measure("LogView", view, [view](const QString& s) { view->append_line(s); });
  auto* edit = new QPlainTextEdit;
  edit->setReadOnly(true);
  measure("QPlainTextEdit", edit, [edit](const QString& s) { edit->appendPlainText(s); });
}

void million_lines() {
  auto* view = new LogView;
  view->resize(300, 250);
  view->show();
  QCoreApplication::processEvents();
  const long before = status_kb("VmRSS:");
  const double us = append_lines(1000000, [&](const QString& s) { view->append_line(s); });
  QCoreApplication::processEvents();
  std::printf("LogView, 1,000,000 lines: %.2f us per line, RSS before %ld KiB, after %ld KiB, peak %ld KiB, "
              "%d lines kept\n",
              us, before, status_kb("VmRSS:"), status_kb("VmHWM:"), view->line_count());
  delete view;
}

// The display without the window: a template panel like the window's, 256
// panels on 64 pages, a list of 256 rows; every port gets a new reply in turn.
void run_display() {
  QWidget top;
  auto* box = new QVBoxLayout(&top);
  auto* pages = new QTabWidget;
  auto* first = new QFrame;
  pages->addTab(first, QString::fromUtf8("面板1~4"));
  auto* list = new QTreeWidget;
  list->setColumnCount(6);
  box->addWidget(pages);
  box->addWidget(list);
  auto* templ = new QFrame(first);
  templ->setGeometry(0, 2, 180, 80);
  templ->hide();
  CTxtDisplay display(&top, templ);
  const char* captions[4] = {"", "0.0000", "T/h", "0.00000000000"};
  const QRect places[4] = {{0, 0, 176, 16}, {25, 21, 80, 23}, {130, 26, 22, 14}, {3, 42, 172, 23}};
  for (int k = 0; k < 4; ++k) {
    auto* l = new QLabel(captions[k], templ);
    l->setGeometry(places[k]);
    l->setProperty("Tag", k + 1);
    l->setProperty("autoSize", k > 0);
    display.template_labels[k] = l;
  }
  // Two readings a port, decoded before the clock starts, shown in turn: every
  // showing changes the value, the total and the row's counters.
  std::vector<CTgfDev> devs(512);
  for (int p = 0; p < 256; ++p) {
    for (int k = 0; k < 2; ++k) {
      CTgfDev& d = devs[static_cast<size_t>(2 * p + k)];
      d.port = p;
      d.set_full_scale(50);
      const uint8_t reply[8] = {0x00, 0x00, 0x12, 0x34, static_cast<uint8_t>(0x50 + k), static_cast<uint8_t>(p),
                                static_cast<uint8_t>(0xD0 + k), 0x04};
      std::copy(std::begin(reply), std::end(reply), d.reply_buffer);
      d.accept_reply(8);
      d.sent_bytes = 100 + k;
    }
    display.add_panel(p, first, p + 1, pages);
    display.panels[p]->setProperty("Tag", p);
    display.panels[p]->show();
    auto* row = new QTreeWidgetItem(list);
    row->setText(0, QString("com%1").arg(p));
    for (int c = 1; c < 6; ++c) row->setText(c, c == 5 ? "ok" : "0");
  }
  top.resize(800, 600);
  top.show();
  run_loop(300);
  std::vector<tgf::PortView> views;
  for (const CTgfDev& d : devs) views.push_back(tgf::port_view(d));

  const int rounds = 200;
  const double cpu0 = thread_cpu_s();
  QElapsedTimer wall;
  wall.start();
  for (int r = 0; r < rounds; ++r) {
    for (int p = 0; p < 256; ++p) {
      const tgf::PortView& v = views[static_cast<size_t>(2 * p + (r & 1))];
      display.show_device(v);
      display.update_row(p, list, v);
    }
    QCoreApplication::processEvents();  // the repaints of what changed in view
  }
  const double cpu = thread_cpu_s() - cpu0;
  std::printf("display alone on %s: %d replies, %.2f us of GUI CPU a reply (show_device, update_row and the "
              "repaints), %.0f ms wall\n",
              qPrintable(QGuiApplication::platformName()), rounds * 256, cpu * 1e6 / (rounds * 256.0),
              static_cast<double>(wall.elapsed()));
}

int usage() {
  std::fprintf(stderr,
               "usage: bench_program [--meters N] [--period MS[,MS...]] [--seconds S] [--baud B] [--sim-threads T]\n"
               "                     [--delivery bytes|frames]\n"
               "       bench_program display | log | million\n"
               "meters 1..256, periods above 0, baud one of 1200 1800 2400 4800 7200 9600\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The window is shown on the display the program runs on; without one the
  // figures would leave out painting, so say so and paint offscreen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "bench_program: no display; painting offscreen (run it under xvfb-run -a)\n");
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  if (argc == 2 && std::string(argv[1]) == "million") {
    million_lines();  // a fresh process, so that the peak memory is the log's own
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "display") {
    run_display();
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "log") {
    run_log();
    return 0;
  }

  int meters = 256, baud = 9600, sim_threads = 8;
  bool whole_frames = false;
  double seconds = 10;
  std::vector<int> periods;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    if (opt == "--meters") {
      meters = std::atoi(value);
    } else if (opt == "--seconds") {
      seconds = std::atof(value);
    } else if (opt == "--sim-threads") {
      sim_threads = std::atoi(value);
    } else if (opt == "--baud") {
      baud = std::atoi(value);
    } else if (opt == "--delivery" && (std::string(value) == "bytes" || std::string(value) == "frames")) {
      whole_frames = std::string(value) == "frames";
    } else if (opt == "--period") {
      for (const QString& p : QString(value).split(',')) periods.push_back(p.toInt());
    } else {
      return usage();
    }
  }
  if (periods.empty()) periods = {100, 50, 25, 15};
  const bool speed_known = std::find(std::begin(line_speeds), std::end(line_speeds), baud) != std::end(line_speeds);
  if (meters < 1 || meters > 256 || !(seconds > 0) || !speed_known || sim_threads < 1 || sim_threads > 64 ||
      std::any_of(periods.begin(), periods.end(), [](int p) { return p <= 0; }))
    return usage();

  std::printf("whole program on %s, window shown, %g s of polling a row, simulated meters paced at the line "
              "speed by %d simulator threads, %s\n",
              qPrintable(QGuiApplication::platformName()), seconds, sim_threads,
              whole_frames ? "each reply in one piece at its last byte's time" : "byte by byte");
  print_header();
  for (int period : periods) print_row(run_program(meters, period, seconds, baud, sim_threads, whole_frames));
  return 0;
}
