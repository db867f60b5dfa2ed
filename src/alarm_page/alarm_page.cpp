/*
 * Builds the alarm page. It shows a table of current alarms, a group listing shelved kinds, and a
 * journal table with date and port filters. The page does no alarm work itself: buttons emit
 * acknowledge, shelve, unshelve and journal-query signals, and the outside code sends lists back
 * through set_alarms, set_shelves, set_journal and set_ports. set_alarms puts shelved rows apart
 * for the shelved table, redraws that table from the stored shelves_, and calls follow_journal.
 * follow_journal starts a 500 ms single-shot timer whose timeout re-queries the journal when the
 * range reaches today.
 */
#include "alarm_page.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <set>

#include "alarm_csv.h"
#include "alarm_text.h"

namespace tgf::alarm {
namespace {

QString qs(const std::string& utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

// Zero or a negative time gives an empty cell, for example a journal row not yet cleared or
// acknowledged.
QString time_text(std::int64_t epoch_s) {
  return epoch_s > 0 ? QDateTime::fromSecsSinceEpoch(epoch_s).toString("yyyy-MM-dd HH:mm:ss") : QString();
}

std::int64_t seconds(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The meter name is added in parentheses only when there is one. For example, port 5 with name "A"
// gives "com5-(A)", and with no name just "com5".
QString port_text(int port, const std::string& name) {
  return "com" + QString::number(port) + (name.empty() ? QString() : "-(" + qs(name) + ")");
}

QString hhmm(std::int64_t epoch_s) { return QDateTime::fromSecsSinceEpoch(epoch_s).toString("MM-dd HH:mm"); }

// Every column as wide as its widest text, so that no time is ever cut; the
// 备注 column (the last) takes the width to spare.
QTableWidget* make_table(const QStringList& headers, const char* name) {
  auto* t = new QTableWidget(0, static_cast<int>(headers.size()));
  t->setObjectName(name);
  t->setHorizontalHeaderLabels(headers);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setWordWrap(false);
  t->setTextElideMode(Qt::ElideNone);
  t->verticalHeader()->setVisible(false);
  QHeaderView* h = t->horizontalHeader();
  h->setSectionResizeMode(QHeaderView::ResizeToContents);
  h->setStretchLastSection(true);
  return t;
}

// A row's cells, each with its full text as a tooltip.
void set_row(QTableWidget* t, int row, const QStringList& cells) {
  for (int c = 0; c < cells.size(); ++c) {
    auto* it = new QTableWidgetItem(cells[c]);
    it->setToolTip(cells[c]);
    t->setItem(row, c, it);
  }
}

QString shelf_remark(const Shelf& s) {
  const auto secs = [](Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  };
  return "搁置至 " + hhmm(secs(s.until)) + "（" + qs(s.by) + "：" + qs(s.reason) + "）";
}

// Empty parts are dropped before joining, so a row with only one remark shows no stray separator.
QString joined(const QStringList& parts) {
  QStringList kept;
  for (const QString& p : parts)
    if (!p.isEmpty()) kept << p;
  return kept.join("；");
}

}  // namespace

// The three texts match the three states a current-list row can be in.
const char* state_text(const AlarmRow& row) {
  if (!row.active) return "已解除未确认";
  return row.acked ? "报警已确认" : "报警未确认";
}

QString remark_text(const AlarmRow& row) {
  return joined({row.chatter ? "频繁报警 " + QString::number(row.count) + " 次" : QString(),
                 row.shelf.on ? shelf_remark(row.shelf) : QString()});
}

QString remark_text(const JournalRow& row) {
  QString shelf;
  if (row.shelved_at > 0) {
    // The end shown is the hand unshelve time if it came before the planned end, otherwise the
    // planned end. For example, a shelf until 15:00 that was lifted at 14:20 shows 14:20; with no
    // unshelve recorded it shows 15:00.
    const std::int64_t end = row.unshelved > 0 && row.unshelved < row.shelved_until ? row.unshelved : row.shelved_until;
    shelf = "搁置 " + hhmm(row.shelved_at) + "～" + hhmm(end) + "（" + qs(row.shelved_by) + "：" +
            qs(row.shelve_reason) + "）";
  }
  return joined({qs(row.note), row.chatter > 0 ? "频繁报警 " + QString::number(row.chatter) + " 次" : QString(), shelf});
}

AlarmPage::AlarmPage(QWidget* parent) : QWidget(parent) {
  setObjectName("page_alarm");
  tw_alarms_ = make_table({"报警时间", "端口", "表计", "类型", "数值", "限值", "状态", "备注"}, "tw_alarms");
  tw_alarms_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  btn_ack_ = new QPushButton("确认");
  btn_ack_->setObjectName("btn_ack");
  btn_ack_->setEnabled(false);
  btn_ack_all_ = new QPushButton("全部确认");
  btn_ack_all_->setObjectName("btn_ack_all");
  btn_ack_all_->setEnabled(false);
  cb_shelve_for_ = new QComboBox;
  cb_shelve_for_->setObjectName("cb_shelve_for");
  // The minutes are stored as item data, and shelve_selected reads them back through currentData.
  cb_shelve_for_->addItem("15分钟", kShelveMinutes[0]);
  cb_shelve_for_->addItem("1小时", kShelveMinutes[1]);
  cb_shelve_for_->addItem("8小时", kShelveMinutes[2]);
  le_shelve_reason_ = new QLineEdit;
  le_shelve_reason_->setObjectName("le_shelve_reason");
  le_shelve_reason_->setPlaceholderText("搁置原因");
  le_shelve_reason_->setMaxLength(200);
  btn_shelve_ = new QPushButton("搁置");
  btn_shelve_->setObjectName("btn_shelve");
  btn_shelve_->setEnabled(false);
  btn_shelve_->setToolTip("选中的报警在所选时间内单独列出、不需确认、不响铃；须填写原因");

  tw_shelved_ = make_table({"端口", "表计", "类型", "搁置时间", "搁置至", "搁置人", "当前", "原因"}, "tw_shelved");
  tw_shelved_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  btn_unshelve_ = new QPushButton("取消搁置");
  btn_unshelve_->setObjectName("btn_unshelve");
  btn_unshelve_->setEnabled(false);
  gb_shelved_ = new QGroupBox("已搁置");
  gb_shelved_->setObjectName("gb_shelved");
  auto* shelved = new QHBoxLayout(gb_shelved_);
  shelved->setContentsMargins(4, 2, 4, 2);
  shelved->addWidget(tw_shelved_, 1);
  shelved->addWidget(btn_unshelve_, 0, Qt::AlignTop);
  gb_shelved_->hide();

  const QDate today = QDate::currentDate();
  today_ = today;
  dt_from_ = new QDateEdit(today);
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
  tw_journal_ = make_table({"报警时间", "端口", "类型", "数值", "限值", "解除时间", "确认时间", "确认人", "备注"},
                           "tw_journal");
  journal_due_ = new QTimer(this);
  journal_due_->setObjectName("journal_due");
  journal_due_->setSingleShot(true);
  journal_due_->setInterval(500);  // a burst of alarms asks once

  auto* acks = new QHBoxLayout;
  acks->addWidget(btn_ack_);
  acks->addWidget(btn_ack_all_);
  acks->addSpacing(12);
  acks->addWidget(cb_shelve_for_);
  acks->addWidget(le_shelve_reason_, 1);
  acks->addWidget(btn_shelve_);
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
  layout->addWidget(gb_shelved_);
  layout->addLayout(filter);
  layout->addWidget(lb_journal_error_);
  layout->addWidget(tw_journal_, 1);

  connect(btn_ack_, &QPushButton::clicked, this, &AlarmPage::ack_selected);
  connect(btn_ack_all_, &QPushButton::clicked, this, &AlarmPage::acknowledge_all_requested);
  connect(btn_shelve_, &QPushButton::clicked, this, &AlarmPage::shelve_selected);
  connect(btn_unshelve_, &QPushButton::clicked, this, &AlarmPage::unshelve_selected);
  // Typing in the reason field re-runs selection_changed, so the shelve button turns on and off
  // with the text.
  connect(le_shelve_reason_, &QLineEdit::textChanged, this, &AlarmPage::selection_changed);
  connect(btn_query_, &QPushButton::clicked, this, &AlarmPage::refresh_journal);
  connect(btn_export_, &QPushButton::clicked, this, &AlarmPage::ask_export);
  connect(tw_alarms_, &QTableWidget::itemSelectionChanged, this, &AlarmPage::selection_changed);
  connect(tw_shelved_, &QTableWidget::itemSelectionChanged, this, &AlarmPage::selection_changed);
  connect(journal_due_, &QTimer::timeout, this, &AlarmPage::refresh_journal);
}

void AlarmPage::set_alarms(const std::vector<AlarmRow>& rows) {
  // The operator's selection survives a refresh: rows are chosen by alarm number.
  std::set<std::uint64_t> chosen;
  // Each selected row's id is read from column 0's UserRole before the table is rebuilt; this is
  // the data set further down.
  for (const QModelIndex& i : tw_alarms_->selectionModel()->selectedRows())
    chosen.insert(tw_alarms_->item(i.row(), 0)->data(Qt::UserRole).toULongLong());
  alarms_.clear();
  shelved_rows_.clear();
  // Shelved rows are kept out of the main table. They only feed the "当前" column of the shelved
  // table.
  for (const AlarmRow& a : rows) (a.shelf.on ? shelved_rows_ : alarms_).push_back(a);
  // The selection is cleared before the rows are replaced, and then only rows whose ids were
  // chosen are selected again.
  tw_alarms_->clearSelection();
  tw_alarms_->setRowCount(static_cast<int>(alarms_.size()));
  bool any_unacked = false;
  for (int r = 0; r < static_cast<int>(alarms_.size()); ++r) {
    const AlarmRow& a = alarms_[static_cast<size_t>(r)];
    set_row(tw_alarms_, r,
            {time_text(seconds(a.raised)), "com" + QString::number(a.port), qs(a.name), kind_text(a.kind),
             qs(value_text(a.value)), qs(value_text(a.limit)), state_text(a), remark_text(a)});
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
  // "全部确认" is enabled only by unacknowledged rows in the main table; shelved rows do not count.
  btn_ack_all_->setEnabled(any_unacked);
  // The shelved table is redrawn from the stored shelves with the new shelved_rows_, because its
  // "当前" column depends on them.
  set_shelves(shelves_);
  // Row indices may have changed, so the buttons are worked out again from the new selection.
  selection_changed();
  follow_journal();
}

void AlarmPage::set_shelves(const std::vector<ShelvedKind>& shelves) {
  shelves_ = shelves;
  tw_shelved_->clearSelection();
  tw_shelved_->setRowCount(static_cast<int>(shelves.size()));
  for (int r = 0; r < static_cast<int>(shelves.size()); ++r) {
    const ShelvedKind& k = shelves[static_cast<size_t>(r)];
    QString now = "无报警";
    // If several shelved rows match a port and kind, the last one in the list decides the text.
    for (const AlarmRow& a : shelved_rows_)
      if (a.port == k.port && a.kind == k.kind)
        now = joined({state_text(a), a.chatter ? "频繁报警 " + QString::number(a.count) + " 次" : QString()});
    set_row(tw_shelved_, r,
            {"com" + QString::number(k.port), qs(k.name), kind_text(k.kind), time_text(seconds(k.shelf.since)),
             time_text(seconds(k.shelf.until)), qs(k.shelf.by), now, qs(k.shelf.reason)});
  }
  // As tall as its rows (three at most, then it scrolls): the current list and
  // the journal keep the height.
  const int shown = std::clamp(static_cast<int>(shelves.size()), 1, 3);
  tw_shelved_->setFixedHeight(tw_shelved_->horizontalHeader()->sizeHint().height() +
                              shown * tw_shelved_->verticalHeader()->defaultSectionSize() +
                              style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 2 * tw_shelved_->frameWidth());
  gb_shelved_->setVisible(!shelves.empty());
  selection_changed();
}

void AlarmPage::selection_changed() {
  bool can = false;
  const auto chosen = tw_alarms_->selectionModel()->selectedRows();
  // Table rows are built in the order of alarms_ and never sorted, so a row index is also an index
  // into alarms_.
  for (const QModelIndex& i : chosen)
    if (!alarms_[static_cast<size_t>(i.row())].acked) can = true;
  btn_ack_->setEnabled(can);
  // Shelving needs both a selection and a reason that is not blank after trimming. shelve_selected
  // checks the same rule again.
  btn_shelve_->setEnabled(!chosen.isEmpty() && !le_shelve_reason_->text().trimmed().isEmpty());
  btn_unshelve_->setEnabled(!tw_shelved_->selectionModel()->selectedRows().isEmpty());
}

void AlarmPage::shelve_selected() {
  const QString reason = le_shelve_reason_->text().trimmed();
  if (reason.isEmpty()) return;
  const int minutes = cb_shelve_for_->currentData().toInt();
  for (const QModelIndex& i : tw_alarms_->selectionModel()->selectedRows()) {
    const AlarmRow& a = alarms_[static_cast<size_t>(i.row())];
    // One request is emitted per selected row, with the kind passed as its integer value.
    emit shelve_requested(a.port, static_cast<int>(a.kind), minutes, reason);
  }
  // Clearing the reason fires textChanged, which disables the shelve button until a new reason is
  // typed.
  le_shelve_reason_->clear();
}

void AlarmPage::unshelve_selected() {
  std::vector<std::pair<int, int>> chosen;
  for (const QModelIndex& i : tw_shelved_->selectionModel()->selectedRows()) {
    const ShelvedKind& k = shelves_[static_cast<size_t>(i.row())];
    chosen.emplace_back(k.port, static_cast<int>(k.kind));
  }
  // The signals may bring new lists at once: the choice is read first.
  for (const auto& [port, kind] : chosen) emit unshelve_requested(port, kind);
}

void AlarmPage::follow_journal() {
  // A range that ended on the day it was set moves on with the date, so the
  // page left open over midnight shows the new day.
  const QDate today = QDate::currentDate();
  // The range moves only when its end was still on the old today. For example, a range of 1st..3rd
  // seen on the 4th becomes 1st..4th, while 3rd..3rd becomes 4th..4th. A range that ends earlier
  // stays where it is.
  if (today != today_ && dt_to_->date() == today_) {
    if (dt_from_->date() == today_) dt_from_->setDate(today);
    dt_to_->setDate(today);
  }
  today_ = today;
  // A past-only range cannot gain rows, so no query is scheduled for it. Restarting the timer
  // folds calls that come close together into one query.
  if (dt_to_->date() >= today) journal_due_->start();
}

void AlarmPage::ack_selected() {
  for (const QModelIndex& i : tw_alarms_->selectionModel()->selectedRows()) {
    const AlarmRow& a = alarms_[static_cast<size_t>(i.row())];
    // Rows already acknowledged are skipped, so each request names an alarm that still needs one.
    if (!a.acked) emit acknowledge_requested(a.id);
  }
}

void AlarmPage::set_journal(const std::vector<JournalRow>& rows, const QString& error) {
  // Following: a view at the newest row stays there as rows come.
  QScrollBar* bar = tw_journal_->verticalScrollBar();
  // The scroll position is taken before the rows change, because refilling the table moves the
  // maximum.
  const bool at_end = bar->value() >= bar->maximum();
  journal_ = rows;
  lb_journal_error_->setText(error);
  // An empty error hides the label, so a successful query removes a message left by an earlier
  // failure.
  lb_journal_error_->setVisible(!error.isEmpty());
  tw_journal_->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    const JournalRow& j = rows[static_cast<size_t>(r)];
    set_row(tw_journal_, r,
            {time_text(j.raised), port_text(j.port, j.name), kind_text(j.kind), qs(value_text(j.value)),
             qs(value_text(j.limit)), time_text(j.cleared), time_text(j.acked), qs(j.acked_by), remark_text(j)});
  }
  if (at_end) tw_journal_->scrollToBottom();
}

void AlarmPage::set_ports(const std::vector<int>& ports) {
  // The chosen port is kept by its number. If it is no longer in the list, the box falls back to
  // "全部" at index 0.
  const int keep = cb_port_->currentData().toInt();
  cb_port_->clear();
  cb_port_->addItem("全部", -1);
  for (int p : ports) cb_port_->addItem("com" + QString::number(p), p);
  const int at = cb_port_->findData(keep);
  cb_port_->setCurrentIndex(at < 0 ? 0 : at);
}

std::int64_t AlarmPage::journal_from() const { return QDateTime(dt_from_->date(), QTime(0, 0)).toSecsSinceEpoch(); }

std::int64_t AlarmPage::journal_to() const {
  // The end is midnight at the start of the day after dt_to_, so the range is half-open. For
  // example, a range of the 3rd to the 3rd covers the whole of the 3rd.
  return QDateTime(dt_to_->date().addDays(1), QTime(0, 0)).toSecsSinceEpoch();
}

std::optional<int> AlarmPage::journal_port() const {
  const int p = cb_port_->currentData().toInt();
  // -1 is the data of "全部", so it means every port. refresh_journal turns the empty value back
  // into -1 for the signal.
  return p < 0 ? std::nullopt : std::optional<int>(p);
}

void AlarmPage::refresh_journal() {
  // Stopping the timer keeps a pending timed refresh from repeating a query the operator just
  // asked for.
  journal_due_->stop();
  emit journal_requested(journal_from(), journal_to(), journal_port().value_or(-1));
}

bool AlarmPage::export_journal(const QString& path, QString* error) const {
  // The export writes the rows last shown by set_journal; it does not run a new query.
  const std::string bytes = journal_csv(journal_);
  QSaveFile f(path);
  // Open, a full write and commit are each checked, and QSaveFile replaces the target only when
  // commit succeeds.
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
                                           static_cast<qint64>(bytes.size()) || !f.commit()) {
    if (error) *error = "无法写入 " + path + "：" + f.errorString();
    return false;
  }
  return true;
}

void AlarmPage::ask_export() {
  const QString path = QFileDialog::getSaveFileName(this, "导出报警记录", "报警记录.csv", "CSV (*.csv)");
  // A cancelled dialog gives an empty path, and then nothing is written.
  if (path.isEmpty()) return;
  QString error;
  if (!export_journal(path, &error)) QMessageBox::warning(this, "导出报警记录", error);
}

}  // namespace tgf::alarm
