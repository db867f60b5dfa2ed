// The "历史趋势" page: a meter, a range, the flow chart over it and the daily
// consumption table, each exportable as CSV, and the reports of every meter
// (day, month, shift) as Excel or PDF or on paper. It only reads the store;
// ranges that end now are redrawn while the page is shown.
#pragma once

#include <QElapsedTimer>
#include <QWidget>
#include <cstdint>
#include <map>
#include <vector>

#include "daily_consumption.h"
#include "history_rows.h"
#include "history_store.h"
#include "report_model.h"

class QComboBox;
class QDate;
class QDateEdit;
class QDateTimeEdit;
class QPrinter;
class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

namespace tgf::history {

class TrendChart;

class HistoryPage : public QWidget {
  Q_OBJECT
 public:
  enum Range { hour = 0, day, week, month, custom };

  // The store must outlive the page.
  explicit HistoryPage(HistoryStore& store, QWidget* parent = nullptr);

  // Reads the store again and redraws (the timer calls it for ranges ending now).
  void refresh();
  // Fills the meter list again from the store, keeping the chosen port.
  void reload_meters();
  // Chooses the meter by port; false when the store does not know it.
  bool select_port(int port);
  // Chooses another station's meter (station: its MQTT prefix; empty: this PC's port).
  bool select_meter(const QString& station, int port);
  void set_range(Range range);
  void set_custom_range(std::int64_t from_s, std::int64_t to_s);

  // Writes the chart's minutes or the table as CSV; false and a reason on failure.
  bool export_trend(const QString& path, QString* error = nullptr) const;
  bool export_daily(const QString& path, QString* error = nullptr) const;

  const std::vector<DayRow>& days() const { return days_; }

  // The settings file the reports take [report] title and shifts from, read
  // at each report; by default tgfmon.ini beside the history file.
  void set_settings_file(const QString& path);
  // Chooses the report: its kind, a date in the day or month, and for shifts
  // 0 (every shift of that working day) or a shift's number.
  void set_report(ReportKind kind, const QDate& date, int shift = 0);
  // The chosen report over the store; false and a reason when the date names
  // none or the history could not be read.
  bool make_report(Report& report, QString* error = nullptr) const;
  // Writes it as .xlsx, .pdf or .csv (by the name's ending).
  bool export_report(const QString& path, QString* error = nullptr) const;
  // Paints it on a printer whose page the caller has chosen.
  bool print_report(QPrinter& printer, QString* error = nullptr) const;

  // What the export buttons do once a file is chosen: write it and say where
  // it went, or why not (filed(), the page's status line). Trend and daily
  // table as CSV; the chosen report by the name's ending (none when the
  // period has no reading).
  bool save_trend(const QString& path);
  bool save_daily(const QString& path);
  bool save_report(const QString& path);

 signals:
  // "已导出日报表 2026-12-12：/home/…/日报表-2026-12-12.xlsx", or what went wrong;
  // the window shows it in its status bar and logs it.
  void filed(const QString& message, bool ok);

 protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  void range_changed();
  void report_kind_changed();
  void reload_shifts();
  void ask_report(const QString& format);
  void ask_print();
  void ask_export(bool trend);
  bool tell(bool ok, const QString& message);
  bool write_report(const Report& report, const QString& path, QString* error) const;
  void fill_table();
  void restart_timer();
  // [from, to) of the chosen range in epoch seconds; false when it is empty.
  bool range_bounds(std::int64_t& from_s, std::int64_t& to_s) const;

  HistoryStore& store_;
  QComboBox* cmb_meter_;
  QComboBox* cmb_range_;
  QDateTimeEdit* dt_from_;
  QDateTimeEdit* dt_to_;
  QPushButton* btn_export_trend_;
  QPushButton* btn_export_daily_;
  QLabel* lb_status_;
  TrendChart* chart_;
  QTableWidget* tbl_daily_;
  QTimer* timer_;
  QComboBox* cmb_report_kind_;
  QDateEdit* dt_report_;
  QComboBox* cmb_shift_;
  QPushButton* btn_report_xlsx_;
  QPushButton* btn_report_pdf_;
  QPushButton* btn_report_print_;
  QString settings_file_;

  // The meter list's items carry the port, and the station under this role.
  static constexpr int kStationRole = Qt::UserRole + 1;
  int find_meter(const QString& station, int port) const;
  QString current_station() const;
  std::map<std::pair<QString, int>, QString> units_;  // by station and port, from the meter list
  QElapsedTimer meters_age_;      // meters that appear while the page is shown join the list
  std::vector<MinuteRow> rows_;   // the chart's range
  std::vector<DayRow> days_;
  std::int64_t shown_from_s_ = 0, shown_to_s_ = 0;
};

}  // namespace tgf::history
