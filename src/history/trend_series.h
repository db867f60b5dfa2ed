// What the trend chart draws, worked out without Qt: stretches of flow over
// time, broken where the meter was offline or silent, thinned to what a chart
// can show. Minute ranges carry the min-max band, the live hour does not.
#pragma once

#include <cstdint>
#include <vector>

#include "history_rows.h"

namespace tgf::history {

struct TrendPoint {
  std::int64_t ms = 0;
  double value = 0;  // the flow (live) or the average (minutes)
  double min = 0, max = 0;
};

struct Trend {
  std::vector<std::vector<TrendPoint>> segments;  // each drawn as one unbroken line
  bool band = false;
  std::size_t points() const;
};

// More series than this slow the chart down; the shortest gaps are closed first.
constexpr std::size_t kMaxSegments = 100;

// Full-resolution points in [from_ms, to_ms): a new stretch starts where an
// offline span begins or after a silence of more than `silence_ms`. Above
// `max_points`, each time slot keeps its lowest and highest point.
Trend trend_from_live(const std::vector<LivePoint>& points, const std::vector<OfflineSpan>& offline,
                      std::int64_t from_ms, std::int64_t to_ms, std::size_t max_points = 4000,
                      std::int64_t silence_ms = 60000);

// Minute rows in [from_s, to_s), in buckets of whole minutes so that at most
// `max_buckets` points result; a bucket without replies is a gap.
Trend trend_from_minutes(const std::vector<MinuteRow>& rows, std::int64_t from_s, std::int64_t to_s,
                         std::size_t max_buckets = 2000);

}  // namespace tgf::history
