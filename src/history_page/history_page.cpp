/*
 * A history page that shows one meter's flow chart and daily consumption table over a chosen
 * range, and exports them and day, month or shift reports. refresh() does the work: range_bounds()
 * gives [from, to), one minute read from the store feeds both the chart rows (rows_) and the
 * whole-day table (days_), and ranges of an hour or less add live points. A timer calls refresh()
 * only while the page is shown and the range ends after the store's now. Reports are built anew by
 * make_report() from the current controls and the settings file, which is read again each time.
 * Every save reports its outcome through tell(), which sets the status line and emits filed().
 */
#include "history_page.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDateEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "csv_export.h"
#include "local_time.h"
#include "report_command.h"
#include "report_csv.h"
#include "report_file.h"
#include "report_xlsx.h"
#include "report_pdf.h"
#include "report_period.h"
#include "report_settings.h"
#include "trend_chart.h"

namespace tgf::history {

namespace {

// Passes the string's length rather than relying on a terminator, so inner NUL bytes are kept.
QString qs(const std::string& utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

// Rounds down to the start of the minute, negatives included: % keeps the sign in C++, so for -61
// it gives -1, (-1 + 60) % 60 = 59, and the result is -120; for 125 it gives 120.
std::int64_t floor_minute(std::int64_t s) { return s - ((s % 60) + 60) % 60; }

// Returns false on any failed step and, when error is not null, sets it to the native path plus
// the file's error text.
bool write_file(const QString& path, const std::string& bytes, QString* error) {
  // QSaveFile: an export that fails half-way leaves no torn file behind.
  QSaveFile f(path);
  // Read before anything is written, so it tells whether this export creates the file.
  const bool fresh = !QFileInfo::exists(path);
  // The conditions short-circuit: a failed open, permission change or short write skips commit(),
  // and an uncommitted QSaveFile discards its temporary file.
  if (!f.open(QIODevice::WriteOnly) ||
      // Readings are the plant's business: a new export is for its owner and
      // group (an existing file keeps the mode it was given).
      (fresh && !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup)) ||
      f.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) || !f.commit()) {
    if (error) *error = QString("无法写入 %1：%2").arg(QDir::toNativeSeparators(path), f.errorString());
    return false;
  }
  return true;
}

// Background colours for daily rows; fill_table() checks reset before outage, so a day that is
// both gets the reset colour.
const QColor kResetRow(0xff, 0xe0, 0xb2);
const QColor kOutageRow(0xff, 0xf5, 0xc4);

}  // namespace

