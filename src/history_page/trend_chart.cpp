#include "trend_chart.h"

#include <QAreaSeries>
#include <QChart>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

#include "daily_consumption.h"

namespace tgf::history {

namespace {
const QColor kLine(0x1f, 0x6f, 0xc5);
const QColor kBand(0x1f, 0x6f, 0xc5, 60);
}  // namespace

QString flow_axis_title(const QString& unit) {
  if (unit.isEmpty()) return QStringLiteral("流量");
  const std::string u = unit.toStdString();
  // A meter's unit is what it counts (M3); its flow is per hour, as the panels show it.
  const QString per_time = total_unit(u) == u ? unit + "/h" : unit;
  return QStringLiteral("流量 (%1)").arg(per_time);
}

void TrendChart::apply_fonts() {
  // The chart's theme titles axes in bold. The CJK face has no bold and is
  // emboldened by smearing, which fills a dense character like 量 into a
  // block at this size: titles take the window's face at its own weight.
  QFont title = font();
  title.setBold(false);
  title.setPointSizeF(std::max(title.pointSizeF(), 9.0));
  for (QAbstractAxis* axis : {static_cast<QAbstractAxis*>(time_axis_), static_cast<QAbstractAxis*>(value_axis_)})
    if (axis->titleFont() != title) axis->setTitleFont(title);
}

void TrendChart::changeEvent(QEvent* e) {
  QChartView::changeEvent(e);
  if (e->type() == QEvent::FontChange) apply_fonts();
}

TrendChart::TrendChart(QWidget* parent) : QChartView(parent) {
  auto* chart = new QChart;
  chart->legend()->hide();
  chart->setMargins(QMargins(4, 4, 4, 4));
  time_axis_ = new QDateTimeAxis;
  time_axis_->setTitleText("时间");
  value_axis_ = new QValueAxis;
  value_axis_->setTitleText("流量");
  chart->addAxis(time_axis_, Qt::AlignBottom);
  chart->addAxis(value_axis_, Qt::AlignLeft);
  setChart(chart);
  setRenderHint(QPainter::Antialiasing);
  setObjectName("chart_trend");
  apply_fonts();
}

void TrendChart::show_trend(const Trend& trend, std::int64_t from_ms, std::int64_t to_ms, const QString& unit) {
  QChart* c = chart();
  c->removeAllSeries();
  double lo = 0, hi = 0;
  bool any = false;
  auto widen = [&](double v) {
    if (!std::isfinite(v)) return;
    if (!any) lo = hi = v, any = true;
    lo = std::min(lo, v), hi = std::max(hi, v);
  };
  for (const auto& seg : trend.segments) {
    QList<QPointF> line, upper, lower;
    line.reserve(seg.size());
    for (const TrendPoint& p : seg) {
      line.append(QPointF(static_cast<double>(p.ms), p.value));
      widen(p.value);
      if (trend.band) {
        upper.append(QPointF(static_cast<double>(p.ms), p.max));
        lower.append(QPointF(static_cast<double>(p.ms), p.min));
        widen(p.max), widen(p.min);
      }
    }
    if (trend.band) {
      auto* up = new QLineSeries;
      auto* down = new QLineSeries;
      up->replace(upper);
      down->replace(lower);
      auto* band = new QAreaSeries(up, down);
      // The area does not own its edges; as its children they go when the
      // next trend removes it, or every refresh would leak two series.
      up->setParent(band);
      down->setParent(band);
      band->setObjectName("band");
      band->setPen(Qt::NoPen);
      band->setBrush(kBand);
      c->addSeries(band);
      band->attachAxis(time_axis_);
      band->attachAxis(value_axis_);
    }
    auto* s = new QLineSeries;
    s->setObjectName("flow");
    s->setPen(QPen(kLine, 1.5));
    s->replace(line);
    // A lone reading would draw nothing as a line.
    if (seg.size() == 1) s->setPointsVisible(true);
    c->addSeries(s);
    s->attachAxis(time_axis_);
    s->attachAxis(value_axis_);
  }
  const std::int64_t span = to_ms - from_ms;
  time_axis_->setFormat(span <= 26LL * 3600 * 1000 ? "HH:mm" : "MM-dd HH:mm");
  time_axis_->setTickCount(span <= 26LL * 3600 * 1000 ? 7 : 8);
  time_axis_->setRange(QDateTime::fromMSecsSinceEpoch(from_ms), QDateTime::fromMSecsSinceEpoch(to_ms));
  if (!any) lo = 0, hi = 1;
  if (hi - lo < 1e-9) hi = lo + 1;
  const double pad = (hi - lo) * 0.05;
  value_axis_->setRange(std::min(0.0, lo - pad), hi + pad);
  value_axis_->applyNiceNumbers();
  value_axis_->setTitleText(flow_axis_title(unit));
}

}  // namespace tgf::history
