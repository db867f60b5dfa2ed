#include "report_model.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "boundary_split.h"
#include "daily_consumption.h"

namespace tgf::history {

namespace {

// Digits after the point of the shortest text that reads back as `v`: the
// meter's flow text is not kept, its values are.
int shown_decimals(double v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  const std::string t(buf, res.ptr);
  if (t.find('e') != std::string::npos) return 3;
  return decimals_of(t);
}

}  // namespace

long ReportLine::offline_minutes() const { return std::lround(std::ceil(offline_seconds / 60.0)); }
long ReportLine::alarm_minutes() const { return std::lround(std::ceil(alarm_seconds / 60.0)); }

std::string ReportLine::note() const { return reset ? "表计复位" : interpolated ? kInterpolatedNote : ""; }

bool Report::has_readings() const {
  for (const ReportTable& t : tables)
    for (const ReportLine& l : t.lines)
      if (l.replies > 0) return true;
  return false;
}

ReportLine report_line(const std::vector<MinuteRow>& rows, double before) {
  ReportLine line;
  TotalCounter counter(before);
  double flow_sum = 0;
  int flow_replies = 0;
  for (const MinuteRow& r : rows) {
    line.port = r.port;
    line.name = r.name;
    line.flow_unit = r.unit;
    line.offline_seconds += r.offline_seconds;
    line.replies += r.replies;
    line.misses += r.misses();
    counter.add(r);
    if (!r.has_flow()) continue;
    if (!line.has_flow) {
      line.flow_min = r.flow_min;
      line.flow_max = r.flow_max;
      line.has_flow = true;
    }
    line.flow_min = std::min(line.flow_min, r.flow_min);
    line.flow_max = std::max(line.flow_max, r.flow_max);
    // A minute's average weighs as many readings as it had.
    flow_sum += r.flow_avg * r.replies;
    flow_replies += r.replies;
    line.flow_decimals = std::min(4, std::max({line.flow_decimals, shown_decimals(r.flow_min), shown_decimals(r.flow_max)}));
  }
  line.unit = total_unit(line.flow_unit);
  if (flow_replies > 0) line.flow_avg = flow_sum / flow_replies;
  line.has_total = counter.has_total();
  line.first_total = counter.first();
  line.last_total = counter.last();
  line.consumption = counter.consumption();
  line.decimals = counter.decimals();
  line.reset = counter.reset();
  return line;
}

std::vector<UnitTotal> unit_totals(const std::vector<ReportLine>& lines) {
  std::vector<UnitTotal> totals;
  for (const ReportLine& l : lines) {
    if (!l.has_total) continue;
    auto t = std::find_if(totals.begin(), totals.end(), [&](const UnitTotal& u) { return u.unit == l.unit; });
    if (t == totals.end()) t = totals.insert(totals.end(), UnitTotal{l.unit});
    t->consumption += l.consumption;
    t->decimals = std::max(t->decimals, l.decimals);
    t->reset = t->reset || l.reset;
    ++t->meters;
  }
  return totals;
}

Report build_report(const ReportPeriod& period, const ReportSettings& settings, const ReportSource& source,
                    std::int64_t made_at) {
  Report report;
  report.title = settings.title.empty() ? kDefaultReportTitle : settings.title;
  report.period = period;
  report.made_at = made_at;
  // A month reads as a whole and then a sheet per day; a day or shifts read their parts.
  std::vector<Span> spans;
  if (period.kind == ReportKind::month) spans.push_back({period.from, period.to, period.text});
  // Days of the month still to come have nothing to show.
  for (const Span& part : period.parts)
    if (period.kind != ReportKind::month || part.from <= made_at) spans.push_back(part);
  report.tables.resize(spans.size());
  for (std::size_t i = 0; i < spans.size(); ++i) {
    report.tables[i].span = spans[i];
    if (spans[i].to > made_at) report.tables[i].span.caption += kUnfinishedMark;
  }

  std::vector<MeterInfo> meters = source.meters();
  // A report is of this PC's meters: other stations in the same file report their own.
  std::erase_if(meters, [](const MeterInfo& m) { return !m.station.empty(); });
  std::sort(meters.begin(), meters.end(), [](const MeterInfo& a, const MeterInfo& b) { return a.port < b.port; });
  for (const MeterInfo& m : meters) {
    const std::vector<MinuteRow> rows =
        source.minutes(m.port, period.from - kLookBackSeconds, period.to + kLookBackSeconds);
    for (ReportTable& table : report.tables) {
      double before = std::nan("");
      std::vector<MinuteRow> inside;
      for (const MinuteRow& r : rows) {
        if (r.minute < table.span.from) {
          if (!std::isnan(r.total_last)) before = r.total_last;
        } else if (r.minute < table.span.to) {
          inside.push_back(r);
        }
      }
      const SpanShare share = span_share(rows, table.span.from, table.span.to);
      // A meter the span never saw has no line (it was not yet or no longer
      // defined), unless the span lies within a gap of its readings.
      if (inside.empty() && !(share.straddled && share.through > 0)) continue;
      ReportLine line = report_line(inside, before);
      if (share.has_readings) {
        line.consumption += share.incoming + share.outgoing;
      } else if (share.straddled) {
        line.has_total = line.interpolated = true;
        line.first_total = share.start_total;
        line.last_total = share.end_total;
        line.consumption = share.through;
      }
      if (inside.empty()) {
        line.port = m.port;
        line.name = m.name;
        line.flow_unit = m.unit;
        line.unit = total_unit(m.unit);
        for (auto r = rows.rbegin(); r != rows.rend() && line.decimals == 0; ++r) line.decimals = decimals_of(r->total_text);
      }
      table.lines.push_back(line);
    }
  }
  if (source.alarms) {
    const std::vector<AlarmSpan> spans = source.alarms(period.from, period.to);
    for (ReportTable& table : report.tables)
      for (ReportLine& line : table.lines) {
        const AlarmFigures f = alarm_figures(spans, line.port, table.span.from, table.span.to, made_at);
        line.alarms = f.raised;
        line.alarm_seconds = f.active_seconds;
      }
  }
  for (ReportTable& table : report.tables) table.totals = unit_totals(table.lines);
  return report;
}

}  // namespace tgf::history
