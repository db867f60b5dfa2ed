// Start-up and shutdown of the main window: the station made on its thread and
// opened, its ports painted, and the station ended before the window's parts.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>

#include "cls_display.h"
#include "frmMain.h"
#include "alarm_page.h"
#include "history_page.h"
#include "station_runner.h"
#include "led_font.h"
#include "qt_text.h"
#include "time_of_day.h"

void Tfrm_main::FormCreate() {
  // Before the station: the scan's ports reach the page as they reach the panels.
  start_overview_page();
  display = std::make_unique<CTxtDisplay>(this, Panel1);
  display->template_labels[0] = lb_title;
  display->template_labels[1] = lb_curr;
  display->template_labels[2] = lb_dw;
  display->template_labels[3] = lb_total;
  open_count = 0;

  station_ = std::make_unique<tgf::StationRunner>(/*traffic=*/true);
  station_->feed().set_wake([this] { QCoreApplication::postEvent(this, new QEvent(kFeedEvent)); });
  tgf::StationPaths paths;
  paths.ini = settings_path().toStdString();
  paths.cfg = definitions_path().toStdString();
  const tgf::StationStartup started = station_->call([&paths](tgf::Station& s) { return s.open(paths); });
  // The scan's ports get their panels now, before the menus that list them.
  take_station_feed();
  make_alarm_limits();
  load_settings(started.settings);

  install_led_font();
  build_panel_menu_items();
  start_history_page();
  start_alarm_page();
  take_station_feed();  // alarms raised at the scan (a definition that failed)
}

void Tfrm_main::start_history_page() {
  tgf::history::HistoryStore* store = station_->station().history();
  if (!store) return;  // switched off in the settings file
  auto* page = new tgf::history::HistoryPage(*store, page_led);
  page->setObjectName("page_history");
  page_led->addTab(page, QString::fromUtf8("历史趋势"));
  history_page_ = page;
  // Where an export went (or why it did not) stays in the status bar and the log,
  // whichever page the operator turns to next.
  auto* filed = new QLabel(st_bar);
  filed->setObjectName("st_export");
  st_bar->addWidget(filed, 1);
  connect(page, &tgf::history::HistoryPage::filed, this, [this, filed](const QString& message, bool ok) {
    filed->setText(message);
    filed->setStyleSheet(ok ? QString() : "color: #c00000;");
    station_->station().post_log_line("[" + tgf::time_of_day_text() + "]:" + message.toStdString());
  });
}

void Tfrm_main::FormDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  // The page reads the history, which goes with the station: the page first.
  delete history_page_;
  history_page_ = nullptr;
  delete alarm_page_;
  alarm_page_ = nullptr;
  // Ports closed, the history's minute written and the broker told on the
  // station's thread, before anything the window painted goes.
  if (station_) station_->feed().set_wake({});
  station_.reset();
  display.reset();
}

void Tfrm_main::install_led_font() {
  const QString target = QDir(user_font_dir()).filePath("led.ttf");
  if (!QFileInfo::exists(target)) {
    // The face is taken from the current directory; a program started from
    // elsewhere still has its own copy beside the executable.
    QString source = QDir::current().filePath("led.ttf");
    if (!QFileInfo::exists(source)) source = QFileInfo(exe_path_).dir().filePath("led.ttf");
    QDir().mkpath(user_font_dir());
    QFile::remove(target);
    QFile::copy(source, target);
  }
  // The window's constructor already mapped the face from the program's own
  // copy; the installed one is loaded only when that copy was missing.
  if (QFont::substitute(QString::fromLatin1(led_face_name)) == QString::fromLatin1(led_face_name))
    register_led_font(target);
}
