// Reports count each meter's alarms: raised in the period and the minutes any
// was active in it, read from the journal's file, in the day's CSV.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>

#include "alarm_journal.h"
#include "engine_fixture.h"
#include "report_csv.h"
#include "report_model.h"
#include "report_period.h"

namespace tgf::alarm::testing {
namespace {

using history::AlarmSpan;

// The two-kinds case shows how active time is counted: spans 1200–1800 and 1500–2100 overlap into
// 1200–2100, so 900 s of active time with 2 raises. In the open case a cleared time of 0 runs to
// now, so 4000 − 3700 = 300.
TEST(ReportAlarms, FiguresCountRaisesInsideAndTheActiveTimeOnce) {
  // A period of an hour, [1000, 4600); now is 4000.
  const struct {
    const char* name;
    std::vector<AlarmSpan> spans;
    int raised;
    double seconds;
  } cases[] = {
      {"one inside", {{5, 1200, 1800}}, 1, 600},
      {"raised before, cleared inside: time, no raise", {{5, 400, 1600}}, 0, 600},
      {"still open: up to now", {{5, 3700, 0}}, 1, 300},
      {"two kinds at once are one stretch", {{5, 1200, 1800}, {5, 1500, 2100}}, 2, 900},
      {"another meter's do not count", {{6, 1200, 1800}}, 0, 0},
      {"raised after the end", {{5, 4600, 4700}}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The arguments are the spans, the port (5), the period's from and to (end exclusive, so a
    // raise at 4600 is outside) and now.
    const history::AlarmFigures f = history::alarm_figures(c.spans, 5, 1000, 4600, 4000);
    EXPECT_EQ(f.raised, c.raised);
    EXPECT_DOUBLE_EQ(f.active_seconds, c.seconds);
  }
}

TEST(ReportAlarms, ADayReportReadsTheJournalsFileAndWritesTheColumns) {
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  // mkdtemp replaces the XXXXXX in place and returns null on failure, so tmpl holds the folder's
  // name afterwards.
  char tmpl[] = "/tmp/tgf_report_alarms_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::int64_t base = kBaseMs / 1000;  // 2026-12-12 14:00 in Shanghai
  {
    JournalOptions o;
    o.folder = dir;
    AlarmJournal j(o);
    // Every event is a high alarm on port 5. raised and time are seconds handed to at_ms in
    // milliseconds.
    auto ev = [&](AlarmEvent::Type type, std::uint64_t id, std::int64_t raised, std::int64_t time) {
      AlarmEvent e;
      e.type = type;
      e.id = id;
      e.port = 5;
      e.kind = Kind::high;
      e.raised = at_ms(raised * 1000);
      e.time = at_ms(time * 1000);
      return e;
    };
    j.on_alarm(ev(AlarmEvent::Type::raise, 1, 0, 0));
    j.on_alarm(ev(AlarmEvent::Type::clear, 1, 0, 90));  // 1.5 minutes: 2 begun minutes
    j.on_alarm(ev(AlarmEvent::Type::raise, 2, 600, 600));
    j.on_alarm(ev(AlarmEvent::Type::clear, 2, 600, 630));
    // An alarm a day earlier, raised and cleared on that day, lies outside the report's day.
    j.on_alarm(ev(AlarmEvent::Type::raise, 3, -86400, -86400));  // yesterday, cleared then
    j.on_alarm(ev(AlarmEvent::Type::clear, 3, -86400, -86000));
    j.flush();
  }
  // The journal writes its database to this name inside its folder, and the report reads it from
  // there.
  const std::string db = dir + "/tgfmon-history.db";
  history::ReportPeriod period;
  std::string why;
  // A day period parsed from the date string; why receives the reason if parsing fails.
  ASSERT_TRUE(history::parse_report_period(history::ReportKind::day, "2026-12-12", {}, period, why)) << why;
  const auto spans = history::read_alarm_spans(db, period.from, period.to);
  EXPECT_EQ(spans.size(), 2u) << "yesterday's alarm is not the day's";

  history::ReportSource source;
  // One meter, port 5, with one minute row of 60 replies and a steady total, so the table has
  // exactly one line.
  source.meters = [] { return std::vector<history::MeterInfo>{{5, "1#进水", "M3", ""}}; };
  source.minutes = [&](int port, std::int64_t, std::int64_t) {
    history::MinuteRow r;
    r.minute = base;
    r.port = port;
    r.name = "1#进水";
    r.unit = "M3";
    r.replies = 60;
    r.total_first = r.total_last = 100;
    return std::vector<history::MinuteRow>{r};
  };
  source.alarms = [&](std::int64_t from, std::int64_t to) { return history::read_alarm_spans(db, from, to); };
  // Now is an hour after the base, so both of the day's alarms are closed by then.
  const history::Report report = history::build_report(period, {}, source, base + 3600);
  ASSERT_EQ(report.tables.size(), 1u);
  ASSERT_EQ(report.tables[0].lines.size(), 1u);
  EXPECT_EQ(report.tables[0].lines[0].alarms, 2);
  // The two spans add up to 90 s + 30 s = 120 s, which is two minutes.
  EXPECT_EQ(report.tables[0].lines[0].alarm_minutes(), 2) << "90 s and 30 s: two begun minutes";
  const std::string csv = history::report_csv(report);
  // The day CSV adds 报警次数 and 报警分钟 after 备注, with CRLF line ends.
  EXPECT_NE(csv.find(",备注,报警次数,报警分钟\r\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",2,2\r\n"), std::string::npos) << csv;
  std::filesystem::remove_all(dir);
  // Once the folder is gone, reading a database that does not exist throws std::runtime_error
  // rather than returning no spans.
  EXPECT_THROW(history::read_alarm_spans(dir + "/none.db", 0, 1), std::runtime_error);
}

}  // namespace
}  // namespace tgf::alarm::testing