// Builds every widget and connection first, then calls report_kind_changed(), reload_meters() and
// range_changed() in that order, so the first chart is drawn with a filled meter list.
HistoryPage::HistoryPage(HistoryStore& store, QWidget* parent) : QWidget(parent), store_(store) {
  setObjectName("page_history");
  cmb_meter_ = new QComboBox;
  cmb_meter_->setObjectName("cmb_meter");
  cmb_meter_->setMinimumContentsLength(12);  // the page must fit the window's 715 px
  cmb_meter_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  cmb_range_ = new QComboBox;
  cmb_range_->setObjectName("cmb_range");
  // The item order must match Range (hour, day, week, month, custom): indices are compared with it
  // and used to index kLength and kEveryMs.
  cmb_range_->addItems({"1 小时", "24 小时", "7 天", "30 天", "自定义"});
  // This is set before the signal is connected, so it triggers no refresh; the first draw comes
  // from range_changed() at the end of the constructor.
  cmb_range_->setCurrentIndex(day);
  dt_from_ = new QDateTimeEdit;
  dt_from_->setObjectName("dt_from");
  dt_to_ = new QDateTimeEdit;
  dt_to_->setObjectName("dt_to");
  for (QDateTimeEdit* e : {dt_from_, dt_to_}) {
    e->setDisplayFormat("yyyy-MM-dd HH:mm");
    e->setCalendarPopup(true);
  }
  btn_export_trend_ = new QPushButton("导出CSV");
  btn_export_trend_->setObjectName("btn_export_trend");
  lb_status_ = new QLabel;
  lb_status_->setObjectName("lb_status");

  auto* bar = new QHBoxLayout;
  bar->setSpacing(3);
  bar->addWidget(new QLabel("表计"));
  // Another station's meter has a long label: the list takes the room a grown window has.
  bar->addWidget(cmb_meter_, 1);
  bar->addSpacing(12);
  bar->addWidget(new QLabel("时间范围"));
  bar->addWidget(cmb_range_);
  bar->addWidget(new QLabel("从"));
  bar->addWidget(dt_from_);
  bar->addWidget(new QLabel("到"));
  bar->addWidget(dt_to_);
  bar->addSpacing(12);
  bar->addWidget(btn_export_trend_);

  chart_ = new TrendChart;
  // Low enough that the daily table keeps its header row at the window's first size.
  chart_->setMinimumHeight(150);

  // Six columns sized to their contents, except the note column, which takes the remaining width.
  tbl_daily_ = new QTableWidget(0, 6);
  tbl_daily_->setObjectName("tbl_daily");
  tbl_daily_->setHorizontalHeaderLabels({"日期", "首次读数", "末次读数", "用量", "单位", "备注"});
  tbl_daily_->verticalHeader()->hide();
  tbl_daily_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tbl_daily_->setSelectionBehavior(QAbstractItemView::SelectRows);
  tbl_daily_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  tbl_daily_->horizontalHeader()->setSectionResizeMode(5, QHeaderView::Stretch);
  btn_export_daily_ = new QPushButton("导出CSV");
  btn_export_daily_->setObjectName("btn_export_daily");

  auto* table_bar = new QHBoxLayout;
  table_bar->addWidget(new QLabel("每日用量"));
  table_bar->addStretch(1);
  table_bar->addWidget(btn_export_daily_);
  auto* table_box = new QWidget;
  auto* table_layout = new QVBoxLayout(table_box);
  table_layout->setContentsMargins(0, 0, 0, 0);
  table_layout->addLayout(table_bar);
  table_layout->addWidget(tbl_daily_);

  auto* split = new QSplitter(Qt::Vertical);
  split->addWidget(chart_);
  split->addWidget(table_box);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 2);
  // The first sizes of chart and table; the 3:2 stretch factors share any extra height later.
  split->setSizes({420, 260});

  cmb_report_kind_ = new QComboBox;
  cmb_report_kind_->setObjectName("cmb_report_kind");
  // The order must match ReportKind, because the index is cast to it in report_kind_changed() and
  // make_report(), and set_report() casts back.
  cmb_report_kind_->addItems({"日报表", "月报表", "班报表"});
  dt_report_ = new QDateEdit(QDate::currentDate().addDays(-1));
  dt_report_->setObjectName("dt_report");
  dt_report_->setCalendarPopup(true);
  cmb_shift_ = new QComboBox;
  cmb_shift_->setObjectName("cmb_shift");
  cmb_shift_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  btn_report_xlsx_ = new QPushButton("导出Excel");
  btn_report_xlsx_->setObjectName("btn_report_xlsx");
  btn_report_pdf_ = new QPushButton("导出PDF");
  btn_report_pdf_->setObjectName("btn_report_pdf");
  btn_report_print_ = new QPushButton("打印");
  btn_report_print_->setObjectName("btn_report_print");
  auto* report_bar = new QHBoxLayout;
  report_bar->setSpacing(3);
  report_bar->addWidget(new QLabel("报表"));
  report_bar->addWidget(cmb_report_kind_);
  report_bar->addWidget(dt_report_);
  report_bar->addWidget(cmb_shift_);
  report_bar->addStretch(1);
  report_bar->addWidget(btn_report_xlsx_);
  report_bar->addWidget(btn_report_pdf_);
  report_bar->addWidget(btn_report_print_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->addLayout(bar);
  layout->addWidget(split, 1);
  layout->addLayout(report_bar);
  layout->addWidget(lb_status_);

  // The default settings file is tgfmon.ini in the history file's directory; set_settings_file()
  // replaces it.
  settings_file_ = QFileInfo(QString::fromStdString(store_.path())).dir().filePath("tgfmon.ini");

  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, &HistoryPage::refresh);
  connect(cmb_meter_, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
  connect(cmb_range_, &QComboBox::currentIndexChanged, this, [this] { range_changed(); });
  // The fields are edited by the user only under custom; presets write them with signals blocked,
  // so this guard keeps edits made under a preset from redrawing.
  connect(dt_from_, &QDateTimeEdit::dateTimeChanged, this, [this] {
    if (cmb_range_->currentIndex() == custom) refresh();
  });
  connect(dt_to_, &QDateTimeEdit::dateTimeChanged, this, [this] {
    if (cmb_range_->currentIndex() == custom) refresh();
  });
  connect(btn_export_trend_, &QPushButton::clicked, this, [this] { ask_export(true); });
  connect(btn_export_daily_, &QPushButton::clicked, this, [this] { ask_export(false); });
  connect(cmb_report_kind_, &QComboBox::currentIndexChanged, this, [this] { report_kind_changed(); });
  connect(btn_report_xlsx_, &QPushButton::clicked, this, [this] { ask_report("xlsx"); });
  connect(btn_report_pdf_, &QPushButton::clicked, this, [this] { ask_report("pdf"); });
  connect(btn_report_print_, &QPushButton::clicked, this, [this] { ask_print(); });
  // Sets the date format and shift box visibility for the first kind, index 0.
  report_kind_changed();

  reload_meters();
  // Fills the date fields, starts the timer if the page is visible, and draws.
  range_changed();
}

