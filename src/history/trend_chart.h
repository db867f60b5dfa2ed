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

class TrendChart : public QChartView {
  Q_OBJECT
 public:
  explicit TrendChart(QWidget* parent = nullptr);
  // Replaces what the chart shows; `unit` titles the value axis.
  void show_trend(const Trend& trend, std::int64_t from_ms, std::int64_t to_ms, const QString& unit);

 private:
  QDateTimeAxis* time_axis_;
  QValueAxis* value_axis_;
};

}  // namespace tgf::history
