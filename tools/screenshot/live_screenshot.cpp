// tgf_live_screenshot MAIN.png ABOUT.png [seconds]: the main window polling six
// simulated meters (one silent, so its panel turns offline; one mistyped in the
// definitions, one answering nine bytes) after the given
// time (default 3 s), and the about dialog of the program in this folder, each
// saved as a PNG. Run under xvfb-run to look at what an operator sees.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <cstdio>

#include "frmAbout.h"
#include "frmMain.h"
#include "gbk.h"
#include "sim.h"
#include "tgf_application.h"
#include "../tool_args.h"

namespace {

const char* const kUsage =
    "usage: tgf_live_screenshot MAIN.png ABOUT.png [SECONDS]\n"
    "The main window polling six simulated meters after SECONDS (default 3) and the about\n"
    "dialog, each saved as a PNG. Run under xvfb-run.\n";

void pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}
}  // namespace

int main(int argc, char** argv) {
  if (const int status = tgf::tools::check_args(argc, argv, kUsage, 2, 3); status >= 0) return status;
  TgfApplication app(argc, argv);
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 3;

  // A scratch program folder: the user's own settings stay untouched.
  QTemporaryDir scratch;
  const QDir root(scratch.path());
  root.mkpath("ports");
  qputenv("TGFMON_PORTS", root.filePath("ports").toLocal8Bit());
  qputenv("TGFMON_PORT_DEFAULTS", "0");
  QFile::copy(QDir(QCoreApplication::applicationDirPath()).filePath("led.ttf"), root.filePath("led.ttf"));
  {
    // The definitions file is GBK.
    const std::string gbk = tgf::utf8_to_gbk(
        "[com]\r\ncom1=1,50,M3,1#进水,8\r\ncom2=2,1,M3,2#回水,8\r\ncom3=3,500,M3,3#蒸汽,8\r\n"
        "com4=4,20000,M3,4#备用,8\r\ncom5=5,5O0,M3,5#蒸汽,8\r\ncom6=6,50,M3,6#冷却,8\r\n");
    QFile f(root.filePath("tgfmon.cfg"));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(gbk.data(), static_cast<qint64>(gbk.size()));
  }
  QFile ini(root.filePath("tgfmon.ini"));
  ini.open(QIODevice::WriteOnly);
  ini.write("[system]\r\nfresh=200\r\nrate=5\r\nquit=0\r\n");
  ini.close();

  tgfsim::Simulator sim(root.filePath("ports").toStdString());
  const struct { int port, address; double fs, total; tgfsim::Fault fault; } meters[] = {
      {1, 1, 50, 1234.5, tgfsim::Fault::none},
      {2, 2, 1, 12.25, tgfsim::Fault::none},
      {3, 3, 500, 98765.4, tgfsim::Fault::none},
      {4, 4, 20000, 0, tgfsim::Fault::silent},
      {5, 5, 500, 98765.4, tgfsim::Fault::none},      // its definition is mistyped: 定义有误
      {6, 6, 50, 10, tgfsim::Fault::long_reply},     // nine bytes every time: 答复错误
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
  {
    Tfrm_main w(root.filePath("tgfmon"));
    w.show();
    w.N3Click();
    pump(seconds * 1000);
    w.lv_ports->setCurrentItem(w.lv_ports->topLevelItem(0));
    pump(100);
    if (!w.grab().save(QString::fromLocal8Bit(argv[1]))) {
      std::fprintf(stderr, "cannot write %s\n", argv[1]);
      rc = 1;
    }
    w.N4Click();
  }
  {
    Tfrm_about about(QDir(QCoreApplication::applicationDirPath()).filePath("tgfmon"));
    about.show();
    pump(300);
    if (!about.grab().save(QString::fromLocal8Bit(argv[2]))) {
      std::fprintf(stderr, "cannot write %s\n", argv[2]);
      rc = 1;
    }
  }
  return rc;
}
