// Which span of time a report covers: a local day, a local month, or the
// shifts of a working day (one, or all of them), named as the operator says
// them on the command line and in the window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report_settings.h"

namespace tgf::history {

enum class ReportKind { day, month, shift };

// "day", "month", "shift"; false for anything else.
bool parse_report_kind(const std::string& text, ReportKind& kind);
// "日报表", "月报表", "班报表".
std::string report_kind_name(ReportKind kind);

struct Span {
  std::int64_t from = 0, to = 0;  // UTC epoch seconds, [from, to)
  std::string caption;            // "2026-12-12", "第1班 08:00—16:00"
};

struct ReportPeriod {
  ReportKind kind = ReportKind::day;
  std::int64_t from = 0, to = 0;  // the whole report
  std::string text;               // "2026-12-12", "2026-12", "2026-12-12 第2班"
  // Day: the day. Month: its days. Shift: the chosen shift or every shift of the working day.
  std::vector<Span> parts;
};

// The period a --date names: "2026-12-12" for a day; "2026-12" for a month;
// for shifts "2026-12-12" (every shift of that working day) or
// "2026-12-12 16:00" / "2026-12-12T16:00" (the shift starting then).
// False and a Chinese reason when the text does not name one.
bool parse_report_period(ReportKind kind, const std::string& date, const std::vector<Shift>& shifts,
                         ReportPeriod& period, std::string& error);

// The last whole period before `now_s`: yesterday, last month, or the last
// shift that has ended. What a timer every morning (or at each shift's end) wants.
bool last_report_period(ReportKind kind, std::int64_t now_s, const std::vector<Shift>& shifts,
                        ReportPeriod& period, std::string& error);

// Epoch seconds of a local date and time (normalised: day 32 is the next month's first).
std::int64_t local_time_at(int year, int month, int day, int minute_of_day = 0);

}  // namespace tgf::history