// Remembers the current station and port, rebuilds the list and the unit map with signals blocked,
// and restores that meter, else the first, else none; the caller must refresh, because a blocked
// index change redraws nothing.
void HistoryPage::reload_meters() {
  // refresh() reloads the list once this age passes 30 s.
  meters_age_.start();
  const bool had = cmb_meter_->currentIndex() >= 0;
  const QString keep_station = had ? current_station() : QString();
  const int keep = had ? cmb_meter_->currentData().toInt() : -1;
  std::string error;
  const auto meters = store_.meters(&error);
  const QSignalBlocker block(cmb_meter_);
  cmb_meter_->clear();
  units_.clear();
  // This PC's ports first, then other stations' meters ("plant/pc2 com3-(…)").
  for (const MeterInfo& m : meters) {
    cmb_meter_->addItem(qs(meter_label(m)), m.port);
    cmb_meter_->setItemData(cmb_meter_->count() - 1, qs(m.station), kStationRole);
    // Units are keyed by station and port, the same pair find_meter() matches.
    units_[{qs(m.station), m.port}] = qs(m.unit);
  }
  const int at = find_meter(keep_station, keep);
  cmb_meter_->setCurrentIndex(at >= 0 ? at : (cmb_meter_->count() ? 0 : -1));
  // The open list shows every label whole, however narrow the box.
  cmb_meter_->view()->setMinimumWidth(cmb_meter_->view()->sizeHintForColumn(0) + 24);
  // An error only overwrites the status line; a later refresh() replaces the text again.
  if (!error.empty()) lb_status_->setText(qs(error));
}

// Linear search that needs both the port and the station to match; -1 when none does.
int HistoryPage::find_meter(const QString& station, int port) const {
  for (int i = 0; i < cmb_meter_->count(); ++i)
    if (cmb_meter_->itemData(i).toInt() == port && cmb_meter_->itemData(i, kStationRole).toString() == station) return i;
  return -1;
}

QString HistoryPage::current_station() const { return cmb_meter_->currentData(kStationRole).toString(); }

// This PC's meters carry an empty station, so they are found with an empty QString.
bool HistoryPage::select_port(int port) { return select_meter(QString(), port); }

// When the index changes, the connected slot has already refreshed once; the explicit refresh()
// covers a meter that was already chosen, for which no signal fires.
bool HistoryPage::select_meter(const QString& station, int port) {
  const int at = find_meter(station, port);
  if (at < 0) return false;
  cmb_meter_->setCurrentIndex(at);
  refresh();
  return true;
}

// A changed index runs range_changed(), which refreshes; the explicit refresh() covers an
// unchanged index, which then does not restart the timer.
void HistoryPage::set_range(Range range) {
  cmb_range_->setCurrentIndex(range);
  refresh();
}

void HistoryPage::set_custom_range(std::int64_t from_s, std::int64_t to_s) {
  {
    // All three changes are blocked, so no half-set range is drawn; range_changed() then enables
    // the fields, sets the timer and refreshes once.
    const QSignalBlocker a(dt_from_), b(dt_to_), c(cmb_range_);
    dt_from_->setDateTime(QDateTime::fromSecsSinceEpoch(from_s));
    dt_to_->setDateTime(QDateTime::fromSecsSinceEpoch(to_s));
    cmb_range_->setCurrentIndex(custom);
  }
  range_changed();
}

