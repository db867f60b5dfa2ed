// tgf_alarm_screenshot ALARMS.png: the 报警 page of the window at its first
// size, polling simulated meters with alarms — a high flow, a silent meter, a
// low flow shelved with its reason, a meter without alarm — after a first run was
// closed with its alarms open (the journal shows them settled, 程序重启).
// Run under xvfb-run with LANG=zh_CN.UTF-8 to see what an operator sees.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTabWidget>
#include <QTemporaryDir>
#include <cstdio>

#include "alarm_page.h"
#include "alarm_types.h"
#include "frmMain.h"
#include "gbk.h"
#include "sim.h"
#include "tgf_application.h"

namespace {
void pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void write_file(const QString& path, const std::string& bytes) {
  QFile f(path);
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  f.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

void show_alarm_page(Tfrm_main& w) {
  QWidget* page = w.alarm_page();
  for (QTabWidget* t : w.findChildren<QTabWidget*>())
    if (t->indexOf(page) >= 0) t->setCurrentWidget(page);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ALARMS.png\n", argv[0]);
    return 2;
  }
  TgfApplication app(argc, argv);
  QTemporaryDir scratch;
  const QDir root(scratch.path());
  root.mkpath("ports");
  qputenv("TGFMON_PORTS", root.filePath("ports").toLocal8Bit());
  qputenv("TGFMON_PORT_DEFAULTS", "0");
  QFile::copy(QDir(QCoreApplication::applicationDirPath()).filePath("led.ttf"), root.filePath("led.ttf"));
  write_file(root.filePath("tgfmon.cfg"),
             tgf::utf8_to_gbk("[com]\r\ncom1=1,50,M3,1#进水,8\r\ncom2=2,50,M3,2#回水,8\r\ncom3=3,500,M3,3#蒸汽,8\r\n"
                              "com4=4,50,M3,4#冷却,8\r\n[alarm]\r\ncom1=30,,1,\r\ncom4=,20,1,\r\n"
                              "offline_delay_s=2\r\n"));
  write_file(root.filePath("tgfmon.ini"), "[system]\r\nfresh=200\r\nrate=5\r\nquit=0\r\n");

  tgfsim::Simulator sim(root.filePath("ports").toStdString());
  const struct {
    int port;
    double fs, flow, total;
    tgfsim::Fault fault;
    double back_at;
  } meters[] = {
      {1, 50, 40, 1234.5, tgfsim::Fault::none, -1},   // above its high limit of 30
      {2, 50, 20, 12.25, tgfsim::Fault::silent, -1},  // never answers
      {3, 500, 300, 98765.4, tgfsim::Fault::none, -1},  // inside its limits
      {4, 50, 10, 4321.0, tgfsim::Fault::none, -1},   // below its low limit of 20
  };
  for (const auto& m : meters) {
    tgfsim::MeterConfig c;
    c.port = m.port;
    c.address = m.port;
    c.full_scale = m.fs;
    c.flow = m.flow;
    c.total = m.total;
    c.fault = m.fault;
    c.back_at_s = m.back_at;
    c.back_by = 5;
    sim.add(c);
  }
  sim.start();

  {
    // A first run, closed with its alarms open: the next start settles them.
    Tfrm_main first(root.filePath("tgfmon"));
    first.show();
    first.N3Click();
    pump(4000);
    first.N4Click();
  }
  int rc = 0;
  {
    Tfrm_main w(root.filePath("tgfmon"));
    w.show();
    w.N3Click();
    pump(5000);
    auto* page = w.alarm_page();
    emit page->shelve_requested(4, static_cast<int>(tgf::alarm::Kind::low), 60, QString::fromUtf8("检修停泵"));
    show_alarm_page(w);
    pump(1500);
    std::fprintf(stderr, "window %dx%d\n", w.width(), w.height());
    if (!w.grab().save(QString::fromLocal8Bit(argv[1]))) {
      std::fprintf(stderr, "cannot write %s\n", argv[1]);
      rc = 1;
    }
    w.N4Click();
  }
  return rc;
}
