/*
 * Builds the flow trend the chart draws, as a list of unbroken segments of time-stamped points.
 * trend_from_live takes raw readings and starts a new segment where readings fall silent or an
 * offline span begins. When there are more points than max_points, it thins each segment by time
 * slot. trend_from_minutes merges per-minute rows into equal buckets, keeping each bucket's min
 * and max for the band. Both finish with limit_segments, which joins neighbouring segments until
 * at most kMaxSegments remain.
 */
#include "trend_series.h"

#include <algorithm>
#include <limits>

namespace tgf::history {

std::size_t Trend::points() const {
  std::size_t n = 0;
  for (const auto& s : segments) n += s.size();
  return n;
}

namespace {

void limit_segments(Trend& t) {
  auto& segs = t.segments;
  // Each pass joins the pair of neighbours with the smallest gap between one's last point and the
  // next's first. With gaps of 5 s, 2 s and 60 s, the 2 s gap is closed first, and the joined
  // segment then draws as one line across it.
  while (segs.size() > kMaxSegments) {
    std::size_t best = 1;
    std::int64_t best_gap = std::numeric_limits<std::int64_t>::max();
    for (std::size_t i = 1; i < segs.size(); ++i) {
      const std::int64_t gap = segs[i].front().ms - segs[i - 1].back().ms;
      if (gap < best_gap) best_gap = gap, best = i;
    }
    auto& into = segs[best - 1];
    into.insert(into.end(), segs[best].begin(), segs[best].end());
    segs.erase(segs.begin() + static_cast<std::ptrdiff_t>(best));
  }
}

// Keeps the lowest and the highest point of each time slot, in time order.
std::vector<TrendPoint> thin(const std::vector<TrendPoint>& in, std::int64_t from_ms, std::int64_t slot_ms) {
  std::vector<TrendPoint> out;
  std::size_t i = 0;
  while (i < in.size()) {
    // Slots are counted from from_ms, so a point at from_ms plus 2.5 slots falls in slot 2.
    const std::int64_t slot = (in[i].ms - from_ms) / slot_ms;
    std::size_t lo = i, hi = i, j = i;
    for (; j < in.size() && (in[j].ms - from_ms) / slot_ms == slot; ++j) {
      if (in[j].value < in[lo].value) lo = j;
      if (in[j].value > in[hi].value) hi = j;
    }
    // The earlier of the two indices goes first, keeping time order. A slot whose points all have
    // the same value yields one point.
    out.push_back(in[std::min(lo, hi)]);
    if (lo != hi) out.push_back(in[std::max(lo, hi)]);
    i = j;
  }
  return out;
}

}  // namespace

Trend trend_from_live(const std::vector<LivePoint>& points, const std::vector<OfflineSpan>& offline,
                      std::int64_t from_ms, std::int64_t to_ms, std::size_t max_points, std::int64_t silence_ms) {
  Trend t;
  std::size_t in_range = 0;
  for (const LivePoint& p : points)
    if (p.ms >= from_ms && p.ms < to_ms) ++in_range;
  // Thinning applies only when more than max_points points are in range. Slots of (to - from) /
  // (max_points / 2) + 1 ms give at most max_points / 2 slots per range. For example, one hour
  // with max_points 1000 gives 3600000 / 500 + 1 = 7201 ms per slot.
  const std::int64_t slot_ms =
      in_range > max_points && max_points >= 2 ? std::max<std::int64_t>(1, (to_ms - from_ms) / (max_points / 2) + 1) : 0;

  std::vector<TrendPoint> seg;
  std::int64_t last_ms = 0;
  auto close = [&] {
    if (seg.empty()) return;
    t.segments.push_back(slot_ms ? thin(seg, from_ms, slot_ms) : seg);
    seg.clear();
  };
  for (const LivePoint& p : points) {
    if (p.ms < from_ms || p.ms >= to_ms) continue;
    if (!seg.empty()) {
      // A stretch breaks when more than silence_ms has passed since the last point, or when an
      // offline span starts after the last point and no later than this one.
      bool broken = p.ms - last_ms > silence_ms;
      for (const OfflineSpan& s : offline)
        if (s.from_ms > last_ms && s.from_ms <= p.ms) broken = true;
      if (broken) close();
    }
    // A live reading serves as its own average, minimum and maximum.
    seg.push_back({p.ms, p.flow, p.flow, p.flow});
    last_ms = p.ms;
  }
  close();
  limit_segments(t);
  return t;
}

Trend trend_from_minutes(const std::vector<MinuteRow>& rows, std::int64_t from_s, std::int64_t to_s,
                         std::size_t max_buckets) {
  Trend t;
  t.band = true;
  // Minutes are rounded up, and so is per. A day of 1440 minutes with at most 500 buckets gives
  // per = 3, so 180 s buckets and 480 of them.
  const std::int64_t minutes = std::max<std::int64_t>(1, (to_s - from_s + 59) / 60);
  const std::int64_t per = std::max<std::int64_t>(1, (minutes + static_cast<std::int64_t>(max_buckets) - 1) /
                                                         static_cast<std::int64_t>(std::max<std::size_t>(1, max_buckets)));
  const std::int64_t bucket_s = per * 60;

  std::vector<TrendPoint> seg;
  std::int64_t seg_bucket = -2;  // the bucket seg's last point is in
  std::int64_t cur = -1;
  double sum = 0, lo = 0, hi = 0;
  int n = 0;
  auto emit = [&] {
    if (n == 0) return;
    // A bucket that does not directly follow the bucket of seg's last point means buckets without
    // flow lie between, so the segment is closed. The initial -2 keeps bucket 0 from looking
    // adjacent to anything.
    if (cur != seg_bucket + 1 && !seg.empty()) {
      t.segments.push_back(std::move(seg));
      seg.clear();
    }
    // The point sits at its bucket's start, in milliseconds.
    seg.push_back({(from_s + cur * bucket_s) * 1000, sum / n, lo, hi});
    seg_bucket = cur;
    n = 0;
  };
  for (const MinuteRow& r : rows) {
    if (r.minute < from_s || r.minute >= to_s || !r.has_flow()) continue;
    const std::int64_t b = (r.minute - from_s) / bucket_s;
    if (b != cur) {
      emit();
      cur = b;
    }
    // The first row of a bucket resets min, max and sum.
    if (n == 0) lo = r.flow_min, hi = r.flow_max, sum = 0;
    lo = std::min(lo, r.flow_min);
    hi = std::max(hi, r.flow_max);
    // The average is weighted by replies, so a minute with 60 replies counts twelve times as much
    // as one with 5.
    sum += r.flow_avg * r.replies;
    n += r.replies;
  }
  emit();
  // emit leaves the last segment open, so it is pushed here.
  if (!seg.empty()) t.segments.push_back(std::move(seg));
  limit_segments(t);
  return t;
}

}  // namespace tgf::history
