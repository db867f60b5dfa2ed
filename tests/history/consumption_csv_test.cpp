// Daily consumption from minute rows (local days, resets, outages) and the
// exact bytes of both CSV exports.
#include <cmath>

#include "csv_export.h"
#include "daily_consumption.h"
#include "history_fixture.h"
#include "local_time.h"

namespace tgf::history::testing {
namespace {

// Builds one minute of port 3 whose requests equal its replies, so no missed replies unless a test
// sets them; the total text is the last total at three decimals, or blank when that total is NaN.
MinuteRow row(std::int64_t minute, double first, double last, int replies = 1, double offline = 0) {
  MinuteRow r;
  r.minute = minute;
  r.port = 3;
  r.name = "1#进水";
  r.unit = "M3";
  r.replies = replies;
  r.requests = replies;
  r.flow_min = r.flow_avg = r.flow_max = 1.5;
  r.total_first = first;
  r.total_last = last;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", last);
  r.total_text = std::isnan(last) ? "" : buf;
  r.offline_seconds = offline;
  return r;
}

// Midnight 2026-12-12 in Shanghai.
constexpr std::int64_t kDay = 1797004800;

TEST(LocalTime, IsoTimesCarryTheZonesOffset) {
  use_shanghai_time();
  // kBase is 14:00 in Shanghai, so 3 h 21 min 4 s later is 17:21:04, and its local day starts 14
  // hours earlier, at kDay.
  EXPECT_EQ(iso_local(kBase + 3 * 3600 + 21 * 60 + 4), "2026-12-12T17:21:04+08:00");
  EXPECT_EQ(local_day_start(kBase), kDay);
  EXPECT_EQ(next_local_day(kDay), kDay + 86400);
  // At kBase, 06:00 UTC, St John's is 3 h 30 min behind, giving 02:30; Shanghai is set back
  // afterwards so later tests still see +08:00.
  setenv("TZ", "America/St_Johns", 1);  // -03:30 in December
  tzset();
  EXPECT_EQ(iso_local(kBase), "2026-12-12T02:30:00-03:30");
  use_shanghai_time();
}

// Only a trailing "/time" is dropped; a unit with no slash, or with nothing before its slash,
// stays as it is.
TEST(TotalUnit, DropsTheTimeOfAFlowUnit) {
  for (auto [flow, total] : {std::pair{"M3/h", "M3"}, {"L/min", "L"}, {"kg/s", "kg"}, {"t", "t"}, {"/h", "/h"}, {"", ""}})
    EXPECT_EQ(total_unit(flow), total) << flow;
}

struct DayCase {
  const char* what;
  std::vector<MinuteRow> rows;
  // Each tuple is one expected local day, in date order.
  std::vector<std::tuple<double, double, double, bool, std::string>> days;  // first, last, used, reset, note
};

// Lets gtest print a case by its description.
void PrintTo(const DayCase& c, std::ostream* os) { *os << c.what; }

class Consumption : public ::testing::TestWithParam<DayCase> {
 protected:
  void SetUp() override { use_shanghai_time(); }
};

TEST_P(Consumption, PerLocalDay) {
  const DayCase& c = GetParam();
  const auto days = daily_consumption(c.rows);
  ASSERT_EQ(days.size(), c.days.size());
  for (std::size_t i = 0; i < days.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& [first, last, used, reset, note] = c.days[i];
    EXPECT_DOUBLE_EQ(days[i].first_total, first);
    EXPECT_DOUBLE_EQ(days[i].last_total, last);
    // Prorated parts are fractions of seconds over a gap, so they are compared within a tolerance
    // rather than exactly.
    EXPECT_NEAR(days[i].consumption, used, 1e-9);
    EXPECT_GE(days[i].consumption, 0);
    EXPECT_EQ(days[i].reset, reset);
    EXPECT_EQ(day_note(days[i]), note);
  }
}

// NaN totals stand for minutes whose reading gave no number.
const double kNaN = std::nan("");

// First case traced: day one has 0.5 within 00:01, 19.5 from 100.5 to 120, 10 within 23:59, plus
// half of the 0.25 rise to 00:00, giving 30.125; day two gets the other 0.125, plus 0.75, 9 and 1,
// giving 10.875. In the gap cases the readings sit at minute middles, so a 22:00 to 02:00 gap
// splits as 2 h less 30 s against 2 h plus 30 s.
INSTANTIATE_TEST_SUITE_P(
    Days, Consumption,
    ::testing::Values(
        // The rise between 23:59's last reading and 00:00's first is halved:
        // a minute's readings count as taken at its middle.
        DayCase{"two local days split at Shanghai midnight (16:00 UTC)",
                {row(kDay + 60, 100, 100.5), row(kDay + 86340, 120, 130), row(kDay + 86400, 130.25, 131),
                 row(kDay + 90000, 140, 141)},
                {{100, 130, 30.125, false, ""}, {130.25, 141, 10.875, false, ""}}},
        DayCase{"a gap from 22:00 to 02:00 is split by the time on each side of midnight",
                {row(kDay + 22 * 3600, 100, 100), row(kDay + 86400 + 2 * 3600, 140, 140)},
                {{100, 100, 40.0 * (2 * 3600 - 30) / (4 * 3600), false, ""},
                 {140, 140, 40.0 * (2 * 3600 + 30) / (4 * 3600), false, ""}}},
        DayCase{"a day with no row inside a gap gets its part, its ends on the line between the readings",
                {row(kDay + 12 * 3600, 0, 0), row(kDay + 2 * 86400 + 12 * 3600, 48, 48)},
                {{0, 0, 48.0 * (12 * 3600 - 30) / 172800, false, ""},
                 {48.0 * (12 * 3600 - 30) / 172800, 48.0 * (36 * 3600 - 30) / 172800, 24, false, "无读数，按前后读数分摊"},
                 {48, 48, 48.0 * (12 * 3600 + 30) / 172800, false, ""}}},
        DayCase{"a fall across midnight is split into nothing",
                {row(kDay + 86340, 120, 130), row(kDay + 86400, 2, 3)},
                {{120, 130, 10, false, ""}, {2, 3, 1, true, "表计复位"}}},
        DayCase{"a reset during the day counts only the increases",
                {row(kDay, 500, 510), row(kDay + 60, 520, 530), row(kDay + 120, 2, 5), row(kDay + 180, 6, 9)},
                {{500, 9, 30 + 3 + 1 + 3, true, "表计复位"}}},
        DayCase{"a reset within a minute",
                {row(kDay, 500, 1), row(kDay + 60, 2, 4)},
                {{500, 4, 1 + 2, true, "表计复位"}}},
        DayCase{"a replaced meter between two days flags the later day",
                {row(kDay, 900, 910), row(kDay + 86400, 3, 7)},
                {{900, 910, 10, false, ""}, {3, 7, 4, true, "表计复位"}}},
        DayCase{"totals with hex digits and minutes without replies are skipped; outages noted",
                {row(kDay, 10, 11), row(kDay + 60, kNaN, kNaN, 1), row(kDay + 120, kNaN, kNaN, 0, 60),
                 row(kDay + 180, 12, 12.5, 1, 30)},
                {{10, 12.5, 2.5, false, "离线 2 分钟"}}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// kBase plus 21 minutes is 14:21 local; 4 requests with 3 replies give 1 missed; a minute with no
// replies leaves the four numeric columns blank. A name starting with '=' gets a leading
// apostrophe, and its quotes are doubled inside a quoted field because it holds a comma.
TEST(CsvExport, TrendRowsAsExactBytes) {
  use_shanghai_time();
  MinuteRow a = row(kBase + 21 * 60, 100, 100.125, 3);
  a.flow_min = 1.25, a.flow_avg = 1.0 / 3 + 1, a.flow_max = 2;
  a.requests = 4;
  MinuteRow b = row(kBase + 22 * 60, kNaN, kNaN, 0, 60);
  b.name = "=cmd,\"x\"";  // a formula and the separator in a meter's name
  b.requests = 2;
  const std::string want =
      "\xEF\xBB\xBF"
      "时间,端口,表计,单位,最小流量,平均流量,最大流量,累计流量,应答次数,漏答次数,离线秒数\r\n"
      "2026-12-12T14:21:00+08:00,com3,1#进水,M3,1.25,1.333333,2,100.125,3,1,0\r\n"
      "2026-12-12T14:22:00+08:00,com3,\"'=cmd,\"\"x\"\"\",M3,,,,,0,2,60\r\n";
  EXPECT_EQ(trend_csv({a, b}), want);
}

// The fall from 100.5 to 1 marks a reset, so use is 0.5 plus the 1.25 within the second minute,
// 1.75; its 90 offline seconds are noted as 2 minutes, after the reset note.
TEST(CsvExport, DailyRowsAsExactBytes) {
  use_shanghai_time();
  const auto days = daily_consumption({row(kDay + 60, 100, 100.5), row(kDay + 120, 1, 2.25, 1, 90)});
  const std::string want =
      "\xEF\xBB\xBF"
      "日期,端口,表计,单位,首次读数,末次读数,用量,离线秒数,漏答次数,备注\r\n"
      "2026-12-12T00:00:00+08:00,com3,1#进水,M3,100.000,2.250,1.750,90,0,表计复位；离线 2 分钟\r\n";
  EXPECT_EQ(daily_csv(days), want);
}

}  // namespace
}  // namespace tgf::history::testing
