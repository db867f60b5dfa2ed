// tgf_guide_screenshots FOLDER [seconds]: the pictures of the operator's guide
// (docs/操作说明.md), taken of the window as an operator meets it: six
// simulated meters polled for the given time (default 4 s; one silent, one
// with its definition mistyped, one answering nine bytes), a week of history
// behind them, and a flow limit that com1 exceeds. Each page is saved as
// FOLDER/guide_*.png, and the guide itself, opened by F1, as f1_guide.png.
// Run under xvfb-run with LANG=zh_CN.UTF-8.
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTreeWidget>
#include <cstdio>

#include "frmMain.h"
#include "gbk.h"
#include "guide_dialog.h"
#include "history_page.h"
#include "overview_page.h"
#include "sim.h"
#include "simulated_week.h"
#include "tgf_application.h"

namespace {

void pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool write_file(const QString& path, const std::string& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
         f.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [seconds]\n", argv[0]);
    return 2;
  }
  TgfApplication app(argc, argv);
  const QDir out(QString::fromLocal8Bit(argv[1]));
  if (!out.exists() && !QDir().mkpath(out.path())) {
    std::fprintf(stderr, "cannot make %s\n", argv[1]);
    return 1;
  }
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 4;

  // A scratch program folder: the user's own settings stay untouched.
  QTemporaryDir scratch;
  const QDir root(scratch.path());
  root.mkpath("ports");
  qputenv("TGFMON_PORTS", root.filePath("ports").toLocal8Bit());
  qputenv("TGFMON_PORT_DEFAULTS", "0");
  QFile::copy(QDir(QCoreApplication::applicationDirPath()).filePath("led.ttf"), root.filePath("led.ttf"));
  write_file(root.filePath("tgfmon.cfg"),
             tgf::utf8_to_gbk("[com]\r\ncom1=1,50,M3,1#进水,8\r\ncom2=2,1,M3,2#回水,8\r\ncom3=3,500,M3,3#蒸汽,8\r\n"
                              "com4=4,20000,M3,4#备用,8\r\ncom5=5,5O0,M3,5#蒸汽,8\r\ncom6=6,50,M3,6#冷却,8\r\n"
                              "[alarm]\r\ncom1=5,,0,\r\ncom3=,,,30\r\n"));
  write_file(root.filePath("tgfmon.ini"), "[system]\r\nfresh=200\r\nrate=5\r\nquit=0\r\n");
  // A week behind the meters, so that the trend and the reports have days to show.
  const auto filled =
      tgf::history::fill_simulated_history(root.path().toStdString(), 7, QDateTime::currentSecsSinceEpoch() - 120, 60);
  if (!filled.error.empty()) std::fprintf(stderr, "history: %s\n", filled.error.c_str());

  tgfsim::Simulator sim(root.filePath("ports").toStdString());
  const struct { int port, address; double fs, total; tgfsim::Fault fault; } meters[] = {
      {1, 1, 50, 1234.5, tgfsim::Fault::none},       {2, 2, 1, 12.25, tgfsim::Fault::none},
      {3, 3, 500, 98765.4, tgfsim::Fault::none},     {4, 4, 20000, 0, tgfsim::Fault::silent},
      {5, 5, 500, 98765.4, tgfsim::Fault::none},     {6, 6, 50, 10, tgfsim::Fault::long_reply},
  };
  for (const auto& m : meters) {
    tgfsim::MeterConfig c;
    c.port = m.port;
    c.address = m.address;
    c.full_scale = m.fs;
    c.total = m.total;
    c.fault = m.fault;
    sim.add(c);
  }
  sim.start();

  int rc = 0;
  auto save = [&](QWidget* w, const char* name) {
    const QString path = out.filePath(QString::fromUtf8(name));
    if (!w->grab().save(path)) {
      std::fprintf(stderr, "cannot write %s\n", path.toLocal8Bit().constData());
      rc = 1;
    }
  };
  {
    Tfrm_main w(root.filePath("tgfmon"));
    w.resize(900, 560);
    w.show();
    pump(300);
    // The 系统 menu, alone.
    w.N2->popup(w.mapToGlobal(QPoint(8, 20)));
    pump(300);
    save(w.N2, "guide_menu.png");
    w.N2->hide();
    w.N3Click();
    pump(seconds * 1000);
    w.lv_ports->setCurrentItem(w.lv_ports->topLevelItem(0));
    pump(100);
    save(&w, "guide_main.png");

    w.page_led->setCurrentWidget(w.overview_page());
    pump(300);
    save(&w, "guide_overview.png");

    if (QWidget* alarms = w.page_led->findChild<QWidget*>("page_alarms")) {
      w.page_led->setCurrentWidget(alarms);
      if (auto* query = alarms->findChild<QPushButton*>("btn_query")) query->click();
      pump(300);
      save(&w, "guide_alarms.png");
    } else {
      std::fprintf(stderr, "no alarm page\n");
      rc = 1;
    }
    if (auto* history = w.page_led->findChild<tgf::history::HistoryPage*>("page_history")) {
      w.page_led->setCurrentWidget(history);
      history->select_port(7);  // a meter of the simulated week
      history->set_range(tgf::history::HistoryPage::week);
      pump(600);
      save(&w, "guide_history.png");
    } else {
      std::fprintf(stderr, "no history page\n");
      rc = 1;
    }
    w.page_led->setCurrentWidget(w.TabSheet2);
    pump(300);
    save(&w, "guide_settings.png");

    w.page_led->setCurrentWidget(w.tab1);
    tgf::GuideDialog* guide = tgf::show_operator_guide(&w);
    pump(500);
    if (guide) save(guide, "f1_guide.png");
    w.N4Click();
  }
  return rc;
}
