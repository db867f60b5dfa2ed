#include "alarm_page.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>
#include <set>

#include "alarm_csv.h"
#include "alarm_text.h"

namespace tgf::alarm {
namespace {

QString qs(const std::string& utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

QString time_text(std::int64_t epoch_s) {
  return epoch_s > 0 ? QDateTime::fromSecsSinceEpoch(epoch_s).toString("yyyy-MM-dd HH:mm:ss") : QString();
}

std::int64_t seconds(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

QString port_text(int port, const std::string& name) {
  return "com" + QString::number(port) + (name.empty() ? QString() : "-(" + qs(name) + ")");
}

QTableWidget* make_table(const QStringList& headers, const char* name) {
  auto* t = new QTableWidget(0, static_cast<int>(headers.size()));
  t->setObjectName(name);
  t->setHorizontalHeaderLabels(headers);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->verticalHeader()->setVisible(false);
  t->horizontalHeader()->setStretchLastSection(true);
  return t;
}

void set_row(QTableWidget* t, int row, const QStringList& cells) {
  for (int c = 0; c < cells.size(); ++c) t->setItem(row, c, new QTableWidgetItem(cells[c]));
}

}  // namespace

const char* state_text(const AlarmRow& row) {
  if (!row.active) return "已解除未确认";
  return row.acked ? "报警已确认" : "报警未确认";
}

AlarmPage::AlarmPage(QWidget* parent) : QWidget(parent) {
  setObjectName("page_alarm");
  tw_alarms_ = make_table({"报警时间", "端口", "表计", "类型", "数值", "限值", "状态"}, "tw_alarms");
  tw_alarms_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  btn_ack_ = new QPushButton("确认");
  btn_ack_->setObjectName("btn_ack");
  btn_ack_->setEnabled(false);
  btn_ack_all_ = new QPushButton("全部确认");
  btn_ack_all_->setObjectName("btn_ack_all");
  btn_ack_all_->setEnabled(false);

  const QDate today = QDate::currentDate();
  dt_from_ = new QDateEdit(today.addDays(-6));
  dt_from_->setObjectName("dt_from");
  dt_to_ = new QDateEdit(today);
  dt_to_->setObjectName("dt_to");
  for (QDateEdit* e : {dt_from_, dt_to_}) {
    e->setDisplayFormat("yyyy-MM-dd");
    e->setCalendarPopup(true);
  }
  cb_port_ = new QComboBox;
  cb_port_->setObjectName("cb_port");
  cb_port_->addItem("全部", -1);
  btn_query_ = new QPushButton("查询");
  btn_query_->setObjectName("btn_query");
  btn_export_ = new QPushButton("导出CSV");
  btn_export_->setObjectName("btn_export");
  lb_journal_error_ = new QLabel;
  lb_journal_error_->setObjectName("lb_journal_error");
  lb_journal_error_->setStyleSheet("color: #b00000");
  lb_journal_error_->setWordWrap(true);
  lb_journal_error_->hide();
  tw_journal_ = make_table({"报警时间", "端口", "类型", "数值", "限值", "解除时间", "确认时间", "确认人"}, "tw_journal");

  auto* acks = new QHBoxLayout;
  acks->addStretch(1);
  acks->addWidget(btn_ack_);
  acks->addWidget(btn_ack_all_);
  auto* filter = new QHBoxLayout;
  filter->addWidget(new QLabel("报警记录  从"));
  filter->addWidget(dt_from_);
  filter->addWidget(new QLabel("到"));
  filter->addWidget(dt_to_);
  filter->addWidget(new QLabel("端口"));
  filter->addWidget(cb_port_);
  filter->addWidget(btn_query_);
  filter->addStretch(1);
  filter->addWidget(btn_export_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tw_alarms_, 1);
  layout->addLayout(acks);
  layout->addLayout(filter);
  layout->addWidget(lb_journal_error_);
  layout->addWidget(tw_journal_, 1);

  connect(btn_ack_, &QPushButton::clicked, this, &AlarmPage::ack_selected);
  connect(btn_ack_all_, &QPushButton::clicked, this, &AlarmPage::acknowledge_all_requested);
  connect(btn_query_, &QPushButton::clicked, this, &AlarmPage::ask_journal);
  connect(btn_export_, &QPushButton::clicked, this, &AlarmPage::ask_export);
  connect(tw_alarms_, &QTableWidget::itemSelectionChanged, this, &AlarmPage::selection_changed);
}

void AlarmPage::set_alarms(const std::vector<AlarmRow>& rows) {
  // The operator's selection survives a refresh: rows are chosen by alarm number.
  std::set<std::uint64_t> chosen;
  for (const QModelIndex& i : tw_alarms_->selectionModel()->selectedRows())
    chosen.insert(tw_alarms_->item(i.row(), 0)->data(Qt::UserRole).toULongLong());
  alarms_ = rows;
  tw_alarms_->clearSelection();
  tw_alarms_->setRowCount(static_cast<int>(rows.size()));
  bool any_unacked = false;
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    const AlarmRow& a = rows[static_cast<size_t>(r)];
    set_row(tw_alarms_, r,
            {time_text(seconds(a.raised)), "com" + QString::number(a.port), qs(a.name), kind_text(a.kind),
             qs(value_text(a.value)), qs(value_text(a.limit)), state_text(a)});
    tw_alarms_->item(r, 0)->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(a.id));
    if (!a.acked) {
      any_unacked = true;
      // Waiting for the operator: bold, red while active, amber once cleared.
      const QColor back = a.active ? QColor(255, 205, 205) : QColor(255, 236, 190);
      for (int c = 0; c < tw_alarms_->columnCount(); ++c) {
        QTableWidgetItem* it = tw_alarms_->item(r, c);
        QFont f = it->font();
        f.setBold(true);
        it->setFont(f);
        it->setBackground(back);
      }
    }
    if (chosen.count(a.id)) tw_alarms_->selectRow(r);
  }
  btn_ack_all_->setEnabled(any_unacked);
  selection_changed();
}

void AlarmPage::selection_changed() {
  bool can = false;
  for (const QModelIndex& i : tw_alarms_->selectionModel()->selectedRows())
    if (!alarms_[static_cast<size_t>(i.row())].acked) can = true;
  btn_ack_->setEnabled(can);
}

void AlarmPage::ack_selected() {
  for (const QModelIndex& i : tw_alarms_->selectionModel()->selectedRows()) {
    const AlarmRow& a = alarms_[static_cast<size_t>(i.row())];
    if (!a.acked) emit acknowledge_requested(a.id);
  }
}

void AlarmPage::set_journal(const std::vector<JournalRow>& rows, const QString& error) {
  journal_ = rows;
  lb_journal_error_->setText(error);
  lb_journal_error_->setVisible(!error.isEmpty());
  tw_journal_->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    const JournalRow& j = rows[static_cast<size_t>(r)];
    set_row(tw_journal_, r,
            {time_text(j.raised), port_text(j.port, j.name), kind_text(j.kind), qs(value_text(j.value)),
             qs(value_text(j.limit)), time_text(j.cleared), time_text(j.acked), qs(j.acked_by)});
  }
}

