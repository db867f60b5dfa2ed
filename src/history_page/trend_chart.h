// The flow chart of the history page: one line per unbroken stretch (the
// average for minute ranges, every reading for the live hour) and, for minute
// ranges, the min-max band under it. Gaps stay empty.
#pragma once

#include <QChartView>
#include <QString>

#include "trend_series.h"

class QDateTimeAxis;
class QValueAxis;

namespace tgf::history {

// "流量 (M3/h)": the flow per hour of a meter that counts in `unit` (a unit
// that already names its time is kept as it is); "流量" without a unit.
QString flow_axis_title(const QString& unit);

class TrendChart : public QChartView {
  Q_OBJECT
 public:
  explicit TrendChart(QWidget* parent = nullptr);
  // Replaces what the chart shows; the meter's `unit` titles the value axis.
  void show_trend(const Trend& trend, std::int64_t from_ms, std::int64_t to_ms, const QString& unit);

 protected:
  void changeEvent(QEvent* e) override;

 private:
  void apply_fonts();

  QDateTimeAxis* time_axis_;
  QValueAxis* value_axis_;
};

}  // namespace tgf::history
