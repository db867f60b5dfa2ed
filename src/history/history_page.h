// The "历史趋势" page: a meter, a range, the flow chart over it and the daily
// consumption table, each exportable as CSV. It only reads the store; ranges
// that end now are redrawn while the page is shown.
#pragma once

#include <QElapsedTimer>
#include <QWidget>
#include <cstdint>
#include <map>
#include <vector>

#include "daily_consumption.h"
#include "history_rows.h"
#include "history_store.h"

class QComboBox;
class QDateTimeEdit;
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
  void set_range(Range range);
  void set_custom_range(std::int64_t from_s, std::int64_t to_s);

  // Writes the chart's minutes or the table as CSV; false and a reason on failure.
  bool export_trend(const QString& path, QString* error = nullptr) const;
  bool export_daily(const QString& path, QString* error = nullptr) const;

  const std::vector<DayRow>& days() const { return days_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  void range_changed();
  void ask_export(bool trend);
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

  std::map<int, QString> units_;  // by port, from the meter list
  QElapsedTimer meters_age_;      // meters that appear while the page is shown join the list
  std::vector<MinuteRow> rows_;   // the chart's range
  std::vector<DayRow> days_;
  std::int64_t shown_from_s_ = 0, shown_to_s_ = 0;
};

}  // namespace tgf::history
