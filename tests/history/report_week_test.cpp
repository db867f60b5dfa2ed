// Reports over a simulated week (tgf_history_fill's meters: a two-hour
// outage, a meter replaced with a totaliser from 0, one meter in litres):
// each day's consumption equals the daily table's, and the .xlsx (read back
// with a spreadsheet library), the .pdf (its text) and the .csv say so too.
#include <QApplication>
#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include "csv_export.h"
#include "daily_consumption.h"
#include "history_db.h"
#include "history_fixture.h"
#include "history_page.h"
#include "local_time.h"
#include "qt_app.h"
#include "report_csv.h"
#include "report_file.h"
#include "report_model.h"
#include "report_pdf.h"
#include "report_xlsx.h"
#include "simulated_week.h"

namespace tgf::history::testing {
namespace {

// AddGlobalTestEnvironment runs the environment's SetUp before any test in the binary. The
// returned pointer is kept only so the call happens during static initialisation.
const auto* const kApp = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment<>());

// Midnight 2026-12-12 in Shanghai; the week ends that day at 10:00.
constexpr std::int64_t kDay = 1797004800;
// The end of the simulated week. It is the fill's end time, the "now" of every report built here,
// and the page's clock.
constexpr std::int64_t kEnd = kDay + 10 * 3600;
// The fill's replaced meter (com4) starts again on the fifth day: 2026-12-10.
constexpr std::int64_t kReplacedDay = kDay - 2 * 86400;
constexpr std::int64_t kOutageDay = kDay - 5 * 86400;  // 2026-12-07, 20:00-22:00

// Runs the command through the shell and returns its stdout, read in 64 KiB chunks until the pipe
// ends; stderr is not captured. If popen fails, the result is empty and status is left as it was.
// Otherwise status is the exit code, or -1 when the command did not exit normally.
std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int st = ::pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

class ReportWeek : public ::testing::Test {
 protected:
  // The week is filled once for the whole suite and opened read-only. For each meter, the daily
  // table is computed from all its minutes up to just past kEnd, and the tests compare reports
  // against it.
  static void SetUpTestSuite() {
    use_shanghai_time();
    char tmpl[] = "/tmp/tgf_report_week_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    folder_ = tmpl;
    const FillResult r = fill_simulated_history(folder_, 7, kEnd);
    ASSERT_EQ(r.error, "");
    db_ = new HistoryDb(folder_ + "/" + HistoryStore::kFileName, HistoryDb::Mode::read);
    for (const MeterInfo& m : db_->meters()) daily_[m.port] = daily_consumption(db_->minutes_with_open(m.port, 0, kEnd + 60));
  }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  // Restores Shanghai time before each test, whatever zone an earlier test left set.
  void SetUp() override { use_shanghai_time(); }

  // Builds a report as the tool would: parse the shift text (empty means none), parse the period,
  // then read meters and minutes from the shared history. Passing kEnd as now makes periods that
  // reach past the week's end unfinished. EXPECT is used because ASSERT cannot appear in a
  // function that returns a value.
  static Report report(ReportKind kind, const std::string& date, const std::string& shifts = "") {
    ReportSettings settings;
    settings.title = "泽霖水厂计量报表";
    std::string error;
    EXPECT_TRUE(parse_shifts(shifts, settings.shifts, error)) << error;
    ReportPeriod period;
    EXPECT_TRUE(parse_report_period(kind, date, settings.shifts, period, error)) << error;
    ReportSource source;
    source.meters = [] { return db_->meters(); };
    source.minutes = [](int port, std::int64_t from, std::int64_t to) { return db_->minutes_with_open(port, from, to); };
    return build_report(period, settings, source, kEnd);
  }
  // Finds the daily row whose day_start is the given local midnight. If none exists, it records a
  // failure and returns an empty static row, so the caller can carry on.
  static const DayRow& daily(int port, std::int64_t day) {
    for (const DayRow& d : daily_.at(port))
      if (d.day_start == day) return d;
    ADD_FAILURE() << "no daily row of com" << port << " on " << local_date(day);
    static DayRow none;
    return none;
  }
  std::string out(const std::string& name) const { return folder_ + "/" + name; }

