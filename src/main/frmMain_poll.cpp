// What the station says, painted; and the poll commands handed to it. The
// cycle itself (timers, reads, counters, the miss rule) runs on the station's
// thread.
#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QTimer>
#include <QTreeWidget>

#include "cls_display.h"
#include "dialogs.h"
#include "frame_pacer.h"
#include "frmMain.h"
#include "logview.h"
#include "qt_text.h"
#include "station_runner.h"
#include "tag.h"

namespace {
bool valid_port(int port) { return port >= 0 && port < 256; }
}  // namespace

void Tfrm_main::customEvent(QEvent* e) {
  if (e->type() == kFeedEvent) {
    feed_woke();
    return;
  }
  QMainWindow::customEvent(e);
}

void Tfrm_main::feed_woke() {
  if (!station_ || feed_due_->isActive()) return;
  const qint64 since = since_feed_.isValid() ? since_feed_.elapsed() : kDisplayIntervalMs;
  if (since >= kDisplayIntervalMs) {
    take_station_feed();
    return;
  }
  // Meanwhile the feed keeps each port's latest values and every line.
  feed_due_->start(static_cast<int>(kDisplayIntervalMs - since));
}

void Tfrm_main::take_station_feed() {
  if (!station_) return;
  feed_due_->stop();
  since_feed_.start();
  apply_feed(station_->feed().take());
}

void Tfrm_main::apply_feed(const tgf::FeedBatch& b) {
  for (const tgf::PortView& v : b.opened) port_opened(v);
  for (const tgf::PortView& v : b.ports) show_port(v);
  for (const std::string& line : b.lines) log_line(line);
  // The status bar's first two panels: what the scan opened, the byte totals.
  if (b.scan_summary) set_status_text(0, QString::fromStdString(*b.scan_summary));
  if (b.totals) set_status_text(1, QString::fromStdString(*b.totals));
  if (b.alarms) apply_alarms(*b.alarms);
  feed_overview(b);
}

void Tfrm_main::Timer1Timer() {
  station_->call([](tgf::Station& s) { s.poll_tick(); });
  take_station_feed();
}

void Tfrm_main::Timer2Timer() {
  station_->call([](tgf::Station& s) { s.miss_tick(); });
  take_station_feed();
}

void Tfrm_main::N3Click() {
  if (open_count == 0) {
    show_message(this, "没有可用串口！");
    return;
  }
  N3->setEnabled(false);
  N4->setEnabled(true);
  station_->call([](tgf::Station& s) { return s.start(); });
  take_station_feed();  // a command's effect is shown at once
}

void Tfrm_main::N4Click() {
  N4->setEnabled(false);
  N3->setEnabled(true);
  station_->call([](tgf::Station& s) { s.stop(); });
  take_station_feed();
}

void Tfrm_main::N7Click() {
  station_->call([](tgf::Station& s) { s.reset_counters(); });
  take_station_feed();
  message_box(this, "复位完成！", "信息", QMessageBox::Information, QMessageBox::Ok);
}

void Tfrm_main::N13Click() {
  const int p = selected_port();
  if (p < 0 || p > 255) return;
  station_->call([p](tgf::Station& s) { s.read_now(p); });
  take_station_feed();
}

void Tfrm_main::log_line(const std::string& utf8_line) { Memo1->append_line(QString::fromStdString(utf8_line)); }

void Tfrm_main::port_opened(const tgf::PortView& v) {
  if (!valid_port(v.port)) return;
  const int port = v.port;
  views_[port] = v;
  ++open_count;
  add_port_menu_item(port);
  add_port_row(port);
  display->add_panel(port, Panel2, open_count, page_ports);
  set_tag(display->panels[port], port);
  display->panels[port]->setVisible(true);
  display->show_device(v);
  mark_bad_definition(v);
  paint_row(v);
}

void Tfrm_main::show_port(const tgf::PortView& v) {
  if (!valid_port(v.port) || !display) return;
  views_[v.port] = v;
  // Four panels are in sight at a time and a screenful of rows: the others
  // take the latest values when they come into sight, not every reply's.
  for (uint8_t c : display->panels_of(v.port)) {
    QWidget* panel = display->panels[c];
    if (!panel) continue;
    if (panel->isVisibleTo(this)) {
      paint_panel(c, v);
      stale_panels_.reset(c);
    } else {
      stale_panels_.set(c);
    }
  }
  paint_row(v);
}

void Tfrm_main::paint_panel(int index, const tgf::PortView& v) {
  QWidget* panel = display->panels[index];
  if (!panel) return;
  if (v.offline)
    paint_offline(panel, v);
  else
    display->show_on_panel(index, v);
  mark_alarm_title(index);
  if (!v.definition_bad) return;
  // Flow and total both: a total decoded with the wrong scale looks right and
  // is off by a power of ten.
  for (QLabel* l : panel_labels(panel))
    if (tag(l) == 2 || tag(l) == 4) set_label_text(l, QString::fromUtf8("定义有误"));
}

void Tfrm_main::paint_stale_panels() {
  if (!display || stale_panels_.none()) return;
  for (int c = 0; c < 256; ++c) {
    if (!stale_panels_.test(c)) continue;
    QWidget* panel = display->panels[c];
    if (!panel) {
      stale_panels_.reset(c);
      continue;
    }
    if (!panel->isVisibleTo(this)) continue;
    stale_panels_.reset(c);
    const int port = tag(panel);
    if (valid_port(port) && views_[port].port == port) paint_panel(c, views_[port]);
  }
}

void Tfrm_main::paint_row(const tgf::PortView& v) {
  if (!valid_port(v.port) || !display) return;
  if (display->row_out_of_sight(v.port, lv_ports)) {
    stale_rows_.set(v.port);
    return;
  }
  stale_rows_.reset(v.port);
  display->update_row(v.port, lv_ports, v);
  if (!v.definition_bad && !v.gone) return;
  // The counters cannot tell these: a record decoded with the wrong scale, or
  // a device that is not there (its failed writes are not counted as sent).
  for (int i = 0; i < lv_ports->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = lv_ports->topLevelItem(i);
    if (row->data(0, Qt::UserRole).toInt() != v.port) continue;
    row->setText(5, v.definition_bad ? QString::fromUtf8("定义有误") : QString::fromUtf8("脱机"));
    return;
  }
}

void Tfrm_main::paint_stale_rows() {
  if (!display || stale_rows_.none()) return;
  for (int p = 0; p < 256; ++p)
    if (stale_rows_.test(p) && views_[p].port == p && !display->row_out_of_sight(p, lv_ports)) paint_row(views_[p]);
}

void Tfrm_main::mark_bad_definition(const tgf::PortView& v) {
  if (!valid_port(v.port) || !v.definition_bad || !display) return;
  for (uint8_t c : display->panels_of(v.port)) paint_panel(c, v);
}
