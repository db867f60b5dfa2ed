// The poll cycle's commands and what the window paints of it. The cycle itself
// (timers, messages, reads, counters, the miss rule) is the acquisition's; the
// window's handlers call into it and paint what it reports.
#include <QAction>
#include <QLabel>
#include <QTimer>
#include <QTreeWidget>

#include "cls_comm.h"
#include "cls_dev.h"
#include "cls_display.h"
#include "dialogs.h"
#include "frmMain.h"
#include "logview.h"
#include "qt_text.h"
#include "tag.h"

namespace {
bool valid_port(int port) { return port >= 0 && port < 256; }
}  // namespace

void Tfrm_main::customEvent(QEvent* e) {
  switch (static_cast<int>(e->type())) {
    case WM_REQUEST_SENT:
    case WM_DATA_RECEIVED:
    case WM_UNUSED_1027:
    case WM_UNUSED_1028:
      break;  // the acquisition's messages; none of them is the window's
    default:
      QMainWindow::customEvent(e);
  }
}

void Tfrm_main::poll_all() { core_->poll_all(); }
void Tfrm_main::poll_port(int port) { core_->poll_port(port); }

void Tfrm_main::Timer1Timer() { core_->poll_tick(); }
void Tfrm_main::Timer2Timer() { core_->miss_tick(); }

void Tfrm_main::N3Click() {
  if (open_count == 0) {
    show_message(this, "没有可用串口！");
    return;
  }
  N3->setEnabled(false);
  N4->setEnabled(true);
  core_->start();
}

void Tfrm_main::N4Click() {
  N4->setEnabled(false);
  N3->setEnabled(true);
  core_->stop();
}

void Tfrm_main::N7Click() {
  core_->reset_counters();
  message_box(this, "复位完成！", "信息", QMessageBox::Information, QMessageBox::Ok);
}

void Tfrm_main::N13Click() {
  const int p = selected_port();
  if (p < 0 || p > 255) return;
  poll_port(p);
}

void Tfrm_main::log_line(const std::string& gbk_line) { Memo1->append_line(from_gbk(gbk_line)); }

void Tfrm_main::status_changed(int panel, const std::string& gbk) {
  if (panel != 1 || !st_panels[1]) {
    set_status_text(panel, from_gbk(gbk));
    return;
  }
  status_text_ = gbk;
  if (status_waiting_) return;
  status_waiting_ = true;
  QMetaObject::invokeMethod(this, [this] { show_pending_status(); }, Qt::QueuedConnection);
}

void Tfrm_main::show_pending_status() const {
  if (!status_waiting_) return;
  status_waiting_ = false;
  st_panels[1]->setText(from_gbk(status_text_));
}

void Tfrm_main::port_opened(int port) {
  add_port_menu_item(port);
  add_port_row(port);
  display->add_panel(port, Panel2, open_count, page_ports);
  set_tag(display->panels[port], port);
  display->panels[port]->setVisible(true);
  display->show_device(*devs[port]);
  mark_bad_definition(port);
  paint_row(port);
}

void Tfrm_main::request_sent(int port) { paint_row(port); }

void Tfrm_main::reply_received(int port) {
  if (!valid_port(port) || !devs[port]) return;
  display->show_device(*devs[port]);
  mark_bad_definition(port);
  paint_row(port);
}

void Tfrm_main::port_offline(int port) {
  if (!valid_port(port) || !devs[port] || !display) return;
  for (uint8_t c : display->panels_of(port))
    if (QWidget* panel = display->panels[c]) paint_offline(panel, *devs[port]);
  mark_bad_definition(port);
}

void Tfrm_main::port_presence_changed(int port, bool /*gone*/) { paint_row(port); }

void Tfrm_main::paint_row(int port) {
  if (!valid_port(port) || !devs[port] || !display) return;
  display->update_row(port, lv_ports, *devs[port]);
  const bool bad = core_->definition_bad[port];
  if (!bad && !core_->gone[port]) return;
  // The counters cannot tell these: a record decoded with the wrong scale, or
  // a device that is not there (its failed writes are not counted as sent).
  for (int i = 0; i < lv_ports->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = lv_ports->topLevelItem(i);
    if (row->data(0, Qt::UserRole).toInt() != port) continue;
    row->setText(5, bad ? QString::fromUtf8("定义有误") : QString::fromUtf8("脱机"));
    return;
  }
}

// Flow and total both: a total decoded with the wrong scale looks right and
// is off by a power of ten.
void Tfrm_main::mark_bad_definition(int port) {
  if (!valid_port(port) || !core_->definition_bad[port] || !display) return;
  for (uint8_t c : display->panels_of(port)) {
    QWidget* panel = display->panels[c];
    if (!panel) continue;
    for (QLabel* l : panel_labels(panel))
      if (tag(l) == 2 || tag(l) == 4) set_label_text(l, QString::fromUtf8("定义有误"));
  }
}