void HistoryPage::range_changed() {
  // Only the custom choice enables the fields; a preset shows its bounds there under blockers, so
  // no refresh fires.
  const bool own = cmb_range_->currentIndex() == custom;
  dt_from_->setEnabled(own);
  dt_to_->setEnabled(own);
  if (!own) {
    // The fields show the preset's range, a start for choosing one's own.
    std::int64_t from_s = 0, to_s = 0;
    range_bounds(from_s, to_s);
    const QSignalBlocker a(dt_from_), b(dt_to_);
    dt_from_->setDateTime(QDateTime::fromSecsSinceEpoch(from_s));
    dt_to_->setDateTime(QDateTime::fromSecsSinceEpoch(to_s));
  }
  restart_timer();
  refresh();
}

// A preset ends one second after the store's now, so the current second lies inside [from, to):
// for now = 10000 the hour range is [6401, 10001). An index below 0 falls back to a day's length.
// A custom range returns false when from is not before to.
bool HistoryPage::range_bounds(std::int64_t& from_s, std::int64_t& to_s) const {
  static constexpr std::int64_t kLength[] = {3600, 24 * 3600, 7 * 24 * 3600, 30 * 24 * 3600};
  const int r = cmb_range_->currentIndex();
  if (r == custom) {
    from_s = dt_from_->dateTime().toSecsSinceEpoch();
    to_s = dt_to_->dateTime().toSecsSinceEpoch();
  } else {
    to_s = std::chrono::duration_cast<std::chrono::seconds>(store_.now().time_since_epoch()).count() + 1;
    from_s = to_s - kLength[r < 0 ? day : r];
  }
  return from_s < to_s;
}

void HistoryPage::restart_timer() {
  // A range ending now is redrawn as often as its resolution changes.
  static constexpr int kEveryMs[] = {1000, 10000, 60000, 60000};
  const int r = cmb_range_->currentIndex();
  std::int64_t from_s = 0, to_s = 0;
  // range_bounds() runs only for custom; a preset always ends after now.
  const bool live = r != custom || (range_bounds(from_s, to_s) &&
                                    to_s > std::chrono::duration_cast<std::chrono::seconds>(
                                                   store_.now().time_since_epoch()).count());
  if (live && isVisible()) {
    // A preset polls at 1 s, 10 s, 60 s and 60 s; a custom range that ends after now polls every
    // 10 s.
    timer_->start(r == custom ? 10000 : kEveryMs[r]);
  } else {
    timer_->stop();
  }
}

// Each show reads the shifts and meters again before the timer restarts and the page is drawn.
void HistoryPage::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  reload_shifts();
  reload_meters();
  restart_timer();
  refresh();
}

// A hidden page keeps no timer running, so it does not read the store.
void HistoryPage::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  timer_->stop();
}

