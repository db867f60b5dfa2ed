// The panels' menus: which port a panel shows, the offline painting of a silent
// port's panels, and the port of the selected list row.
#include <QLabel>
#include <QMenu>
#include <QTreeWidget>

#include "qt_text.h"
#include "cls_display.h"
#include "dialogs.h"
#include "frmMain.h"
#include "gbk.h"
#include "tag.h"

namespace {
QString com_name(int port) { return QString("com%1").arg(port); }
}  // namespace

void Tfrm_main::paint_offline(QWidget* panel, const tgf::PortView& v) {
  for (QLabel* l : panel_labels(panel)) {
    switch (tag(l)) {
      case 1:
        set_label_text(l, com_name(v.port) + QString::fromUtf8("-(脱机,") +
                              QString::fromStdString(v.reply_time) + ")");
        break;
      case 2:
        set_label_text(l, "0");
        break;
      case 4:
        set_label_text(l, "0.00");
        break;
      default:
        break;  // the unit stays as it was
    }
  }
}

void Tfrm_main::Panel1ContextPopup(QWidget* panel, const QPoint& global_pos) {
  if (!panel) return;
  sel_panel = panel;
  const int shown = tag(panel);
  // Every port item is enabled but the one of the port the panel shows. Port
  // items are told apart from the heading and the separator by what they are,
  // not by a Tag above 0, so that the item of com0 is enabled again too.
  for (QAction* a : menu_pop->actions()) {
    if (a == menu_item_01 || a->isSeparator()) continue;
    a->setEnabled(tag(a) != shown);
  }
  menu_pop->popup(global_pos);
}

void Tfrm_main::menu_item_01Click() {
  auto* item = qobject_cast<QAction*>(sender());
  if (!item || !sel_panel) return;
  const int port = tag(item);
  if (port < 0 || port > 255 || views_[port].port < 0) return;
  set_tag(sel_panel, port);
  bind_panel(sel_panel, views_[port]);
}

void Tfrm_main::show_on_panelClick() {
  auto* item = qobject_cast<QAction*>(sender());
  if (!item || !display) return;
  const int port = selected_port();
  if (port < 0 || port > 255 || views_[port].port < 0) return;
  const int index = tag(item);
  if (index < 0 || index > 255 || !display->panels[index]) return;
  sel_panel = display->panels[index];
  set_tag(sel_panel, port);
  bind_panel(sel_panel, views_[port]);
}

void Tfrm_main::bind_panel(QWidget* panel, const tgf::PortView& v) {
  // Only the title changes now; the other labels follow the port's next
  // receive or offline painting.
  for (QLabel* l : panel_labels(panel)) {
    if (tag(l) == 1) {
      set_label_text(l, QString::fromStdString(v.title));
      return;
    }
  }
}

int Tfrm_main::selected_port() {
  const QList<QTreeWidgetItem*> rows = lv_ports->selectedItems();
  if (rows.isEmpty()) {
    message_box(this, QString::fromUtf8("请先选择一个串口！"), QString::fromUtf8("提示"),
                QMessageBox::Information, QMessageBox::Ok);
    return -1;
  }
  bool ok = false;
  const int port = rows.first()->text(0).mid(3).toInt(&ok);
  return ok ? port : -1;
}

void Tfrm_main::add_port_menu_item(int port) {
  QAction* item = menu_pop->addAction(com_name(port));
  set_tag(item, port);
  connect(item, &QAction::triggered, this, &Tfrm_main::menu_item_01Click);
}

void Tfrm_main::add_port_row(int port) {
  auto* row = new QTreeWidgetItem(lv_ports);
  row->setText(0, com_name(port));
  const char* initial[5] = {"0", "0", "0", "0", "ok"};
  for (int c = 0; c < 5; ++c) row->setText(c + 1, initial[c]);
  row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  // The port number rides along with the row but no column shows it.
  row->setData(0, Qt::UserRole, port);
}

void Tfrm_main::build_panel_menu_items() {
  if (!display) return;
  int k = 1;
  for (int i = 0; i < 256; ++i) {
    if (!display->panels[i]) continue;
    QAction* item = menu_pop_com->addAction(QString::fromUtf8("显示到面板&%1").arg(k));
    set_tag(item, i);
    connect(item, &QAction::triggered, this, &Tfrm_main::show_on_panelClick);
    ++k;
  }
}
