// tgf_history_shot FOLDER OUT.png [range [port]]: the history page over
// FOLDER/tgfmon-history.db (fill it with tgf_history_fill), grabbed as a PNG.
// range: 0 = 1 小时, 1 = 24 小时, 2 = 7 天 (default), 3 = 30 天. Run under xvfb-run.
#include <QApplication>
#include <QElapsedTimer>
#include <QLibraryInfo>
#include <QLocale>
#include <QPixmap>
#include <QTranslator>
#include <algorithm>
#include <cstdio>

#include "history_page.h"
#include "history_store.h"
#include "../tool_args.h"

namespace {

const char* const kUsage =
    "usage: tgf_history_shot FOLDER OUT.png [RANGE [PORT [WIDTHxHEIGHT]]]\n"
    "The 历史趋势 page over FOLDER/tgfmon-history.db (fill it with tgf_history_fill), saved as a PNG.\n"
    "RANGE: 0 = 1 小时, 1 = 24 小时, 2 = 7 天 (default), 3 = 30 天; PORT default 4. Run under xvfb-run.\n";

}  // namespace

int main(int argc, char** argv) {
  if (const int status = tgf::tools::check_args(argc, argv, kUsage, 2, 5); status >= 0) return status;
  QApplication app(argc, argv);
  QTranslator qt_zh;
  if (qt_zh.load("qtbase_zh_CN", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) app.installTranslator(&qt_zh);
  const int range = argc > 3 ? std::atoi(argv[3]) : tgf::history::HistoryPage::week;
  const int port = argc > 4 ? std::atoi(argv[4]) : 4;

  tgf::history::HistoryOptions o;
  o.folder = argv[1];
  o.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  tgf::history::HistoryStore store(o);
  tgf::history::HistoryPage page(store);
  page.setWindowTitle("历史趋势");
  // The size of the page inside the main window is 715x390; larger shows more.
  int width = 1100, height = 720;
  if (argc > 5) std::sscanf(argv[5], "%dx%d", &width, &height);
  page.resize(width, height);
  page.show();
  page.select_port(port);
  page.set_range(static_cast<tgf::history::HistoryPage::Range>(std::clamp(range, 0, 3)));
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  if (!page.grab().save(QString::fromLocal8Bit(argv[2]))) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