void HistoryPage::refresh() {
  std::int64_t from_s = 0, to_s = 0;
  if (!range_bounds(from_s, to_s)) {
    rows_.clear(), days_.clear();
    // An empty range still gives the chart a one-second span starting at from, since to would not
    // lie after it.
    chart_->show_trend({}, from_s * 1000, from_s * 1000 + 1000, {});
    fill_table();
    lb_status_->setText("开始时间须早于结束时间");
    return;
  }
  // Reloads when the list is empty or older than 30 s; reload_meters() keeps the chosen meter.
  if (cmb_meter_->count() == 0 || meters_age_.hasExpired(30000)) reload_meters();
  if (cmb_meter_->currentIndex() < 0) {
    rows_.clear(), days_.clear();
    chart_->show_trend({}, from_s * 1000, to_s * 1000, {});
    fill_table();
    lb_status_->setText("还没有历史记录");
    return;
  }
  if (cmb_range_->currentIndex() != custom) {
    // A preset slides with the clock; its fields follow.
    const QSignalBlocker a(dt_from_), b(dt_to_);
    dt_from_->setDateTime(QDateTime::fromSecsSinceEpoch(from_s));
    dt_to_->setDateTime(QDateTime::fromSecsSinceEpoch(to_s));
  }
  const int port = cmb_meter_->currentData().toInt();
  const QString station_q = current_station();
  const std::string station = station_q.toStdString();
  std::string error;
  // The table needs whole days, the chart only its range: one read serves both.
  const std::int64_t day_from = local_day_start(from_s);
  std::vector<MinuteRow> all =
      store_.minutes(station, port, std::min(day_from, floor_minute(from_s)), to_s, &error);
  rows_.clear();
  for (const MinuteRow& r : all)
    if (r.minute >= floor_minute(from_s)) rows_.push_back(r);
  days_ = daily_consumption(all);
  shown_from_s_ = from_s, shown_to_s_ = to_s;

  // The unit from the meter list, replaced by the newest row's unit when that row has one.
  QString unit = units_.count({station_q, port}) ? units_[{station_q, port}] : QString();
  if (!all.empty() && !all.back().unit.empty()) unit = qs(all.back().unit);

  const std::int64_t from_ms = from_s * 1000, to_ms = to_s * 1000;
  Trend trend;
  if (to_s - from_s <= 3600) {
    // Full resolution from the live hour; minutes before it (after a restart) fill in.
    // Another station's meter has no live hour: its minutes draw it.
    const auto live = store_.live(station, port, from_ms);
    // With no live points, to_ms, so every minute before the range's end counts as early.
    const std::int64_t first_live_ms = live.empty() ? to_ms : std::max(from_ms, live.front().ms);
    std::vector<MinuteRow> early;
    // Only minutes that end at or before the first live point: with live data from 14:30:20,
    // minute 14:29 (ending 14:30:00) is kept and minute 14:30 is not.
    for (const MinuteRow& r : rows_)
      if ((r.minute + 60) * 1000 <= first_live_ms) early.push_back(r);
    // The end is exclusive in seconds, hence +1 past the last second that counts.
    trend = trend_from_minutes(early, floor_minute(from_s), std::min(to_ms, first_live_ms) / 1000 + 1);
    Trend fine = trend_from_live(live, store_.offline_spans(station, port, from_ms), from_ms, to_ms);
    // The combined trend draws no band, because live points carry none; minute segments come
    // first, then live ones.
    trend.band = false;
    for (auto& s : fine.segments) trend.segments.push_back(std::move(s));
  } else {
    // Longer ranges draw minutes only, with the band that trend_from_minutes() gives.
    trend = trend_from_minutes(rows_, floor_minute(from_s), to_s);
  }
  chart_->show_trend(trend, from_ms, to_ms, unit);
  fill_table();
  // On success the status gives the range and the number of minutes in rows_, not in the wider day
  // read.
  if (!error.empty())
    lb_status_->setText("读取历史库失败：" + qs(error));
  else
    lb_status_->setText(QString("%1 至 %2，%3 分钟有记录")
                            .arg(QDateTime::fromSecsSinceEpoch(from_s).toString("yyyy-MM-dd HH:mm"),
                                 QDateTime::fromSecsSinceEpoch(to_s).toString("yyyy-MM-dd HH:mm"))
                            .arg(rows_.size()));
}

// One row per day; without a total the three reading columns show a dash, and the view scrolls to
// the last day.
void HistoryPage::fill_table() {
  tbl_daily_->setRowCount(static_cast<int>(days_.size()));
  for (int i = 0; i < static_cast<int>(days_.size()); ++i) {
    const DayRow& d = days_[static_cast<std::size_t>(i)];
    const QString note = qs(day_note(d));
    const QStringList cells = {
        qs(local_date(d.day_start)),
        d.has_total ? qs(format_fixed(d.first_total, d.decimals)) : QString("—"),
        d.has_total ? qs(format_fixed(d.last_total, d.decimals)) : QString("—"),
        d.has_total ? qs(format_fixed(d.consumption, d.decimals)) : QString("—"),
        qs(total_unit(d.unit)),
        note,
    };
    for (int c = 0; c < cells.size(); ++c) {
      auto* item = new QTableWidgetItem(cells[c]);
      if (c >= 1 && c <= 3) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      if (d.reset)
        item->setBackground(kResetRow);
      else if (d.outage())
        item->setBackground(kOutageRow);
      tbl_daily_->setItem(i, c, item);
    }
  }
  if (!days_.empty()) tbl_daily_->scrollToBottom();
}

// Writes rows_ as they stood at the last refresh; the store is not read again.
bool HistoryPage::export_trend(const QString& path, QString* error) const {
  return write_file(path, trend_csv(rows_), error);
}

bool HistoryPage::export_daily(const QString& path, QString* error) const {
  return write_file(path, daily_csv(days_), error);
}

