// What the chart is given: stretches broken at gaps and offline spans,
// thinned to a drawable count without losing the extremes.
#include "history_fixture.h"
#include "trend_series.h"

namespace tgf::history::testing {
namespace {

// Fills only the fields trend_from_minutes reads here; replies defaults to 10, so the minute
// counts as answered.
MinuteRow minute_row(std::int64_t minute, double lo, double avg, double hi, int replies = 10) {
  MinuteRow r;
  r.minute = minute;
  r.replies = replies;
  r.flow_min = lo, r.flow_avg = avg, r.flow_max = hi;
  return r;
}

TEST(TrendSeries, MinutesWithoutRepliesBreakTheLineAndTheBandFollowsMinMax) {
  std::vector<MinuteRow> rows;
  for (int m = 0; m < 10; ++m) rows.push_back(minute_row(kBase + m * 60, 1, 2, 3));
  // Minute 10 has a row with zero replies and minutes 11 to 13 have none; the two stretches of 10
  // and 6 show that neither joins the line.
  rows.push_back(minute_row(kBase + 10 * 60, 0, 0, 0, 0));  // offline minute: a row, no reply
  for (int m = 14; m < 20; ++m) rows.push_back(minute_row(kBase + m * 60, 0.5, 1, 9));
  const Trend t = trend_from_minutes(rows, kBase, kBase + 24 * 3600);
  EXPECT_TRUE(t.band);
  ASSERT_EQ(t.segments.size(), 2u);
  EXPECT_EQ(t.segments[0].size(), 10u);
  EXPECT_EQ(t.segments[1].size(), 6u);
  EXPECT_EQ(t.segments[1][0].ms, (kBase + 14 * 60) * 1000);
  EXPECT_DOUBLE_EQ(t.segments[1][0].min, 0.5);
  EXPECT_DOUBLE_EQ(t.segments[1][0].max, 9);
}

TEST(TrendSeries, ThirtyDaysAreBucketedKeepingTheExtremes) {
  std::vector<MinuteRow> rows;
  const int minutes = 30 * 1440;
  for (int m = 0; m < minutes; ++m) rows.push_back(minute_row(kBase + m * 60, 1, 2, 3));
  // One minute holds the extremes. With 43200 minutes thinned to at most 2000 points, each point
  // spans about 22 minutes, so -4 and 77 survive only if every bucket keeps its own min and max.
  rows[12345] = minute_row(kBase + 12345 * 60, -4, 2, 77);
  const Trend t = trend_from_minutes(rows, kBase, kBase + minutes * 60);
  ASSERT_EQ(t.segments.size(), 1u);
  EXPECT_LE(t.points(), 2000u);
  EXPECT_GE(t.points(), 1900u);
  // Starting at 0 works because every other row has min 1 and max 3, so only -4 lowers lo and 77
  // sets hi.
  double lo = 0, hi = 0;
  for (const auto& p : t.segments[0]) lo = std::min(lo, p.min), hi = std::max(hi, p.max);
  EXPECT_DOUBLE_EQ(lo, -4);
  EXPECT_DOUBLE_EQ(hi, 77);
}

TEST(TrendSeries, TheLiveHourBreaksAtOfflineSpansAndSilences) {
  std::vector<LivePoint> pts;
  const std::int64_t t0 = kBase * 1000;
  for (int i = 0; i < 100; ++i) pts.push_back({t0 + i * 1000, 1.0});          // 0..99 s
  for (int i = 110; i < 200; ++i) pts.push_back({t0 + i * 1000, 2.0});        // offline at 105 s
  for (int i = 300; i < 310; ++i) pts.push_back({t0 + i * 1000, 3.0});        // 101 s of silence
  // The offline span from 105 s to 109.5 s breaks the line between the points at 99 s and 110 s;
  // the 101 s between 199 s and 300 s is a silence and breaks it as well.
  const Trend t = trend_from_live(pts, {{t0 + 105000, t0 + 109500}}, t0, t0 + 3600 * 1000);
  EXPECT_FALSE(t.band);
  ASSERT_EQ(t.segments.size(), 3u);
  EXPECT_EQ(t.segments[0].size(), 100u);
  EXPECT_EQ(t.segments[1].size(), 90u);
  EXPECT_EQ(t.segments[2].size(), 10u);
}

TEST(TrendSeries, ADenseHourIsThinnedWithoutLosingPeaks) {
  std::vector<LivePoint> pts;
  const std::int64_t t0 = kBase * 1000;
  // 72000 points 50 ms apart fill the hour, with one peak and one dip among them.
  for (int i = 0; i < 72000; ++i) pts.push_back({t0 + i * 50, (i == 4321) ? 99.0 : (i == 60000 ? -5.0 : 1.0)});
  const Trend t = trend_from_live(pts, {}, t0, t0 + 3600 * 1000, 4000);
  ASSERT_EQ(t.segments.size(), 1u);
  EXPECT_LE(t.points(), 4000u);
  bool peak = false, dip = false;
  for (const auto& p : t.segments[0]) peak |= p.value == 99.0, dip |= p.value == -5.0;
  EXPECT_TRUE(peak);
  EXPECT_TRUE(dip);
  // Thinning must keep the points in strictly increasing time order.
  for (std::size_t i = 1; i < t.segments[0].size(); ++i) ASSERT_LT(t.segments[0][i - 1].ms, t.segments[0][i].ms);
}

TEST(TrendSeries, AFlappingMeterGivesABoundedNumberOfStretches) {
  std::vector<MinuteRow> rows;
  // Every other minute gives 720 lone rows; the stretches are capped at kMaxSegments, yet all 720
  // points remain.
  for (int m = 0; m < 1440; m += 2) rows.push_back(minute_row(kBase + m * 60, 1, 2, 3));
  const Trend t = trend_from_minutes(rows, kBase, kBase + 1440 * 60);
  EXPECT_EQ(t.segments.size(), kMaxSegments);
  EXPECT_EQ(t.points(), 720u);
}

}  // namespace
}  // namespace tgf::history::testing
