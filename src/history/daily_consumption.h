// A meter's consumption per local day, from its minute rows: the totaliser at
// the day's first and last reading and what it counted between. A totaliser
// that went backwards (meter reset or replaced) is flagged and counts only
// its increases, never a negative consumption.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "history_rows.h"

namespace tgf::history {

struct DayRow {
  std::int64_t day_start = 0;  // epoch seconds of the local midnight
  int port = 0;
  std::string station;          // empty: this PC's port
  std::string name, unit;       // as the day's last row named the meter
  bool has_total = false;       // at least one decimal totaliser reading
  double first_total = 0, last_total = 0, consumption = 0;
  int decimals = 0;             // of the totaliser as the meter shows it
  bool reset = false;           // went backwards during the day or since the day before
  // No reading that day: first and last lie on the line between the readings
  // around it, and the consumption is the day's part of that rise.
  bool interpolated = false;
  double offline_seconds = 0;
  int misses = 0;
  int replies = 0;

  bool outage() const { return offline_seconds > 0; }
};

// The totaliser over any span of one meter's minutes, counted as the daily
// table counts a day: what it counted between the span's first and last
// reading, and only the increases when it went backwards.
class TotalCounter {
 public:
  // `before`: the totaliser last seen before the span (NaN: none), so that a
  // reset between the spans is noticed.
  explicit TotalCounter(double before);
  // The next minute of the span, oldest first; one without a decimal total is passed over.
  void add(const MinuteRow& r);
  // The totaliser last seen, for the next span.
  double last_seen() const { return prev_; }

  bool has_total() const { return has_total_; }
  bool reset() const { return reset_; }
  double first() const { return first_; }
  double last() const { return last_; }
  int decimals() const { return decimals_; }
  // Never negative; without a reset exactly last() - first().
  double consumption() const;

 private:
  double prev_;
  bool has_total_ = false, reset_ = false;
  double first_ = 0, last_ = 0, summed_ = 0;
  int decimals_ = 0;
};

// `rows`: one port's minutes, oldest first. A rise between two readings on
// either side of midnight is split between the days by time (boundary_split.h);
// a day with no row that lies within such a gap still gets its part.
std::vector<DayRow> daily_consumption(const std::vector<MinuteRow>& rows);

// The note of a period without a reading whose consumption is its part of the gap around it.
inline constexpr const char* kInterpolatedNote = "无读数，按前后读数分摊";

// The unit a totaliser counts in: the flow unit without its time ("M3/h" -> "M3").
std::string total_unit(const std::string& flow_unit);
// "表计复位", "离线 12 分钟", "无读数，按前后读数分摊", joined by "；", or empty.
std::string day_note(const DayRow& day);
// The number with the meter's decimals ("123.45678").
std::string format_fixed(double value, int decimals);
// Digits after the decimal point of a totaliser text ("123.45678" -> 5).
int decimals_of(const std::string& text);

}  // namespace tgf::history
