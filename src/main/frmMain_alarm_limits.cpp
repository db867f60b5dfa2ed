// The alarm limits on the settings page: a table of the ports (those polled
// and those with limits), each with its high and low flow, delay and stall
// minutes as typed, and the two switches. The station checks and writes them.
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QVBoxLayout>
#include <map>

#include "frmMain.h"
#include "station.h"

void Tfrm_main::make_alarm_limits() {
  auto* box = qobject_cast<QVBoxLayout*>(GroupBox5->layout());
  if (!box) return;
  auto* caption = new QLabel(QString::fromUtf8("报警限值（留空为不报警；延时单位秒，停走单位分钟）"), GroupBox5);
  caption->setObjectName("lb_alarm_limits");
  tw_alarm_limits = new QTableWidget(0, 5, GroupBox5);
  tw_alarm_limits->setObjectName("tw_alarm_limits");
  tw_alarm_limits->setHorizontalHeaderLabels(
      {QString::fromUtf8("端口"), QString::fromUtf8("上限"), QString::fromUtf8("下限"), QString::fromUtf8("延时"),
       QString::fromUtf8("停走")});
  tw_alarm_limits->verticalHeader()->setVisible(false);
  tw_alarm_limits->verticalHeader()->setDefaultSectionSize(20);
  tw_alarm_limits->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  chk_alarm_offline = new QCheckBox(QString::fromUtf8("通讯中断报警"), GroupBox5);
  chk_alarm_offline->setObjectName("chk_alarm_offline");
  chk_alarm_beep = new QCheckBox(QString::fromUtf8("新报警时鸣响"), GroupBox5);
  chk_alarm_beep->setObjectName("chk_alarm_beep");
  auto* switches = new QHBoxLayout;
  switches->addWidget(chk_alarm_offline);
  switches->addWidget(chk_alarm_beep);
  switches->addStretch(1);
  box->setStretch(0, 3);  // the definitions text keeps the larger share
  box->addSpacing(4);
  box->addWidget(caption);
  box->addWidget(tw_alarm_limits, 2);
  box->addLayout(switches);
}

void Tfrm_main::load_alarm_limits(const std::vector<tgf::alarm::LimitRow>& rows, bool offline, bool beep) {
  if (!tw_alarm_limits) return;
  // Every polled port has a row to fill in; a port with limits keeps its row
  // even when it did not open this time.
  std::map<int, tgf::alarm::LimitRow> by_port;
  for (int p = 0; p < 256; ++p)
    if (views_[p].port == p) by_port[p].port = p;
  for (const tgf::alarm::LimitRow& r : rows) by_port[r.port] = r;
  tw_alarm_limits->setRowCount(static_cast<int>(by_port.size()));
  int row = 0;
  for (const auto& [port, r] : by_port) {
    auto* name = new QTableWidgetItem(QString("com%1").arg(port));
    name->setFlags(name->flags() & ~Qt::ItemIsEditable);
    name->setData(Qt::UserRole, port);
    tw_alarm_limits->setItem(row, 0, name);
    const std::string* cells[4] = {&r.high, &r.low, &r.delay_s, &r.stall_min};
    for (int c = 0; c < 4; ++c) tw_alarm_limits->setItem(row, c + 1, new QTableWidgetItem(QString::fromStdString(*cells[c])));
    ++row;
  }
  chk_alarm_offline->setChecked(offline);
  chk_alarm_beep->setChecked(beep);
}

std::vector<tgf::alarm::LimitRow> Tfrm_main::alarm_limit_rows() const {
  std::vector<tgf::alarm::LimitRow> rows;
  if (!tw_alarm_limits) return rows;
  for (int r = 0; r < tw_alarm_limits->rowCount(); ++r) {
    tgf::alarm::LimitRow row;
    row.port = tw_alarm_limits->item(r, 0)->data(Qt::UserRole).toInt();
    std::string* cells[4] = {&row.high, &row.low, &row.delay_s, &row.stall_min};
    bool any = false;
    for (int c = 0; c < 4; ++c) {
      const QTableWidgetItem* it = tw_alarm_limits->item(r, c + 1);
      *cells[c] = it ? it->text().trimmed().toStdString() : std::string();
      any |= !cells[c]->empty();
    }
    if (any) rows.push_back(row);  // an empty row is a port without limits
  }
  return rows;
}
