// Start-up and shutdown of the main window: the port filter, the port scan and
// the orderly release of every port before the objects that serve it go.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QTimer>

#include "cls_comm.h"
#include "cls_dev.h"
#include "cls_display.h"
#include "convert.h"
#include "frmMain.h"
#include "gbk.h"
#include "history_page.h"
#include "services.h"
#include "traffic_log_files.h"
#include "led_font.h"
#include "profile.h"
#include "qt_text.h"
#include "tag.h"
#include "time_of_day.h"

void Tfrm_main::FormCreate() {
  display = std::make_unique<CTxtDisplay>(this, Panel1);
  display->template_labels[0] = lb_title;
  display->template_labels[1] = lb_curr;
  display->template_labels[2] = lb_dw;
  display->template_labels[3] = lb_total;
  open_count = 0;

  // The log files first, so that start-up's own lines are in them.
  log_files_ = tgf::open_log_files(settings_path().toStdString(),
                                   [this](const std::string& utf8) { core_->post_log_line(utf8); });
  core_->set_line_sink(log_files_.get());

  load_settings();  // also sets the line settings from the page

  build_port_filter();
  scan_ports();

  // Every later step runs even when one fails: an error here must not leave the
  // definitions text unloaded, or the next save would write it back empty.
  core_->set_period_text(to_gbk(ed_fresh->text()));
  install_led_font();
  load_definitions_text();
  build_panel_menu_items();
  start_services();
}

void Tfrm_main::start_services() {
  const QString ini = settings_path();
  services_ = std::make_unique<tgf::Services>(*core_, ini.toStdString(),
                                              QFileInfo(ini).absolutePath().toStdString());
  if (!services_->history()) return;  // switched off in the settings file
  auto* page = new tgf::history::HistoryPage(*services_->history(), page_led);
  page->setObjectName("page_history");
  page_led->addTab(page, QString::fromUtf8("历史趋势"));
  history_page_ = page;
}

void Tfrm_main::build_port_filter() {
  core_->build_port_filter(chk_ignore->isChecked(), rg_ignore_index(), to_gbk(ed_ports->text()));
}

void Tfrm_main::scan_ports() { core_->scan_ports(definitions_path().toStdString(), rg_ignore_index()); }

void Tfrm_main::load_definitions_text() {
  definitions_encoding_ = DecodedText::gbk;
  definitions_unreadable_.clear();
  // No file yet (a first start): nothing to show, nothing to report.
  if (!QFileInfo::exists(definitions_path())) return;
  std::string bytes;
  try {
    bytes = tgf::read_file_bytes(definitions_path().toStdString());
  } catch (const tgf::ProfileError& e) {
    // Remembered: a save must not replace a file whose lines were never shown.
    definitions_unreadable_ = QString::fromUtf8(e.what());
    log_line(tgf::utf8_to_gbk(std::string("未读取串口定义文件：") + e.what()));
    return;
  }
  // Shown line by line; the save writes each line back ended by CR LF, in the
  // encoding the file had, bytes that are not GBK included.
  const DecodedText decoded = decode_text_file(bytes);
  definitions_encoding_ = decoded.encoding;
  QString text = decoded.text;
  text.replace("\r\n", "\n");
  text.replace('\r', '\n');
  memo_coms->setPlainText(text);
}

void Tfrm_main::FormDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  // Every opened port is closed (and its notification detached) before the
  // wrapper, the display and the records go.
  core_->close_ports();
  delete history_page_;
  history_page_ = nullptr;
  services_.reset();
  core_->set_line_sink(nullptr);
  log_files_.reset();
  display.reset();
  core_->release_devices();
}

void Tfrm_main::mark_ports(const std::string& list, char separator, uint8_t value) {
  core_->mark_ports(list, separator, value);
}

bool Tfrm_main::parse_port_range(const std::string& piece, int& low, int& high) {
  return tgf::Acquisition::parse_port_range(piece, low, high);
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