  static inline std::string folder_;
  static inline HistoryDb* db_ = nullptr;
  static inline std::map<int, std::vector<DayRow>> daily_;
};

// Eight days, from a week before kDay through kDay itself, which is cut off at 10:00. Each of the
// four lines must equal its daily row exactly, with no tolerance. Across the whole week, exactly
// one line has a reset (on the replacement day) and exactly one has offline minutes (on the outage
// day).
TEST_F(ReportWeek, EachDaysConsumptionIsTheDailyTables) {
  int resets = 0, outages = 0;
  for (std::int64_t day = kDay - 7 * 86400; day <= kDay; day += 86400) {
    const Report r = report(ReportKind::day, local_date(day));
    SCOPED_TRACE(local_date(day));
    ASSERT_EQ(r.tables.size(), 1u);
    const ReportTable& t = r.tables.front();
    ASSERT_EQ(t.lines.size(), 4u);
    double m3 = 0;
    for (const ReportLine& l : t.lines) {
      SCOPED_TRACE(l.port);
      const DayRow& d = daily(l.port, day);
      EXPECT_EQ(l.consumption, d.consumption);
      EXPECT_EQ(l.first_total, d.first_total);
      EXPECT_EQ(l.last_total, d.last_total);
      EXPECT_EQ(l.reset, d.reset);
      EXPECT_EQ(l.decimals, 5);
      EXPECT_GE(l.consumption, 0);
      EXPECT_EQ(l.offline_minutes() > 0, d.outage());
      EXPECT_TRUE(l.has_flow);
      EXPECT_LE(l.flow_min, l.flow_avg);
      EXPECT_LE(l.flow_avg, l.flow_max);
      if (l.unit == "M3") m3 += l.consumption;
      resets += l.reset;
      if (l.offline_minutes() > 0) {
        ++outages;
        EXPECT_EQ(day, kOutageDay);
        // About two hours offline, allowing two minutes either side.
        EXPECT_NEAR(l.offline_minutes(), 120, 2);
      }
      if (l.reset) {
        EXPECT_EQ(day, kReplacedDay);
      }
    }
    // One total row per unit: M3 over three meters, then L for the meter in litres.
    ASSERT_EQ(t.totals.size(), 2u);
    EXPECT_EQ(t.totals[0].unit, "M3");
    EXPECT_EQ(t.totals[0].meters, 3);
    EXPECT_NEAR(t.totals[0].consumption, m3, 1e-9);
    EXPECT_EQ(t.totals[1].unit, "L");
  }
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(outages, 1);
}

TEST_F(ReportWeek, AMonthIsItsOwnSpanAndADayPerTableUpToToday) {
  // A monthly report builds one table for the month and one for each of its days.
  const Report r = report(ReportKind::month, "2026-12");
  // The month was made on the 12th: its days 1..12, the 12th and the month not yet over.
  ASSERT_EQ(r.tables.size(), 13u);
  EXPECT_EQ(r.tables.front().span.caption, "2026-12（未完）");
  EXPECT_EQ(r.tables[11].span.caption, "2026-12-11");
  EXPECT_EQ(r.tables.back().span.caption, "2026-12-12（未完）");
  const ReportTable& month = r.tables.front();
  ASSERT_EQ(month.lines.size(), 4u);
  for (const ReportLine& l : month.lines) {
    SCOPED_TRACE(l.port);
    // Only com4, the replaced meter, shows a reset over the month.
    EXPECT_EQ(l.reset, l.port == 4);
    // Without a reset, the month is its last reading less its first; with one, its increases only.
    if (!l.reset) {
      EXPECT_EQ(l.consumption, l.last_total - l.first_total);
    }
    double days = 0;
    for (std::size_t i = 1; i < r.tables.size(); ++i)
      for (const ReportLine& d : r.tables[i].lines)
        if (d.port == l.port) {
          EXPECT_EQ(d.consumption, daily(l.port, r.tables[i].span.from).consumption);
          days += d.consumption;
        }
    // The rise across each midnight is split between its two days: the month is the sum of its days.
    EXPECT_NEAR(l.consumption, days, 0.001);
  }
  // So is each unit's total row.
  for (const UnitTotal& u : month.totals) {
    double days = 0;
    for (std::size_t i = 1; i < r.tables.size(); ++i)
      for (const UnitTotal& d : r.tables[i].totals)
        if (d.unit == u.unit) days += d.consumption;
    EXPECT_NEAR(u.consumption, days, 0.001) << u.unit;
  }
  // Days before the history started have no lines.
  EXPECT_TRUE(r.tables[1].lines.empty());
}

TEST_F(ReportWeek, ShiftsSplitTheWorkingDay) {
  const Report day = report(ReportKind::day, "2026-12-11");
  // Starting the shifts at 00:00 makes the working day match the calendar day, so the shifts can
  // be compared with the day report.
  const Report shifts = report(ReportKind::shift, "2026-12-11", "00:00,08:00,16:00");
  ASSERT_EQ(shifts.tables.size(), 3u);
  for (std::size_t m = 0; m < 4; ++m) {
    double sum = 0;
    // at(m) assumes each shift table lists the four meters in the same order as the day table.
    for (const ReportTable& t : shifts.tables) sum += t.lines.at(m).consumption;
    // The rise across each shift change is split between its shifts: the day is the sum of its shifts.
    EXPECT_NEAR(sum, day.tables[0].lines[m].consumption, 0.001);
    EXPECT_GT(sum, 0);
  }
}

// The spreadsheet as a spreadsheet library reads it.
QJsonObject read_back(const std::string& path) {
  int status = -1;
  // Debian's python3, which has python3-openpyxl (a python3 earlier in PATH may not).
  const std::string json = run("/usr/bin/python3 '" TGF_SOURCE_DIR "/tests/history/read_xlsx.py' '" + path + "'", &status);
  EXPECT_EQ(status, 0) << json;
  return QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
}

// Sheet layout: heading rows, the column header at kXlsxHeaderRow (frozen at A4), one row per
// meter, then one row per unit total, and nothing after. Per meter: column 0 is a real date cell,
// 1 the port, 2 the name, 4 to 6 the first reading, last reading and consumption as numbers, 8
// numeric, 11 the offline minutes, 12 the note.
void expect_sheet_is_table(const QJsonObject& sheet, const ReportTable& t, const char* date_text) {
  SCOPED_TRACE(sheet["name"].toString().toStdString());
  EXPECT_EQ(sheet["freeze"].toString(), "A4");
  const QJsonArray rows = sheet["rows"].toArray();
  ASSERT_GT(rows.size(), kXlsxHeaderRow);
  const QJsonArray head = rows[kXlsxHeaderRow].toArray();
  EXPECT_EQ(head[0].toObject()["v"].toString(), "日期");
  EXPECT_EQ(head[6].toObject()["v"].toString(), "用量");
  ASSERT_EQ(rows.size(), kXlsxHeaderRow + 1 + static_cast<qsizetype>(t.lines.size() + t.totals.size()));
  for (std::size_t i = 0; i < t.lines.size(); ++i) {
    const ReportLine& l = t.lines[i];
    const QJsonArray row = rows[kXlsxHeaderRow + 1 + static_cast<qsizetype>(i)].toArray();
    SCOPED_TRACE(l.port);
    const QJsonObject date = row[0].toObject();
    EXPECT_TRUE(date["date"].toBool());
    EXPECT_EQ(date["v"].toString(), date_text);
    EXPECT_EQ(row[1].toObject()["v"].toString(), QString("com%1").arg(l.port));
    EXPECT_EQ(row[2].toObject()["v"].toString().toStdString(), l.name);
    for (auto [col, value] : {std::pair{4, l.first_total}, {5, l.last_total}, {6, l.consumption}}) {
      const QJsonObject cell = row[col].toObject();
      EXPECT_EQ(cell["t"].toString(), "n") << col;
      // What the cell shows, to the meter's last decimal.
      EXPECT_DOUBLE_EQ(cell["v"].toDouble(), std::round(value * 1e5) / 1e5) << col;
      EXPECT_EQ(cell["f"].toString(), "0.00000") << col;
    }
    EXPECT_EQ(row[8].toObject()["t"].toString(), "n");
    EXPECT_EQ(row[11].toObject()["v"].toDouble(), static_cast<double>(l.offline_minutes()));
    EXPECT_EQ(row[12].toObject()["v"].toString().toStdString(), l.note().empty() ? "" : l.note());
  }
  for (std::size_t i = 0; i < t.totals.size(); ++i) {
    const QJsonArray row = rows[kXlsxHeaderRow + 1 + static_cast<qsizetype>(t.lines.size() + i)].toArray();
    EXPECT_TRUE(row[2].toObject()["v"].toString().startsWith("合计"));
    EXPECT_EQ(row[3].toObject()["v"].toString().toStdString(), t.totals[i].unit);
    // Totals must match to within half of the fifth decimal.
    EXPECT_NEAR(row[6].toObject()["v"].toDouble(), t.totals[i].consumption, 0.5e-5);
  }
}

TEST_F(ReportWeek, TheWorkbookHoldsNumbersDatesAndAFrozenHeading) {
  // The day of the meter replacement. lines[1] is expected to be the reset meter.
  const Report day = report(ReportKind::day, "2026-12-10");
  std::string error;
  ASSERT_TRUE(write_report_xlsx(day, out("day.xlsx"), error)) << error;
  const QJsonObject book = read_back(out("day.xlsx"));
  EXPECT_EQ(book["title"].toString(), "泽霖水厂计量报表");
  const QJsonArray sheets = book["sheets"].toArray();
  ASSERT_EQ(sheets.size(), 1);
  EXPECT_EQ(sheets[0].toObject()["name"].toString(), "2026-12-10");
  EXPECT_EQ(sheets[0].toObject()["rows"].toArray()[0].toArray()[0].toObject()["v"].toString(), "泽霖水厂计量报表");
  expect_sheet_is_table(sheets[0].toObject(), day.tables[0], "2026-12-10 00:00:00");
  // The replaced meter is marked; every meter's day is the daily table's.
  for (const ReportLine& l : day.tables[0].lines) EXPECT_EQ(l.consumption, daily(l.port, kReplacedDay).consumption);
  EXPECT_TRUE(day.tables[0].lines[1].reset);

  // The workbook has one sheet per table: the month summary first, then one per day. The summary's
  // date column shows the month's first day at midnight.
  const Report month = report(ReportKind::month, "2026-12");
  ASSERT_TRUE(write_report_xlsx(month, out("month.xlsx"), error)) << error;
  const QJsonArray month_sheets = read_back(out("month.xlsx"))["sheets"].toArray();
  ASSERT_EQ(month_sheets.size(), 13);
  EXPECT_EQ(month_sheets[0].toObject()["name"].toString(), "2026-12（未完） 汇总");
  expect_sheet_is_table(month_sheets[0].toObject(), month.tables[0], "2026-12-01 00:00:00");
  expect_sheet_is_table(month_sheets[10].toObject(), month.tables[10], "2026-12-10 00:00:00");
  EXPECT_EQ(month_sheets[10].toObject()["name"].toString(), "2026-12-10");
}

// pdfinfo reports the page size in points. A4 landscape is about 841.89 × 595.28, and a single day
// fits on one page.
TEST_F(ReportWeek, ThePdfIsA4LandscapeAndSaysTheDailyTablesFigures) {
  const Report day = report(ReportKind::day, "2026-12-10");
  std::string error;
  ASSERT_TRUE(write_report_pdf(day, out("day.pdf"), error)) << error;
  int status = -1;
  const std::string info = run("pdfinfo '" + out("day.pdf") + "'", &status);
  ASSERT_EQ(status, 0) << info;
  double w = 0, h = 0;
  const auto size = info.find("Page size:");
  ASSERT_NE(size, std::string::npos) << info;
  ASSERT_EQ(std::sscanf(info.c_str() + size, "Page size: %lf x %lf", &w, &h), 2) << info;
  EXPECT_NEAR(w, 841.89, 1);  // A4 landscape in points
  EXPECT_NEAR(h, 595.28, 1);
  EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
  // -layout keeps each table row on one line of text, so the formatted figures can be searched
  // for.
  const std::string text = run("pdftotext -layout '" + out("day.pdf") + "' -", &status);
  ASSERT_EQ(status, 0);
  for (const std::string& want : {std::string("泽霖水厂计量报表"), std::string("日报表"), std::string("第 1 页，共 1 页"),
                                  std::string("表计复位"), std::string("2#出水"), std::string("4#加药")})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  for (const ReportLine& l : day.tables[0].lines) {
    // Each meter's daily consumption with five decimals must appear somewhere in the text.
    const std::string used = format_fixed(daily(l.port, kReplacedDay).consumption, 5);
    EXPECT_NE(text.find(used), std::string::npos) << used << "\n" << text;
  }
}

TEST_F(ReportWeek, AMonthOfPagesIsNumberedThroughout) {
  const Report month = report(ReportKind::month, "2026-12");
  std::string error;
  ASSERT_TRUE(write_report_pdf(month, out("month.pdf"), error)) << error;
  int status = -1;
  // Each table takes a page: 13 pages for the month and its 12 days.
  const std::string text = run("pdftotext '" + out("month.pdf") + "' -", &status);
  ASSERT_EQ(status, 0);
  // A table a page: the month and its days up to the 12th, when it was made.
  EXPECT_NE(text.find("第 13 页，共 13 页"), std::string::npos);
  EXPECT_NE(text.find("本时段没有记录"), std::string::npos);  // the days before the history began
}

TEST_F(ReportWeek, TheCsvHasTheDaysFiguresAndATotalPerUnit) {
  const Report day = report(ReportKind::day, "2026-12-10");
  const std::string csv = report_csv(day);
  // The file starts with a UTF-8 byte order mark followed by the header row.
  EXPECT_EQ(csv.rfind("\xEF\xBB\xBF时段,开始,端口,表计", 0), 0u);
  for (const ReportLine& l : day.tables[0].lines) {
    // Each meter row holds the port, the escaped name, the unit, the first and last readings, and
    // the consumption, all with five decimals.
    const std::string want = "com" + std::to_string(l.port) + "," + csv_text(l.name) + "," + l.unit + "," +
                             format_fixed(l.first_total, 5) + "," + format_fixed(l.last_total, 5) + "," +
                             format_fixed(daily(l.port, kReplacedDay).consumption, 5) + ",";
    EXPECT_NE(csv.find(want), std::string::npos) << want;
  }
  // A total row leaves the port empty and the two reading columns blank.
  EXPECT_NE(csv.find(",合计,M3,,," + format_fixed(day.tables[0].totals[0].consumption, 5) + ","), std::string::npos);
  EXPECT_NE(csv.find("\r\n"), std::string::npos);
}

// A write into a missing folder fails with a reason that names the path. Writing over an existing
// file, here an xlsx written under a .csv name, replaces its contents, keeps its 0644 mode, and
// leaves no ".part-" file behind in the folder.
TEST_F(ReportWeek, AFileThatCannotBeWrittenLeavesNothingBehindAndSaysWhy) {
  const Report day = report(ReportKind::day, "2026-12-10");
  std::string error;
  EXPECT_FALSE(write_report_xlsx(day, out("no-such-folder/day.xlsx"), error));
  EXPECT_NE(error.find("no-such-folder/day.xlsx"), std::string::npos) << error;
  error.clear();
  EXPECT_FALSE(write_report_pdf(day, out("no-such-folder/day.pdf"), error));
  EXPECT_NE(error.find("文件夹不存在"), std::string::npos) << error;
  // A report over an older one replaces it whole and keeps its mode.
  ASSERT_TRUE(write_report_file(out("keep.csv"), "old", error));
  // A known mode, so it can be checked after the replacement.
  ASSERT_EQ(::chmod(out("keep.csv").c_str(), 0644), 0);
  ASSERT_TRUE(write_report_xlsx(day, out("keep.csv"), error)) << error;
  struct stat st {};
  ASSERT_EQ(::stat(out("keep.csv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_GT(st.st_size, 1000);
  for (const auto& e : std::filesystem::directory_iterator(folder_))
    EXPECT_EQ(e.path().string().find(".part-"), std::string::npos) << e.path();
}

TEST_F(ReportWeek, ThePageMakesTheSameReportFromTheStore) {
  // A copy: the store opens its file for writing.
  char tmpl[] = "/tmp/tgf_report_page_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string copy = tmpl;
  std::filesystem::copy_file(folder_ + "/" + HistoryStore::kFileName, copy + "/" + HistoryStore::kFileName);
  {
    FILE* ini = std::fopen((copy + "/tgfmon.ini").c_str(), "wb");
    ASSERT_NE(ini, nullptr);
    std::fputs("[report]\r\nshifts=08:00,20:00\r\n", ini);
    std::fclose(ini);
  }
  // The clock is fixed at kEnd and the tick is one hour, so the page sees the same "now" as the
  // report helper.
  HistoryOptions o;
  o.folder = copy;
  o.clock = [] { return Clock::time_point(std::chrono::seconds(kEnd)); };
  o.tick = std::chrono::hours(1);
  HistoryStore store(o);
  HistoryPage page(store);
  // A day report from the page must match the one built from the history file, meter by meter. Its
  // title is the default because this settings file sets none, while the helper sets one
  // explicitly.
  page.set_report(ReportKind::day, QDate(2026, 12, 10));
  Report from_page;
  QString error;
  ASSERT_TRUE(page.make_report(from_page, &error)) << error.toStdString();
  const Report from_file = report(ReportKind::day, "2026-12-10");
  ASSERT_EQ(from_page.tables[0].lines.size(), from_file.tables[0].lines.size());
  for (std::size_t i = 0; i < from_file.tables[0].lines.size(); ++i)
    EXPECT_EQ(from_page.tables[0].lines[i].consumption, from_file.tables[0].lines[i].consumption);
  EXPECT_EQ(from_page.title, kDefaultReportTitle);

  // Shift 2 of the two-shift list lasts 12 hours. Its single sheet is named after the shift.
  page.set_report(ReportKind::shift, QDate(2026, 12, 10), 2);
  ASSERT_TRUE(page.make_report(from_page, &error)) << error.toStdString();
  EXPECT_EQ(from_page.period.text, "2026-12-10 第2班");
  EXPECT_EQ(from_page.period.to - from_page.period.from, 12 * 3600);
  ASSERT_TRUE(page.export_report(QString::fromStdString(copy + "/shift.xlsx"), &error)) << error.toStdString();
  const QJsonArray shift_sheets = read_back(copy + "/shift.xlsx")["sheets"].toArray();
  ASSERT_EQ(shift_sheets.size(), 1);
  EXPECT_EQ(shift_sheets[0].toObject()["name"].toString(), "第2班");
  // Export refuses an unsupported extension with a message that names .xlsx.
  EXPECT_FALSE(page.export_report(QString::fromStdString(copy + "/shift.txt"), &error));
  EXPECT_TRUE(error.contains(".xlsx")) << error.toStdString();
  // The store is stopped before its folder is removed.
  store.stop();
  std::error_code ec;
  std::filesystem::remove_all(copy, ec);
}

}  // namespace
}  // namespace tgf::history::testing
