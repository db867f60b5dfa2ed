// bench_program [seconds [METERSxPERIOD ...]] : the program's receive path and
// traffic log.
//
// 1. For N simulated meters (4, 64, 256) and poll periods down to 20 ms, the
//    window polls for the given time (default 10 s); printed: replies the meters
//    sent, replies decoded and shown, bad replies, the receive handler's time per
//    reply, and how late a 10 ms timer fires (the window's responsiveness).
// 2. The traffic log: append time and memory per line of LogView against a
//    plain QPlainTextEdit, and the peak memory after one million lines.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cls_dev.h"
#include "frmMain.h"
#include "logview.h"
#include "sim.h"

namespace {

long status_kb(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

// The window with the time spent in the receive handler measured.
class TimedWindow : public Tfrm_main {
 public:
  using Tfrm_main::Tfrm_main;
  long long receive_ns = 0;
  long long receives = 0;

 protected:
  void customEvent(QEvent* e) override {
    if (static_cast<int>(e->type()) != WM_DATA_RECEIVED) return Tfrm_main::customEvent(e);
    QElapsedTimer t;
    t.start();
    Tfrm_main::customEvent(e);
    receive_ns += t.nsecsElapsed();
    ++receives;
  }
};

void run_program(int meters, int period_ms, int seconds) {
  QTemporaryDir dir;
  const QString ports = dir.filePath("ports");
  QDir().mkpath(ports);
  qputenv("TGFMON_PORTS", ports.toLocal8Bit());
  qputenv("TGFMON_PORT_DEFAULTS", "0");
  qputenv("XDG_DATA_HOME", dir.filePath("xdg").toLocal8Bit());

  tgfsim::Simulator sim(ports.toStdString());
  QFile cfg(dir.filePath("tgfmon.cfg"));
  cfg.open(QIODevice::WriteOnly);
  cfg.write("[com]\r\n");
  for (int p = 0; p < meters; ++p) {
    tgfsim::MeterConfig m;
    m.port = p;
    m.address = 1;
    m.full_scale = 50;
    sim.add(m);
    cfg.write(QString("com%1=1,50,M3,,8\r\n").arg(p).toLatin1());
  }
  cfg.close();
  sim.start();

  TimedWindow w(dir.filePath("tgfmon"));
  w.poll_period = period_ms;

  // Responsiveness: how late a 10 ms timer fires while polling runs.
  std::vector<double> late_ms;
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (last) late_ms.push_back(std::max(0.0, (now - last) / 1e6 - 10.0));
    last = now;
  });
  probe.start(10);

  w.N3Click();
  QElapsedTimer run;
  run.start();
  while (run.elapsed() < seconds * 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  w.N4Click();
  probe.stop();
  // Let the last pass's replies come in.
  run.restart();
  while (run.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

  uint64_t offered = 0;
  long long decoded = 0, bad = 0;
  for (int p = 0; p < meters; ++p) {
    offered += sim.stats(p).replies;
    bad += w.devs[p]->bad_replies;
    decoded += w.devs[p]->received_bytes / 8;
  }
  decoded -= bad;
  std::sort(late_ms.begin(), late_ms.end());
  const double p99 = late_ms.empty() ? 0 : late_ms[late_ms.size() * 99 / 100];
  const double worst = late_ms.empty() ? 0 : late_ms.back();
  std::printf("%6d %6d %10llu %10lld %6lld %12.1f %10.2f %10.2f\n", meters, period_ms,
              static_cast<unsigned long long>(offered), decoded, bad,
              w.receives ? w.receive_ns / 1000.0 / w.receives : 0.0, p99, worst);
  std::fflush(stdout);
}

template <typename Append>
double append_lines(int n, Append append) {
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < n; ++i)
    append(QString("[14:03:27]:com%1 <--00 00 12 34 56 78 D2 04 ").arg(i % 256));
  return t.nsecsElapsed() / 1000.0 / n;
}

void run_log() {
  const int n = 100000;
  std::printf("\ntraffic log, %d lines each (the LogView keeps %d lines)\n", n, LogView::default_capacity);
  std::printf("%-28s %14s %14s\n", "widget", "us per line", "KiB per line");
  auto measure = [n](const char* name, QWidget* widget, const auto& append) {
    const long before = status_kb("VmRSS:");
    widget->resize(300, 250);
    widget->show();
    const double us = append_lines(n, append);
    QCoreApplication::processEvents();
    std::printf("%-28s %14.2f %14.3f\n", name, us, double(status_kb("VmRSS:") - before) / n);
    delete widget;
  };
  auto* view = new LogView;
  measure("LogView", view, [view](const QString& s) { view->append_line(s); });
  auto* edit = new QPlainTextEdit;
  edit->setReadOnly(true);
  measure("QPlainTextEdit", edit, [edit](const QString& s) { edit->appendPlainText(s); });
  std::printf("(one million lines: bench_program million)\n");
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
              "%d lines kept\n", us, before, status_kb("VmRSS:"), status_kb("VmHWM:"), view->line_count());
  delete view;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "million") {
    // In a fresh process, so that the peak memory is the log's own.
    million_lines();
    return 0;
  }
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;

  std::printf("whole program, %d s of polling per row (replies: sent by the meters / decoded and shown)\n",
              seconds);
  std::printf("%6s %6s %10s %10s %6s %12s %10s %10s\n", "meters", "period", "offered", "decoded", "bad",
              "us/receive", "late p99", "late max");
  // Further arguments METERSxPERIOD pick the runs, e.g. 256x50; without them
  // the standard set runs, followed by the log figures.
  struct Run { int meters, period; };
  std::vector<Run> runs;
  for (int i = 2; i < argc; ++i) {
    Run r{};
    if (std::sscanf(argv[i], "%dx%d", &r.meters, &r.period) == 2 && r.meters > 0 && r.meters <= 256 &&
        r.period > 0)
      runs.push_back(r);
    else
      std::fprintf(stderr, "ignored %s (expected METERSxPERIOD, e.g. 256x50)\n", argv[i]);
  }
  const bool standard = runs.empty();
  if (standard) runs = {{4, 100}, {4, 20}, {64, 50}, {64, 20}, {256, 50}, {256, 20}};
  for (const Run& r : runs) run_program(r.meters, r.period, seconds);
  if (standard) run_log();
  return 0;
}