void HistoryPage::ask_export(bool trend) {
  if (cmb_meter_->currentIndex() < 0) return;
  // The file name is built from station, port and the shown range's end: station "plant/pc2" and
  // port 3 give "plant_pc2-com3-…".
  QString meter = QString("com%1").arg(cmb_meter_->currentData().toInt());
  // A station's prefix has '/' between its levels, which a file name cannot.
  if (!current_station().isEmpty()) meter = QString(current_station()).replace('/', '_') + "-" + meter;
  const QString stamp = QDateTime::fromSecsSinceEpoch(shown_to_s_).toString("yyyyMMdd-HHmm");
  const QString name = trend ? QString("%1-流量-%2.csv").arg(meter, stamp) : QString("%1-每日用量-%2.csv").arg(meter, stamp);
  QString path = QFileDialog::getSaveFileName(this, trend ? "导出流量趋势" : "导出每日用量",
                                              QDir::home().filePath(name), "CSV 文件 (*.csv)");
  if (path.isEmpty()) return;
  // A missing .csv ending is added; on failure the warning repeats the status line tell() set.
  if (!path.endsWith(".csv", Qt::CaseInsensitive)) path += ".csv";
  if (!(trend ? save_trend(path) : save_daily(path))) QMessageBox::warning(this, "提示", lb_status_->text());
}

// Passes ok through, so each save ends with one return tell(...).
bool HistoryPage::tell(bool ok, const QString& message) {
  lb_status_->setText(message);
  emit filed(message, ok);
  return ok;
}

