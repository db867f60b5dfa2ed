// bench_overview: the 总览 page at 256 meters, shown at 1000x700, every meter
// with a new reading in each batch (the window hands the page one batch a
// frame at most). One line per arrangement:
//   sorted by port     rows stay where they are; only changed cells repaint
//   sorted by flow     every batch moves rows (the filter sorts them anew)
//   filtered by state  the 网络差 filter: some meters pass, and they change
//   page hidden        the window shows another page: model work only
// With --stations S the rows are S other stations' meters (a plant view),
// each reading once a second: a batch, five a second, carries a fifth of them.
// Columns: us/reply  GUI thread CPU per reply (set_view, the filter and the
//                    repaint that follows), paint ms  CPU of the event loop
//                    turn that repaints, per batch.
//   bench_overview [--meters N] [--batches B] [--stations S]
#include <time.h>

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "overview_model.h"
#include "overview_page.h"

namespace {

double thread_cpu_s() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void run_loop(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

// Meter p's view in batch b: flow and total move every batch, the state
// alternates for half of them now and then.
tgf::PortView meter(int p, int b, int station = -1) {
  tgf::PortView v;
  v.port = p;
  if (station >= 0) v.station = "plant/pc" + std::to_string(station + 1);
  v.title = "com" + std::to_string(p) + "-(表" + std::to_string(p) + ")";
  v.unit = "M3/h";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", ((p * 37 + b * 11) % 500) / 10.0);
  v.flow = buf;
  std::snprintf(buf, sizeof buf, "%08d", 100000 + p * 100 + b);
  v.total = buf;
  v.state = (p % 2 == 0 && (b / 10) % 2 == 0) ? "网络差" : "ok";
  v.last_reply = std::chrono::steady_clock::now();
  return v;
}

struct Result {
  double us_per_reply;
  double paint_ms;
};

Result run(int meters, int batches, int sort_column, const char* state, bool hidden, int stations) {
  QTabWidget tabs;
  auto* page = new tgf::overview::OverviewPage;
  auto* other = new QWidget;
  tabs.addTab(page, QString::fromUtf8("总览"));
  tabs.addTab(other, QString::fromUtf8("其他"));
  tabs.resize(1000, 700);
  const int groups = std::max(stations, 1);
  auto station_of = [&](int g) { return stations > 0 ? g : -1; };
  for (int g = 0; g < groups; ++g)
    for (int p = 0; p < meters; ++p) page->set_view(meter(p, 0, station_of(g)));
  page->table()->sortByColumn(sort_column, Qt::AscendingOrder);
  if (state) page->state_box()->setCurrentIndex(page->state_box()->findText(QString::fromUtf8(state)));
  tabs.setCurrentWidget(hidden ? other : page);
  tabs.show();
  run_loop(300);

  double paint = 0;
  long long views = 0;
  const double cpu0 = thread_cpu_s();
  for (int b = 1; b <= batches; ++b) {
    for (int g = 0; g < groups; ++g)
      for (int p = 0; p < meters; ++p) {
        // A plant's meters read once a second, five batches a second.
        if (stations > 0 && (g * meters + p) % 5 != b % 5) continue;
        page->set_view(meter(p, b, station_of(g)));
        ++views;
      }
    const double before = thread_cpu_s();
    QCoreApplication::processEvents();  // the frame's repaint of what changed
    paint += thread_cpu_s() - before;
  }
  const double cpu = thread_cpu_s() - cpu0;
  return {cpu * 1e6 / static_cast<double>(views), paint * 1e3 / batches};
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
    std::fprintf(stderr, "bench_overview: no display; painting offscreen (run it under xvfb-run -a)\n");
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  int meters = 256, batches = 200, stations = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--meters")
      meters = std::atoi(argv[i + 1]);
    else if (opt == "--batches")
      batches = std::atoi(argv[i + 1]);
    else if (opt == "--stations")
      stations = std::atoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "usage: bench_overview [--meters N] [--batches B] [--stations S]\n");
      return 2;
    }
  }
  if (meters < 1 || meters > 256 || batches < 1 || stations < 0 || stations > 200) {
    std::fprintf(stderr, "bench_overview: meters 1..256, batches above 0, stations 0..200\n");
    return 2;
  }
  using M = tgf::overview::OverviewModel;
  struct Arrangement {
    const char* name;
    int column;
    const char* state;
    bool hidden;
  };
  const Arrangement arrangements[] = {
      {"sorted by port", M::col_port, nullptr, false},
      {"sorted by flow", M::col_flow, nullptr, false},
      {"filtered by state", M::col_port, "网络差", false},
      {"page hidden", M::col_port, nullptr, true},
  };
  if (stations > 0)
    std::printf("overview on %s, %d stations x %d meters, %d batches of a fifth of them (5 a second)\n",
                qPrintable(QGuiApplication::platformName()), stations, meters, batches);
  else
    std::printf("overview on %s, %d meters, %d batches of a reply from every meter\n",
                qPrintable(QGuiApplication::platformName()), meters, batches);
  std::printf("%-18s %10s %10s\n", "arrangement", "us/reply", "paint ms");
  for (const Arrangement& a : arrangements) {
    const Result r = run(meters, batches, a.column, a.state, a.hidden, stations);
    std::printf("%-18s %10.2f %10.2f\n", a.name, r.us_per_reply, r.paint_ms);
  }
  return 0;
}
