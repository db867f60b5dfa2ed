/*
 * Turns one meter's minute rows into one row per local day. daily_consumption groups the rows by
 * local midnight and feeds each day's minutes to a TotalCounter seeded with the totaliser last
 * seen the day before. It copies the counter's results into the DayRow. add_boundary_shares then
 * adds each day's share of the rises across its midnights, and inserts interpolated rows for empty
 * days inside a gap. The remaining helpers format totals and notes for the exports.
 */
#include "daily_consumption.h"

#include <cmath>
#include <cstdio>

#include "boundary_split.h"
#include "local_time.h"

namespace tgf::history {

int decimals_of(const std::string& text) {
  const auto dot = text.find('.');
  // "12.345" has its dot at 2, size 6, so 3 decimals. No dot gives 0, and "12." also gives 0.
  return dot == std::string::npos ? 0 : static_cast<int>(text.size() - dot - 1);
}

std::string format_fixed(double value, int decimals) {
  // Decimals are kept to 0..9, so the %.*f precision is never negative.
  if (decimals < 0) decimals = 0;
  if (decimals > 9) decimals = 9;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

std::string total_unit(const std::string& flow_unit) {
  // Suffixes are tried in order and the first match is cut off. The unit must be longer than the
  // suffix, so a unit that is just "/h" stays as it is.
  for (const char* per : {"/h", "/H", "/min", "/s", "/S", "/d"}) {
    const std::string suffix = per;
    if (flow_unit.size() > suffix.size() && flow_unit.compare(flow_unit.size() - suffix.size(), suffix.size(), suffix) == 0)
      return flow_unit.substr(0, flow_unit.size() - suffix.size());
  }
  return flow_unit;
}

std::string day_note(const DayRow& day) {
  std::string note;
  if (day.reset) note = "表计复位";
  if (day.outage()) {
    if (!note.empty()) note += "；";
    // Rounded up to whole minutes: 61 offline seconds give 2.
    const long minutes = std::lround(std::ceil(day.offline_seconds / 60.0));
    note += "离线 " + std::to_string(minutes) + " 分钟";
  }
  if (day.interpolated) {
    if (!note.empty()) note += "；";
    note += kInterpolatedNote;
  }
  return note;
}

TotalCounter::TotalCounter(double before) : prev_(before) {}

void TotalCounter::add(const MinuteRow& r) {
  // A minute without both totals changes nothing, not even the decimals.
  if (std::isnan(r.total_first) || std::isnan(r.total_last)) return;
  if (!r.total_text.empty()) decimals_ = decimals_of(r.total_text);
  if (!has_total_) {
    has_total_ = true;
    first_ = r.total_first;
    // The first reading is compared with the previous span's last, so a drop from 500 to 3
    // overnight flags a reset. With NaN, meaning none, the test is false.
    if (!std::isnan(prev_) && r.total_first < prev_) reset_ = true;
  } else {
    // The step between minutes: prev 10.0 and first 10.5 add 0.5. A negative step flags a reset
    // and adds nothing.
    const double step = r.total_first - prev_;
    if (step < 0) reset_ = true;
    else summed_ += step;
  }
  // The rise within the minute itself, from its first reading to its last.
  const double within = r.total_last - r.total_first;
  if (within < 0) reset_ = true;
  else summed_ += within;
  last_ = r.total_last;
  prev_ = r.total_last;
}

double TotalCounter::consumption() const {
  if (!has_total_) return 0;
  // Without a reset the difference is exact; summed steps could carry rounding.
  return reset_ ? summed_ : last_ - first_;
}

namespace {

// Each day's part of the rises across its midnights; a day without a row
// between two days that have readings gets its part of the gap.
void add_boundary_shares(const std::vector<MinuteRow>& rows, std::vector<DayRow>& days) {
  std::vector<DayRow> out;
  out.reserve(days.size());
  for (std::size_t i = 0; i < days.size(); ++i) {
    DayRow d = days[i];
    // The day is the span from its local midnight to the next one.
    const SpanShare s = span_share(rows, d.day_start, next_local_day(d.day_start));
    if (s.has_readings) {
      // The counter counted only between the day's first and last reading; the shares add the
      // parts before the first and after the last.
      d.consumption += s.incoming + s.outgoing;
    } else if (s.straddled) {
      d.has_total = d.interpolated = true;
      d.first_total = s.start_total;
      d.last_total = s.end_total;
      d.consumption = s.through;
    }
    out.push_back(d);
    if (i + 1 == days.size()) break;
    // Walks the calendar days strictly between this listed day and the next one. A day gets a row
    // only when it lies inside a gap with a positive rise.
    for (std::int64_t day = next_local_day(d.day_start); day < days[i + 1].day_start; day = next_local_day(day)) {
      const SpanShare gap = span_share(rows, day, next_local_day(day));
      if (!gap.straddled || !(gap.through > 0)) continue;
      DayRow g;
      g.day_start = day;
      g.port = d.port;
      g.station = d.station;
      g.name = d.name;
      g.unit = d.unit;
      g.decimals = d.decimals;
      g.has_total = g.interpolated = true;
      g.first_total = gap.start_total;
      g.last_total = gap.end_total;
      g.consumption = gap.through;
      out.push_back(g);
    }
  }
  days = std::move(out);
}

}  // namespace

std::vector<DayRow> daily_consumption(const std::vector<MinuteRow>& rows) {
  std::vector<DayRow> days;
  // NaN means no totaliser before the first day, so its first reading can never flag a reset.
  TotalCounter counter(std::nan(""));
  const auto close_day = [&] {
    if (days.empty()) return;
    DayRow& d = days.back();
    d.has_total = counter.has_total();
    d.first_total = counter.first();
    d.last_total = counter.last();
    d.consumption = counter.consumption();
    d.decimals = counter.decimals();
    d.reset = counter.reset();
  };
  std::int64_t day_end = 0;
  for (const MinuteRow& r : rows) {
    // Needs rows oldest first. day_end starts at 0, but the empty-days test starts the first day.
    if (days.empty() || r.minute >= day_end) {
      close_day();
      // Made after close_day, so the finished day keeps its own counter. The new counter starts
      // from that day's last totaliser.
      counter = TotalCounter(counter.last_seen());  // the totaliser carries across days
      DayRow d;
      d.day_start = local_day_start(r.minute);
      d.port = r.port;
      d.station = r.station;
      day_end = next_local_day(d.day_start);
      days.push_back(d);
    }
    DayRow& d = days.back();
    // Overwritten on every row, so the day's last row names the meter.
    d.name = r.name;
    d.unit = r.unit;
    d.offline_seconds += r.offline_seconds;
    d.misses += r.misses();
    d.replies += r.replies;
    counter.add(r);
  }
  close_day();
  // Runs after every day is closed, because it adds to the consumption that close_day set.
  add_boundary_shares(rows, days);
  return days;
}

}  // namespace tgf::history