void AlarmPage::set_ports(const std::vector<int>& ports) {
  const int keep = cb_port_->currentData().toInt();
  cb_port_->clear();
  cb_port_->addItem("全部", -1);
  for (int p : ports) cb_port_->addItem("com" + QString::number(p), p);
  const int at = cb_port_->findData(keep);
  cb_port_->setCurrentIndex(at < 0 ? 0 : at);
}

std::int64_t AlarmPage::journal_from() const { return QDateTime(dt_from_->date(), QTime(0, 0)).toSecsSinceEpoch(); }

std::int64_t AlarmPage::journal_to() const {
  return QDateTime(dt_to_->date().addDays(1), QTime(0, 0)).toSecsSinceEpoch();
}

std::optional<int> AlarmPage::journal_port() const {
  const int p = cb_port_->currentData().toInt();
  return p < 0 ? std::nullopt : std::optional<int>(p);
}

void AlarmPage::ask_journal() { emit journal_requested(journal_from(), journal_to(), journal_port().value_or(-1)); }

bool AlarmPage::export_journal(const QString& path, QString* error) const {
  const std::string bytes = journal_csv(journal_);
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
                                           static_cast<qint64>(bytes.size()) || !f.commit()) {
    if (error) *error = "无法写入 " + path + "：" + f.errorString();
    return false;
  }
  return true;
}

void AlarmPage::ask_export() {
  const QString path = QFileDialog::getSaveFileName(this, "导出报警记录", "报警记录.csv", "CSV (*.csv)");
  if (path.isEmpty()) return;
  QString error;
  if (!export_journal(path, &error)) QMessageBox::warning(this, "导出报警记录", error);
}

}  // namespace tgf::alarm
