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
#include "led_font.h"
#include "profile.h"
#include "qt_text.h"
#include "tag.h"
#include "time_of_day.h"

namespace {
std::string dec(long long n) { return std::to_string(n); }
}  // namespace

void Tfrm_main::FormCreate() {
  comm = std::make_unique<CMyComm>(0, receive_callback);
  display = std::make_unique<CTxtDisplay>(this, Panel1);
  display->template_labels[0] = lb_title;
  display->template_labels[1] = lb_curr;
  display->template_labels[2] = lb_dw;
  display->template_labels[3] = lb_total;
  open_count = 0;

  load_settings();  // also sets comm's line settings from the page

  build_port_filter();
  attach_receive_window(this);  // notifications armed by the scan find the window
  scan_ports();

  // Every later step runs even when one fails: an error here must not leave the
  // definitions text unloaded, or the next save would write it back empty.
  try {
    poll_period = tgf::str_to_int(to_gbk(ed_fresh->text()));
  } catch (const tgf::ConvertError& e) {
    poll_period = default_poll_period;
    log_line(tgf::utf8_to_gbk(std::string("采样频率无效，使用") + std::to_string(default_poll_period) +
                              "ms: " + e.what()));
  }
  install_led_font();
  load_definitions_text();
  build_panel_menu_items();
}

void Tfrm_main::build_port_filter() {
  ig_flags.fill(0);
  if (!chk_ignore->isChecked()) return;
  if (rg_ignore_index() == 1) {
    ig_flags.fill(1);
    mark_ports(to_gbk(ed_ports->text()), ',', 0);
  } else {
    mark_ports(to_gbk(ed_ports->text()), ',', 1);
  }
}

void Tfrm_main::scan_ports() {
  const tgf::ProfileFile defs(definitions_path().toStdString());
  int ignored = 0;
  for (int n = 0; n < 256; ++n) {
    devs[n] = std::make_unique<CTgfDev>();
    CTgfDev& dev = *devs[n];
    const std::string line = defs.read_string("com", "com" + dec(n), "");
    try {
      dev.parse_definition(line);
    } catch (const tgf::ConvertError& e) {
      // The device keeps what was applied before the bad field; the port is
      // still opened so that its meter is not silently lost.
      log_line("com" + dec(n) + tgf::utf8_to_gbk(" 定义有误（") + line + tgf::utf8_to_gbk("）：" + std::string(e.what())));
    }
    dev.port = n;
    dev.reply_time = tgf::time_of_day_text();
    comm->port = n;
    dev.excluded = ig_flags[n] != 0;
    if (dev.excluded) {
      if (rg_ignore_index() == 0) {
        ++ignored;
        dev.opened = false;
        log_line("com" + dec(n) + " ....ignored!");
      }
      continue;
    }
    if (comm->open() != 0) continue;

    log_line("com" + dec(n) + " ....ok!");
    dev.opened = true;
    ++open_count;
    add_port_menu_item(n);
    add_port_row(n);
    display->add_panel(n, Panel2, open_count, page_ports);
    set_tag(display->panels[n], n);
    display->panels[n]->setVisible(true);
    display->show_device(dev);
  }

  std::string status = tgf::utf8_to_gbk("打开") + dec(open_count) + tgf::utf8_to_gbk("个串口");
  if (ignored >= 1) status += tgf::utf8_to_gbk(",忽略") + dec(ignored) + tgf::utf8_to_gbk("个串口");
  set_status_text(0, from_gbk(status));
}

void Tfrm_main::load_definitions_text() {
  // No file yet (a first start): nothing to show, nothing to report.
  if (!QFileInfo::exists(definitions_path())) return;
  std::string bytes;
  try {
    bytes = tgf::read_file_bytes(definitions_path().toStdString());
  } catch (const tgf::ProfileError& e) {
    log_line(tgf::utf8_to_gbk(std::string("未读取串口定义文件：") + e.what()));
    return;
  }
  // Shown line by line; the save writes each line back ended by CR LF.
  QString text = from_gbk(bytes);
  text.replace("\r\n", "\n");
  text.replace('\r', '\n');
  memo_coms->setPlainText(text);
}

void Tfrm_main::FormDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  if (Timer1) set_timer_interval(Timer1, 0);
  if (Timer2) set_timer_interval(Timer2, 0);
  // No notification may reach a device, the wrapper or the display once they
  // start going: detach the window, then disarm and close every opened port.
  attach_receive_window(nullptr);
  for (const auto& dev : devs) {
    if (dev && dev->opened) pcomm_close(dev->port);
  }
  if (comm) comm->port_open = false;  // already closed above
  comm.reset();
  display.reset();
  for (auto& d : devs) d.reset();
}

void Tfrm_main::mark_ports(const std::string& list, char separator, uint8_t value) {
  const size_t len = list.size();
  size_t start = 1;  // positions count from 1
  auto apply = [&](const std::string& piece) {
    int low = 0, high = 0;
    if (!parse_port_range(piece, low, high)) return;
    if (high > 256) high = 256;
    if (low < 0) low = 0;  // numbers below 0 mark nothing
    for (int i = low; i <= high; ++i) ig_flags[static_cast<size_t>(i)] = value;
  };
  for (size_t i = 1; i <= len; ++i) {
    if (list[i - 1] == separator && i != start) {
      apply(list.substr(start - 1, i - start));
      start = i + 1;
    } else if (i == len && start <= i) {
      apply(list.substr(start - 1));
    }
  }
}

bool Tfrm_main::parse_port_range(const std::string& piece, int& low, int& high) {
  const size_t dash = piece.find('-');
  const std::string low_text = dash == std::string::npos ? piece : piece.substr(0, dash);
  const std::string high_text = dash == std::string::npos ? piece : piece.substr(dash + 1);
  auto blank = [](const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; };
  if (blank(low_text) || blank(high_text)) return false;
  try {
    const int l = tgf::str_to_int(low_text);
    const int h = tgf::str_to_int(high_text);
    low = l;
    high = h;
    return true;
  } catch (const tgf::ConvertError&) {
    return false;
  }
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
