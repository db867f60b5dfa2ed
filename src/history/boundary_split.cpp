/*
 * Finds a span's neighbouring totaliser readings by binary search over rows sorted by minute,
 * passing over rows that lack either total. It then gives the span its share of each rise that
 * crosses one of its ends, in proportion to the time between the two readings' minute middles. If
 * no reading lies inside but readings lie on both sides, the span takes its share of that one gap.
 * The totaliser at the span's ends is then read off the straight line between the two readings.
 */
#include "boundary_split.h"

#include <algorithm>
#include <cmath>

namespace tgf::history {

namespace {

bool has_total(const MinuteRow& r) { return !std::isnan(r.total_first) && !std::isnan(r.total_last); }

// `minute` is in seconds, so +30 puts the minute's readings at its middle: minute 3600 sits at
// 3630.
double middle(const MinuteRow& r) { return static_cast<double>(r.minute) + 30.0; }

// The part of [a, b] that lies within [from, to), as a fraction of b - a.
double fraction_inside(double a, double b, double from, double to) {
  const double lo = std::max(a, from), hi = std::min(b, to);
  // Example: a=30, b=150, from=60, to=3600 gives lo=60, hi=150 and 90/120 = 0.75. The b > a test
  // keeps a zero-length gap from dividing by zero.
  return hi > lo && b > a ? (hi - lo) / (b - a) : 0.0;
}

// The rise from `earlier` to `later` that falls within [from, to); a fall counts nothing.
double share(const MinuteRow& earlier, const MinuteRow& later, double from, double to) {
  const double rise = later.total_first - earlier.total_last;
  // Written as !(rise > 0) so that a NaN rise counts nothing, as a fall does.
  if (!(rise > 0)) return 0;
  return rise * fraction_inside(middle(earlier), middle(later), from, to);
}

}  // namespace

SpanShare span_share(const std::vector<MinuteRow>& rows, std::int64_t from, std::int64_t to) {
  SpanShare s;
  const auto by_minute = [](const MinuteRow& r, std::int64_t m) { return r.minute < m; };
  const auto begin = std::lower_bound(rows.begin(), rows.end(), from, by_minute);
  const auto end = std::lower_bound(begin, rows.end(), to, by_minute);
  // The reverse iterator made from `begin` starts at the row just before the span and walks back.
  const auto before = std::find_if(std::make_reverse_iterator(begin), rows.rend(), has_total);
  const auto after = std::find_if(end, rows.end(), has_total);
  const auto first_in = std::find_if(begin, end, has_total);
  const bool has_before = before != rows.rend(), has_after = after != rows.end();
  const double f = static_cast<double>(from), t = static_cast<double>(to);
  if (first_in != end) {
    s.has_readings = true;
    // Always finds a row, because first_in already lies in the same range.
    const auto last_in = std::find_if(std::make_reverse_iterator(end), std::make_reverse_iterator(begin), has_total);
    if (has_before) s.incoming = share(*before, *first_in, f, t);
    if (has_after) s.outgoing = share(*last_in, *after, f, t);
    return s;
  }
  if (!has_before || !has_after) return s;
  s.straddled = true;
  s.through = share(*before, *after, f, t);
  const double a = middle(*before), b = middle(*after);
  const double rise = std::max(0.0, after->total_first - before->total_last);
  // The rise up to `from`. Example: a=30, b=150, f=60, rise 8 gives 8 * 30/120 = 2 above
  // before->total_last.
  s.start_total = before->total_last + rise * fraction_inside(a, b, a, f);
  s.end_total = s.start_total + s.through;
  return s;
}

}  // namespace tgf::history
