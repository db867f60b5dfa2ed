/*
 * Turns a report kind and either a date typed by the operator or the current time into a
 * ReportPeriod: the whole span plus the parts the report is split into. Every instant comes from
 * local calendar fields through local_time_at, so mktime normalises day 0, day 32 and minutes past
 * midnight. A daylight-saving change therefore moves epoch seconds, not clock times. Day and month
 * periods are filled by day_period and month_period. Shift periods come from working_day, which
 * lays the configured shifts end to end from the first shift's start.
 */
#include "report_period.h"

#include <ctime>

#include "local_time.h"

namespace tgf::history {

namespace {

// Reads exactly n decimal digits starting at `at` into value. It returns false if the text is too
// short or any character is not a digit, so "2026-1a" fails for the month.
bool digits(const std::string& s, std::size_t at, std::size_t n, int& value) {
  if (at + n > s.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

// Month must be 1 to 12; callers check the range first. 1900 is not a leap year, 2000 is.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

std::tm local_tm(std::int64_t s) {
  const std::time_t t = static_cast<std::time_t>(s);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::string shift_caption(const Shift& s) {
  return "第" + std::to_string(s.number) + "班 " + minute_text(s.start_minute) + "—" +
         minute_text(s.start_minute + s.length_minutes);
}

// The shifts of the working day that begins on the given local date, in their order.
std::vector<Span> working_day(int year, int month, int day, const std::vector<Shift>& shifts) {
  std::vector<Span> spans;
  // Offsets run past 1440 into the next calendar date. For shifts 08:00,16:00,00:00, each 480
  // minutes long, the third spans minutes 1440 to 1920, which mktime turns into 00:00 to 08:00 of
  // the following date.
  int offset = shifts.empty() ? 0 : shifts.front().start_minute;
  for (const Shift& s : shifts) {
    // Local times, not added seconds: a shift across a daylight-saving change keeps its clock times.
    spans.push_back({local_time_at(year, month, day, offset), local_time_at(year, month, day, offset + s.length_minutes),
                     shift_caption(s)});
    offset += s.length_minutes;
  }
  return spans;
}

void day_period(int y, int m, int d, ReportPeriod& p) {
  p.kind = ReportKind::day;
  p.from = local_time_at(y, m, d);
  p.to = next_local_day(p.from);
  p.text = local_date(p.from);
  // A day report has a single part, the whole day.
  p.parts = {{p.from, p.to, p.text}};
}

void month_period(int y, int m, ReportPeriod& p) {
  p.kind = ReportKind::month;
  p.from = local_time_at(y, m, 1);
  // Day days_in_month+1 normalises to the first of the next month, so December ends at the next
  // year's 1 January.
  p.to = local_time_at(y, m, days_in_month(y, m) + 1);
  // The first seven characters of the date text give the month, as in "2026-12".
  p.text = local_date(p.from).substr(0, 7);
  p.parts.clear();
  // One part per local day, each stepped with next_local_day.
  for (std::int64_t day = p.from; day < p.to; day = next_local_day(day)) p.parts.push_back({day, next_local_day(day), local_date(day)});
}

bool no_shifts(std::string& error) {
  error = "设置文件中没有班次：请在 [report] 中写明各班开始时间，例如 shifts=08:00,16:00,00:00";
  return false;
}

}  // namespace

std::int64_t local_time_at(int year, int month, int day, int minute_of_day) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = minute_of_day / 60;
  tm.tm_min = minute_of_day % 60;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

bool parse_report_kind(const std::string& text, ReportKind& kind) {
  if (text == "day") kind = ReportKind::day;
  else if (text == "month") kind = ReportKind::month;
  else if (text == "shift") kind = ReportKind::shift;
  else return false;
  return true;
}

std::string report_kind_name(ReportKind kind) {
  switch (kind) {
    case ReportKind::day: return "日报表";
    case ReportKind::month: return "月报表";
    case ReportKind::shift: return "班报表";
  }
  return {};
}

bool parse_report_period(ReportKind kind, const std::string& date, const std::vector<Shift>& shifts,
                         ReportPeriod& period, std::string& error) {
  const char* expected = kind == ReportKind::month ? "年-月，例如 2026-12"
                         : kind == ReportKind::day ? "年-月-日，例如 2026-12-12"
                                                   : "年-月-日 或 年-月-日 时:分，例如 2026-12-12 或 2026-12-12 16:00";
  int y = 0, m = 0, d = 0, hh = 0, mm = 0;
  // want is the length without a time: 7 for "2026-12", 10 for a full date. The size test runs
  // before date[4] is read.
  const std::size_t want = kind == ReportKind::month ? 7 : 10;
  bool ok = digits(date, 0, 4, y) && date.size() >= want && date[4] == '-' && digits(date, 5, 2, m) && m >= 1 &&
            m <= 12 && y >= 1970 && y <= 9999;
  // The size test above guarantees that date[7] exists. The day is bounded by the real month
  // length, so "2026-02-29" fails.
  if (ok && kind != ReportKind::month) ok = date[7] == '-' && digits(date, 8, 2, d) && d >= 1 && d <= days_in_month(y, m);
  // Only shift reports accept anything after the date; for the other kinds a longer text fails the
  // exact-length test below.
  const bool with_time = ok && kind == ReportKind::shift && date.size() > want;
  if (with_time)
    ok = date.size() == 16 && (date[10] == ' ' || date[10] == 'T') && digits(date, 11, 2, hh) && date[13] == ':' &&
         digits(date, 14, 2, mm) && hh < 24 && mm < 60;
  else if (ok)
    ok = date.size() == want;
  if (!ok) {
    error = "日期“" + date + "”无效（应为 " + expected + "）";
    return false;
  }
  period.kind = kind;
  if (kind == ReportKind::day) {
    day_period(y, m, d, period);
    return true;
  }
  if (kind == ReportKind::month) {
    month_period(y, m, period);
    return true;
  }
  // Shift periods need the configured shifts; with an empty list, no_shifts supplies the reason.
  if (shifts.empty()) return no_shifts(error);
  // Without a time, the period is the whole working day, from the first shift's start to the last
  // shift's end.
  if (!with_time) {
    period.parts = working_day(y, m, d, shifts);
    period.from = period.parts.front().from;
    period.to = period.parts.back().to;
    period.text = date.substr(0, 10);
    return true;
  }
  // A night shift that starts after midnight belongs to the working day before.
  const std::int64_t start = local_time_at(y, m, d, hh * 60 + mm);
  // back runs from 1 down to 0, so the previous working day is tried first. With shifts
  // 08:00,16:00,00:00, "2026-12-13 00:00" matches the third shift of working day 2026-12-12. A day
  // of d - 1 may be 0, which local_time_at normalises to the previous month's last day.
  for (int back = 1; back >= 0; --back) {
    const auto spans = working_day(y, m, d - back, shifts);
    for (std::size_t i = 0; i < spans.size(); ++i)
      if (spans[i].from == start) {
        period.parts = {spans[i]};
        period.from = spans[i].from;
        period.to = spans[i].to;
        // The text names the working day by its first shift's start date, which can differ from
        // the date typed.
        period.text = local_date(spans.front().from) + " 第" + std::to_string(shifts[i].number) + "班";
        return true;
      }
  }
  // The error lists every configured start, joined with an ideographic comma.
  std::string starts;
  for (const Shift& s : shifts) starts += (starts.empty() ? "" : "、") + minute_text(s.start_minute);
  error = "没有在 " + date + " 开始的班次（各班开始于 " + starts + "）";
  return false;
}

bool last_report_period(ReportKind kind, std::int64_t now_s, const std::vector<Shift>& shifts,
                        ReportPeriod& period, std::string& error) {
  const std::tm today = local_tm(now_s);
  if (kind == ReportKind::day) {
    // Yesterday is taken at noon of day - 1, after normalising, so a clock change cannot pull the
    // date read back across midnight. Day 0 becomes the last day of the previous month.
    const std::tm y = local_tm(local_time_at(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday - 1, 12 * 60));
    day_period(y.tm_year + 1900, y.tm_mon + 1, y.tm_mday, period);
    return true;
  }
  if (kind == ReportKind::month) {
    // tm_mon is 0-based. In January (0), last month is December of the year before (tm_year +
    // 1899); otherwise tm_mon already equals last month's 1-based number.
    const int month = today.tm_mon == 0 ? 12 : today.tm_mon;
    month_period(today.tm_mon == 0 ? today.tm_year + 1899 : today.tm_year + 1900, month, period);
    return true;
  }
  if (shifts.empty()) return no_shifts(error);
  // The newest shift that has ended: today's working day, or one of the two before.
  for (int back = 0; back <= 2; ++back) {
    // Looking back up to two working days covers a now before the first shift of today's working
    // day ends. For example, with shifts 08:00,16:00,00:00 and now 2026-12-13 07:00, none of
    // today's shifts has ended. In working day 12-12 the third shift ends at 08:00, which is too
    // late, so the second, ending at 00:00, is chosen.
    const auto spans = working_day(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday - back, shifts);
    // Spans are walked from the last one, so the newest ended shift is found first.
    for (std::size_t i = spans.size(); i-- > 0;)
      if (spans[i].to <= now_s) {
        period.kind = kind;
        period.parts = {spans[i]};
        period.from = spans[i].from;
        period.to = spans[i].to;
        period.text = local_date(spans.front().from) + " 第" + std::to_string(shifts[i].number) + "班";
        return true;
      }
  }
  // Reached only when no shift of the three working days has ended by now_s.
  error = "找不到已结束的班次";
  return false;
}

}  // namespace tgf::history
