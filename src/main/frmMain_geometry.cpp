// The window that grows: the page area keeps the layout's place and size at
// the layout's window size and takes whatever the window grows beyond it. The
// size, place, maximised state and page shown are kept in [window] of the
// settings file, written at close and read at start.
#include <QDebug>
#include <QResizeEvent>
#include <algorithm>

#include "frmMain.h"
#include "profile.h"

namespace {
constexpr const char* kSection = "window";
}  // namespace

void Tfrm_main::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  grow_pages();
}

void Tfrm_main::grow_pages() {
  if (!layout_window_size_.isValid()) return;  // still inside setupUi
  // A window smaller than the layout's clips the pages as it always did.
  const int dw = std::max(0, width() - layout_window_size_.width());
  const int dh = std::max(0, height() - layout_window_size_.height());
  page_led->setGeometry(layout_pages_rect_.adjusted(0, 0, dw, dh));
  // The log and the port list share the extra width; the height they take
  // from their layout. The panels keep their size.
  GroupBox4->setFixedWidth(layout_log_width_ + dw / 2);
  GroupBox3->setFixedWidth(layout_list_width_ + dw - dw / 2);
  // On the settings page the definitions and the alarm limits take the extra
  // room; the save button and the two switches below them follow its bottom.
  GroupBox5->setGeometry(layout_definitions_rect_.adjusted(0, 0, dw, dh));
  btn_save->move(layout_save_pos_ + QPoint(0, dh));
  chk_quit->move(layout_quit_pos_ + QPoint(0, dh));
  chk_autostart->move(layout_autostart_pos_ + QPoint(0, dh));
}

void Tfrm_main::restore_window_state() {
  const tgf::ProfileFile ini(settings_path().toStdString());
  const int w = ini.read_int(kSection, "width", 0);
  const int h = ini.read_int(kSection, "height", 0);
  // A size below the layout's came from elsewhere: the layout's then.
  if (w >= layout_window_size_.width() && h >= layout_window_size_.height()) resize(w, h);
  const int left = ini.read_int(kSection, "left", -1);
  const int top = ini.read_int(kSection, "top", -1);
  if (left >= 0 && top >= 0) move(left, top);
  if (ini.read_bool(kSection, "maximized", false)) setWindowState(windowState() | Qt::WindowMaximized);
  const QString page = QString::fromStdString(ini.read_string(kSection, "page", ""));
  if (page.isEmpty()) return;
  // By name: the history and alarm pages come and go with the settings.
  if (auto* w_page = page_led->findChild<QWidget*>(page); w_page && page_led->indexOf(w_page) >= 0)
    page_led->setCurrentWidget(w_page);
}

void Tfrm_main::save_window_state() {
  // A maximised window keeps the normal size and place to come back to.
  const bool maximized = isMaximized();
  const QRect normal = maximized ? normalGeometry() : QRect(pos(), size());
  const QWidget* page = page_led->currentWidget();
  try {
    tgf::ProfileFile ini(settings_path().toStdString());
    ini.write_int(kSection, "left", normal.x());
    ini.write_int(kSection, "top", normal.y());
    ini.write_int(kSection, "width", normal.width());
    ini.write_int(kSection, "height", normal.height());
    ini.write_bool(kSection, "maximized", maximized);
    ini.write_string(kSection, "page", page ? page->objectName().toStdString() : std::string());
  } catch (const tgf::ProfileError& e) {
    // The window is going: the next start opens at the layout's size.
    qWarning().noquote() << QString::fromUtf8("窗口大小和页面未能保存：") + QString::fromUtf8(e.what());
  }
}
