// What a report covers: the [report] shifts list, the dates a report is asked
// for (day, month, a working day's shifts, one shift), the last whole period
// before a time, and a day across a daylight-saving change.
#include <gtest/gtest.h>

#include "history_fixture.h"
#include "report_model.h"
#include "report_period.h"
#include "report_settings.h"

namespace tgf::history::testing {
namespace {

// Midnight 2026-12-12 in Shanghai.
constexpr std::int64_t kDay = 1797004800;
// One hour in seconds.
constexpr std::int64_t kH = 3600;

// One input to parse_shifts, with either the shifts expected from it or a fragment of the error
// message.
struct ShiftCase {
  const char* text;
  std::vector<std::pair<int, int>> shifts;  // start minute, length; empty with an error
  const char* error_part;                   // in the reason, or nullptr when it parses
};

// Each shift lasts until the next start, and the last one wraps round to the first.
// "08:00,16:00,00:00" gives 480/480, 960/480 and 0/480, the last running from midnight to 08:00. A
// single start gives 1440. Full-width commas and colons, spaces and one-digit hours are accepted.
// Starts must advance through the day from the first and wrap at most once, so "22:00,06:00,14:00"
// passes and "08:00,00:00,16:00" does not. An empty text gives no shifts and no error.
TEST(ReportShifts, ParseFromTheSettingsText) {
  const ShiftCase cases[] = {
      {"", {}, nullptr},
      {"08:00,16:00,00:00", {{480, 480}, {960, 480}, {0, 480}}, nullptr},
      {" 8:00 ， 20:00 ", {{480, 720}, {1200, 720}}, nullptr},
      {"06：30", {{390, 1440}}, nullptr},
      {"22:00,06:00,14:00", {{1320, 480}, {360, 480}, {840, 480}}, nullptr},
      {"08:00,24:00", {}, "24:00"},
      {"08:00,16:60", {}, "16:60"},
      {"08:00,,16:00", {}, "无效"},
      {"8h", {}, "8h"},
      {"08:00,16:00,08:00", {}, "重复"},
      {"08:00,00:00,16:00", {}, "先后顺序"},
  };
  for (const ShiftCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<Shift> shifts;
    std::string error;
    // Returns false with a reason when the text is refused, and leaves shifts empty in that case.
    const bool ok = parse_shifts(c.text, shifts, error);
    EXPECT_EQ(ok, c.error_part == nullptr) << error;
    if (c.error_part) {
      EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
      EXPECT_TRUE(shifts.empty());
      continue;
    }
    ASSERT_EQ(shifts.size(), c.shifts.size());
    for (std::size_t i = 0; i < shifts.size(); ++i) {
      // Numbers follow the order of the list, starting at 1, not the order in the clock day.
      EXPECT_EQ(shifts[i].number, static_cast<int>(i) + 1);
      EXPECT_EQ(shifts[i].start_minute, c.shifts[i].first);
      EXPECT_EQ(shifts[i].length_minutes, c.shifts[i].second);
    }
  }
}

// The three-shift list shared by the period tests. EXPECT rather than ASSERT, since ASSERT can
// only be used in a function that returns void.
std::vector<Shift> three_shifts() {
  std::vector<Shift> s;
  std::string e;
  EXPECT_TRUE(parse_shifts("08:00,16:00,00:00", s, e));
  return s;
}

// One request for a period. parts is how many sub-tables the period splits into, and 0 marks a
// request that must be refused.
struct PeriodCase {
  ReportKind kind;
  const char* date;
  std::int64_t from, to;  // 0, 0 when refused
  std::size_t parts;
  const char* text;  // or a part of the reason when refused
};

// kDay is a local midnight on the 12th of its month. The month therefore starts 11 days earlier
// and ends 20 days later: 31 days, 31 parts. A working day of shifts runs from 08:00 to 08:00 the
// next morning (kDay+8h to kDay+32h) in three parts. Refused cases include a day that does not
// exist, a one-digit day, trailing characters, a date shape wrong for the kind, and a time that is
// not a configured start.
TEST(ReportPeriods, NameTheirSpanOrSayWhatIsWrong) {
  use_shanghai_time();
  const auto shifts = three_shifts();
  const PeriodCase cases[] = {
      {ReportKind::day, "2026-12-12", kDay, kDay + 24 * kH, 1, "2026-12-12"},
      {ReportKind::day, "2026-02-29", 0, 0, 0, "年-月-日"},
      {ReportKind::day, "2026-12-1", 0, 0, 0, "2026-12-1"},
      {ReportKind::day, "2026-12-12x", 0, 0, 0, "无效"},
      {ReportKind::day, "2026-12", 0, 0, 0, "无效"},
      {ReportKind::month, "2026-12", kDay - 11 * 24 * kH, kDay + 20 * 24 * kH, 31, "2026-12"},
      {ReportKind::month, "2028-02", 0, 0, 29, "2028-02"},
      {ReportKind::month, "2026-13", 0, 0, 0, "年-月"},
      {ReportKind::month, "2026-12-12", 0, 0, 0, "无效"},
      {ReportKind::shift, "2026-12-12", kDay + 8 * kH, kDay + 32 * kH, 3, "2026-12-12"},
      {ReportKind::shift, "2026-12-12 16:00", kDay + 16 * kH, kDay + 24 * kH, 1, "2026-12-12 第2班"},
      // The night shift after midnight belongs to the working day before.
      {ReportKind::shift, "2026-12-13T00:00", kDay + 24 * kH, kDay + 32 * kH, 1, "2026-12-12 第3班"},
      {ReportKind::shift, "2026-12-12 09:00", 0, 0, 0, "08:00、16:00、00:00"},
      {ReportKind::shift, "2026-12-12 9:00", 0, 0, 0, "无效"},
  };
  for (const PeriodCase& c : cases) {
    SCOPED_TRACE(c.date);
    ReportPeriod p;
    std::string error;
    const bool ok = parse_report_period(c.kind, c.date, shifts, p, error);
    // A case with parts > 0 must parse, and one with 0 must be refused.
    EXPECT_EQ(ok, c.parts > 0) << error;
    if (!ok) {
      EXPECT_NE(error.find(c.text), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(p.text, c.text);
    EXPECT_EQ(p.parts.size(), c.parts);
    // from = 0 skips the span check. The leap-year February case is checked only for its 29 parts
    // and its text.
    if (c.from) {
      EXPECT_EQ(p.from, c.from);
      EXPECT_EQ(p.to, c.to);
    }
    // The parts tile the period without gap or overlap.
    EXPECT_EQ(p.parts.front().from, p.from);
    EXPECT_EQ(p.parts.back().to, p.to);
    for (std::size_t i = 1; i < p.parts.size(); ++i) EXPECT_EQ(p.parts[i].from, p.parts[i - 1].to);
  }
}

// With an empty shift list, both naming a shift period and finding the last shift are refused.
TEST(ReportPeriods, ShiftsNeedShiftsInTheSettings) {
  ReportPeriod p;
  std::string error;
  EXPECT_FALSE(parse_report_period(ReportKind::shift, "2026-12-12", {}, p, error));
  EXPECT_NE(error.find("shifts="), std::string::npos) << error;
  EXPECT_FALSE(last_report_period(ReportKind::shift, kDay, {}, p, error));
}

// The period ends at or before now and is the latest one that has fully ended. At exactly
// midnight, that is the day just gone. At 08:00 it is the night shift that ended at that moment.
// At 07:59 the night shift is still running, so the answer is 16:00–24:00 of the day before
// (kDay-8h to kDay).
TEST(ReportPeriods, TheLastWholePeriodBeforeATime) {
  use_shanghai_time();
  const auto shifts = three_shifts();
  struct Case {
    ReportKind kind;
    std::int64_t now;
    std::int64_t from, to;
  } cases[] = {
      {ReportKind::day, kDay + 7 * kH, kDay - 24 * kH, kDay},
      {ReportKind::day, kDay, kDay - 24 * kH, kDay},
      {ReportKind::month, kDay, kDay - 41 * 24 * kH, kDay - 11 * 24 * kH},        // November
      {ReportKind::month, kDay + 20 * 24 * kH, kDay - 11 * 24 * kH, kDay + 20 * 24 * kH},  // January 1st: December
      {ReportKind::shift, kDay + 16 * kH, kDay + 8 * kH, kDay + 16 * kH},
      {ReportKind::shift, kDay + 8 * kH, kDay, kDay + 8 * kH},  // the night shift that has just ended
      {ReportKind::shift, kDay + 7 * kH + 59 * 60, kDay - 8 * kH, kDay},
  };
  for (const Case& c : cases) {
    // The trace names the kind and the seconds past midnight.
    SCOPED_TRACE(report_kind_name(c.kind) + " " + std::to_string(c.now - kDay));
    ReportPeriod p;
    std::string error;
    ASSERT_TRUE(last_report_period(c.kind, c.now, shifts, p, error)) << error;
    EXPECT_EQ(p.from, c.from);
    EXPECT_EQ(p.to, c.to);
    EXPECT_LE(p.to, c.now);
  }
}

// Under a zone with daylight saving, a day runs from one local midnight to the next: 23 hours on
// the spring change and 25 on the autumn one, not a fixed 86400 seconds. TZ is process-wide, so
// the Shanghai zone is restored for the tests that follow.
TEST(ReportPeriods, ADayAcrossADaylightSavingChangeHasItsOwnLength) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  ReportPeriod p;
  std::string error;
  ASSERT_TRUE(parse_report_period(ReportKind::day, "2026-03-29", {}, p, error)) << error;
  EXPECT_EQ(p.to - p.from, 23 * kH);
  ASSERT_TRUE(parse_report_period(ReportKind::day, "2026-10-25", {}, p, error)) << error;
  EXPECT_EQ(p.to - p.from, 25 * kH);
  use_shanghai_time();
}

// The settings file places another section before [Report], writes the section and key in a
// different case, puts spaces around '=', and ends lines with CRLF. The title must come back
// converted to UTF-8. A shift list that cannot be used gives no shifts and a problem naming the
// bad text, while the title is still read. A missing file gives empty settings and no problem.
TEST(ReportSettingsFile, TitleInGbkAndAShiftListThatCannotBeUsed) {
  char tmpl[] = "/tmp/tgf_report_ini_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string ini = std::string(tmpl) + "/tgfmon.ini";
  // "泽霖水厂" in GBK.
  const std::string title_gbk = "\xd4\xf3\xc1\xd8\xcb\xae\xb3\xa7";
  // Each tuple holds the shifts text, the expected shift count, and whether a problem is expected.
  for (auto [shifts, count, problem] : {std::tuple{"08:00,20:00", 2u, false}, {"08:00,25:00", 0u, true}}) {
    FILE* f = std::fopen(ini.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "[system]\r\nfresh=1000\r\n[Report]\r\nTitle = %s\r\nshifts=%s\r\n", title_gbk.c_str(), shifts);
    std::fclose(f);
    std::string problems;
    const ReportSettings s = read_report_settings(ini, &problems);
    EXPECT_EQ(s.title, "泽霖水厂");
    EXPECT_EQ(s.shifts.size(), count);
    EXPECT_EQ(!problems.empty(), problem) << problems;
    if (problem) {
      EXPECT_NE(problems.find("25:00"), std::string::npos) << problems;
    }
  }
  std::string problems;
  const ReportSettings none = read_report_settings(std::string(tmpl) + "/missing.ini", &problems);
  EXPECT_TRUE(none.title.empty());
  EXPECT_TRUE(none.shifts.empty());
  EXPECT_TRUE(problems.empty());
  std::remove(ini.c_str());
  // missing.ini was never created, so only the settings file has to be removed before the folder.
  rmdir(tmpl);
}


// The history file holds other stations' meters too; a report is of this
// PC's: a remote com3 beside the local one is not a second line.
TEST(ReportModel, LeavesOtherStationsMetersOut) {
  // Two meters share port 3. Only the one with an empty fourth field is of this PC, so minutes are
  // asked for once and the table has a single line.
  use_shanghai_time();
  ReportSettings settings;
  ReportPeriod period;
  std::string error;
  ASSERT_TRUE(parse_report_period(ReportKind::day, "2026-12-12", settings.shifts, period, error)) << error;
  int asked = 0;
  ReportSource source;
  source.meters = [] {
    return std::vector<MeterInfo>{{3, "本地", "M3/h", ""}, {3, "远端", "M3", "plant/pc2"}};
  };
  // The end argument is ignored. asked counts calls, so the test can show that the remote meter
  // was never queried.
  source.minutes = [&](int port, std::int64_t from, std::int64_t) {
    ++asked;
    MinuteRow r;
    r.port = port;
    r.minute = from + 86400;
    r.name = "本地";
    r.unit = "M3/h";
    r.replies = 1;
    r.flow_min = r.flow_avg = r.flow_max = 1;
    r.total_first = r.total_last = 5;
    r.total_text = "5";
    return std::vector<MinuteRow>{r};
  };
  const Report report = build_report(period, settings, source, kBase + 86400);
  ASSERT_FALSE(report.tables.empty());
  ASSERT_EQ(report.tables.front().lines.size(), 1u);
  EXPECT_EQ(report.tables.front().lines[0].name, "本地");
  EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace tgf::history::testing