bool HistoryPage::save_trend(const QString& path) {
  QString error;
  if (!export_trend(path, &error)) return tell(false, "流量趋势未导出：" + error);
  return tell(true, "已导出流量趋势：" + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
}

bool HistoryPage::save_daily(const QString& path) {
  QString error;
  if (!export_daily(path, &error)) return tell(false, "每日用量未导出：" + error);
  return tell(true, "已导出每日用量：" + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
}

// Builds the report anew from the current controls; a period without readings fails before any
// file is touched.
bool HistoryPage::save_report(const QString& path) {
  Report report;
  QString error;
  if (!make_report(report, &error)) return tell(false, "报表未导出：" + error);
  if (!report.has_readings()) return tell(false, qs(no_readings_message(report)) + "，未导出");
  const QString what = qs(report_kind_name(report.period.kind) + " " + report.period.text);
  if (!write_report(report, path, &error)) return tell(false, what + " 未导出：" + error);
  return tell(true, "已导出" + what + "：" + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
}

// --- reports -----------------------------------------------------------------

void HistoryPage::set_settings_file(const QString& path) {
  settings_file_ = path;
  reload_shifts();
}

// Keeps the position, not the shift number: if the shifts changed, the same index may name another
// shift, and an index out of range falls back to 0, every shift.
void HistoryPage::reload_shifts() {
  const int keep = cmb_shift_->currentIndex();
  const ReportSettings settings = read_report_settings(settings_file_.toStdString());
  const QSignalBlocker block(cmb_shift_);
  cmb_shift_->clear();
  cmb_shift_->addItem("全部班次", 0);
  for (const Shift& s : settings.shifts)
    cmb_shift_->addItem(QString("第%1班 %2").arg(s.number).arg(qs(minute_text(s.start_minute))), s.number);
  cmb_shift_->setCurrentIndex(keep >= 0 && keep < cmb_shift_->count() ? keep : 0);
}

// A month report shows year and month only; the shift box appears only for shift reports, with its
// list read again.
void HistoryPage::report_kind_changed() {
  const auto kind = static_cast<ReportKind>(cmb_report_kind_->currentIndex());
  dt_report_->setDisplayFormat(kind == ReportKind::month ? "yyyy-MM" : "yyyy-MM-dd");
  cmb_shift_->setVisible(kind == ReportKind::shift);
  if (kind == ReportKind::shift) reload_shifts();
}

void HistoryPage::set_report(ReportKind kind, const QDate& date, int shift) {
  cmb_report_kind_->setCurrentIndex(static_cast<int>(kind));
  dt_report_->setDate(date);
  reload_shifts();
  // The shift is looked up by number; an unknown one selects every shift.
  const int at = cmb_shift_->findData(shift);
  cmb_shift_->setCurrentIndex(at >= 0 ? at : 0);
}

// Builds the text a user would type: the date, plus the start time of the shift whose number
// matches the choice. parse_report_period() turns it into a period or a reason.
bool HistoryPage::make_report(Report& report, QString* error) const {
  const auto kind = static_cast<ReportKind>(cmb_report_kind_->currentIndex());
  const ReportSettings settings = read_report_settings(settings_file_.toStdString());
  const QDate date = dt_report_->date();
  QString text = date.toString(kind == ReportKind::month ? "yyyy-MM" : "yyyy-MM-dd");
  const int shift = kind == ReportKind::shift ? cmb_shift_->currentData().toInt() : 0;
  for (const Shift& s : settings.shifts)
    if (s.number == shift) text += " " + qs(minute_text(s.start_minute));
  ReportPeriod period;
  std::string why;
  if (!parse_report_period(kind, text.toStdString(), settings.shifts, period, why)) {
    if (error) *error = qs(why);
    return false;
  }
  ReportSource source;
  // Store errors become exceptions inside the source, so build_report() stops at the first failed
  // read and the catch below reports it.
  source.meters = [this] {
    std::string e;
    auto meters = store_.meters(&e);
    if (!e.empty()) throw std::runtime_error(e);
    return meters;
  };
  source.minutes = [this](int port, std::int64_t from, std::int64_t to) {
    std::string e;
    auto rows = store_.minutes(port, from, to, &e);
    if (!e.empty()) throw std::runtime_error(e);
    return rows;
  };
  source.alarms = [this](std::int64_t from, std::int64_t to) { return read_alarm_spans(store_.path(), from, to); };
  try {
    // The build uses the wall clock, not store_.now().
    report = build_report(period, settings, source, QDateTime::currentSecsSinceEpoch());
  } catch (const std::exception& e) {
    if (error) *error = "读取历史库失败：" + qs(e.what());
    return false;
  }
  return true;
}

bool HistoryPage::export_report(const QString& path, QString* error) const {
  Report report;
  if (!make_report(report, error)) return false;
  return write_report(report, path, error);
}

// The format comes from the file name's ending; a period without readings is refused before any
// format is tried.
bool HistoryPage::write_report(const Report& report, const QString& path, QString* error) const {
  if (!report.has_readings()) {
    if (error) *error = qs(no_readings_message(report));
    return false;
  }
  const std::string file = path.toStdString(), format = report_format(file);
  std::string why;
  bool ok = false;
  if (format == "xlsx") ok = write_report_xlsx(report, file, why);
  else if (format == "pdf") ok = write_report_pdf(report, file, why);
  else if (format == "csv") ok = write_report_file(file, report_csv(report), why);
  else why = "报表文件名“" + file + "”须以 .xlsx、.pdf 或 .csv 结尾";
  if (!ok && error) *error = qs(why);
  return ok;
}

bool HistoryPage::print_report(QPrinter& printer, QString* error) const {
  Report report;
  if (!make_report(report, error)) return false;
  paint_report(report, printer);
  return true;
}

// Builds the report once to refuse early and to name the file; save_report() then builds it again
// from the same controls.
void HistoryPage::ask_report(const QString& format) {
  Report report;
  QString error;
  if (!make_report(report, &error) || !report.has_readings()) {
    if (error.isEmpty()) error = qs(no_readings_message(report)) + "，未导出";
    else error = "报表未导出：" + error;
    tell(false, error);
    QMessageBox::warning(this, "提示", error);
    return;
  }
  // Spaces turn into dashes and colons are dropped, so a period with the time 08:00 ends in
  // "-0800" in the name.
  const QString name = QString("%1-%2.%3").arg(qs(report_kind_name(report.period.kind)), qs(report.period.text), format)
                           .replace(' ', '-').replace(':', "");
  QString path = QFileDialog::getSaveFileName(this, "导出" + qs(report_kind_name(report.period.kind)),
                                              QDir::home().filePath(name),
                                              format == "xlsx" ? "Excel 工作簿 (*.xlsx)" : "PDF 文件 (*.pdf)");
  if (path.isEmpty()) return;
  // The dialog may return a name without the ending; it is added so report_format() picks the
  // chosen format.
  if (!path.endsWith("." + format, Qt::CaseInsensitive)) path += "." + format;
  if (!save_report(path)) QMessageBox::warning(this, "提示", lb_status_->text());
}

void HistoryPage::ask_print() {
  QPrinter printer(QPrinter::HighResolution);
  // The report's page layout is applied before the dialog, so the dialog opens with it.
  set_report_page_layout(printer);
  QPrintDialog dialog(&printer, this);
  dialog.setWindowTitle("打印报表");
  if (dialog.exec() != QDialog::Accepted) return;
  QString error;
  if (!print_report(printer, &error)) QMessageBox::warning(this, "提示", error);
}

}  // namespace tgf::history
