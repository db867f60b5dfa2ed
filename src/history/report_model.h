// A report over the history: per meter and span the totaliser at the span's
// first and last reading, the consumption (counted as the daily table counts
// it), the flow's minimum, average and maximum and the time offline; a total
// row per unit. No widgets and no files: the writers turn it into CSV, xlsx
// or pages.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "history_rows.h"
#include "report_alarms.h"
#include "report_period.h"
#include "report_settings.h"

namespace tgf::history {

struct ReportLine {
  int port = 0;
  std::string name;       // as the span's last row named the meter
  std::string flow_unit;  // "M3/h"
  std::string unit;       // the totaliser's, "M3"
  bool has_total = false;
  double first_total = 0, last_total = 0, consumption = 0;
  int decimals = 0;  // of the totaliser as the meter shows it
  bool reset = false;
  // No reading in the span: first and last lie between the readings around it
  // and the consumption is the span's part of that rise.
  bool interpolated = false;
  bool has_flow = false;
  double flow_min = 0, flow_avg = 0, flow_max = 0;
  int flow_decimals = 0;
  double offline_seconds = 0;
  int replies = 0, misses = 0;
  // The meter's alarms raised in the span and the time any was active in it.
  int alarms = 0;
  double alarm_seconds = 0;

  long offline_minutes() const;  // begun minutes, as the daily table's note counts them
  long alarm_minutes() const;    // begun minutes
  std::string note() const;      // "表计复位", "无读数，按前后读数分摊" or empty
};

struct UnitTotal {
  std::string unit;
  double consumption = 0;
  int decimals = 0;  // the finest of its meters
  int meters = 0;
  bool reset = false;  // one of its meters was reset: the sum counts that meter's increases only
};

struct ReportTable {
  Span span;  // a span not yet over when the report was made has "（未完）" after its caption
  std::vector<ReportLine> lines;  // by port
  std::vector<UnitTotal> totals;  // in the order the units first appear
};

struct Report {
  std::string title;  // the plant's, or the program's
  ReportPeriod period;
  std::int64_t made_at = 0;
  // Day: the day. Month: the month, then each day up to the one the report
  // was made in. Shift: each shift.
  std::vector<ReportTable> tables;

  // At least one meter answered in the period: a report without is not filed.
  bool has_readings() const;
};

// The mark after the caption of a span that has not ended yet.
inline constexpr const char* kUnfinishedMark = "（未完）";

// Where the rows come from: the history file, or the store with the minutes
// it still holds. Either may throw (std::runtime_error, the reason in Chinese).
struct ReportSource {
  std::function<std::vector<MeterInfo>()> meters;
  std::function<std::vector<MinuteRow>(int port, std::int64_t from_s, std::int64_t to_s)> minutes;
  // The alarm journal's alarms of the period; none counted when empty.
  std::function<std::vector<AlarmSpan>(std::int64_t from_s, std::int64_t to_s)> alarms;
};

// How far a report looks before and after its period for the totaliser: to
// mark a reset between the day before and the first reading, and to split the
// rise across the period's ends.
inline constexpr std::int64_t kLookBackSeconds = 24 * 3600;

// One meter's line over `rows` (its minutes of the span, oldest first);
// `before` is the totaliser last seen before them (NaN: none). Without the
// shares across the span's ends (build_report adds them).
ReportLine report_line(const std::vector<MinuteRow>& rows, double before);
// The total rows of the lines, per totaliser unit.
std::vector<UnitTotal> unit_totals(const std::vector<ReportLine>& lines);

Report build_report(const ReportPeriod& period, const ReportSettings& settings, const ReportSource& source,
                    std::int64_t made_at);

// The default title when the settings give none.
inline constexpr const char* kDefaultReportTitle = "流量计量报表";

}  // namespace tgf::history
