/*
 * Writes a Report into an .xlsx workbook through libxlsxwriter, one worksheet per table.
 * write_report_xlsx creates the workbook at a temporary path beside the target, sets its document
 * properties, adds and fills each sheet through write_table, then closes it. Only when all of that
 * succeeds does put_in_place take the temporary file; on any failure it is removed. One Formats
 * object serves all sheets, so each distinct cell look is added to the workbook once. write_table
 * puts the title rows above kXlsxHeaderRow, the headings on it, then a row per meter line and bold
 * unit totals.
 */
#include "report_xlsx.h"

#include <xlsxwriter.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <map>

#include "local_time.h"
#include "report_file.h"

namespace tgf::history {

namespace {

// write_table addresses these columns by index: 0 date, 4 to 6 readings and use, 7 to 9 flow, 11
// offline minutes, 13 and 14 alarms.
const char* const kHeadings[] = {"日期", "端口", "表计", "单位", "首次读数", "末次读数", "用量",
                                 "最小流量", "平均流量", "最大流量", "流量单位", "离线分钟", "备注",
                                 "报警次数", "报警分钟"};
constexpr int kColumns = sizeof kHeadings / sizeof *kHeadings;
// Widths are in Excel character units, one per heading; the array size ties their count to the
// headings.
constexpr double kWidths[kColumns] = {17, 7, 16, 6, 14, 14, 12, 10, 10, 10, 9, 9, 12, 9, 9};

// The cell holds what it shows: a sum in the sheet then adds the printed
// figures, and no binary tail (1007.9081900000001) shows when a cell is widened.
double shown(double v, int decimals) {
  // For example, v = 1007.90819 with 2 decimals: 100790.819 rounds to 100791, giving 1007.91.
  const double scale = std::pow(10.0, decimals);
  return std::round(v * scale) / scale;
}

lxw_datetime local_datetime(std::int64_t s) {
  const std::time_t t = static_cast<std::time_t>(s);
  std::tm tm{};
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, static_cast<double>(tm.tm_sec)};
}

// Formats are owned by the workbook; one per look, made on first use.
class Formats {
 public:
  explicit Formats(lxw_workbook* wb) : wb_(wb) {}
  // The key is the decimals and boldness. The map slot is taken by reference, so a format made on
  // first use is stored for later calls. The pattern is "0.00" for 2 decimals and "0" for none.
  lxw_format* number(int decimals, bool bold) {
    lxw_format*& f = numbers_[{decimals, bold}];
    if (!f) {
      f = workbook_add_format(wb_);
      std::string pattern = decimals > 0 ? "0." + std::string(static_cast<std::size_t>(decimals), '0') : "0";
      format_set_num_format(f, pattern.c_str());
      if (bold) format_set_bold(f);
      format_set_border(f, LXW_BORDER_THIN);
    }
    return f;
  }
  lxw_format* date(const char* pattern) {
    // Keyed by a copy of the pattern text, so equal patterns share one format whatever string they
    // came from.
    lxw_format*& f = dates_[pattern];
    if (!f) {
      f = workbook_add_format(wb_);
      format_set_num_format(f, pattern);
      format_set_border(f, LXW_BORDER_THIN);
      format_set_align(f, LXW_ALIGN_LEFT);
    }
    return f;
  }
  lxw_format* text(bool bold = false) {
    // The two text looks have separate slots. Blank cells use them too, so their borders are
    // drawn.
    lxw_format*& f = bold ? bold_text_ : text_;
    if (!f) {
      f = workbook_add_format(wb_);
      format_set_border(f, LXW_BORDER_THIN);
      if (bold) format_set_bold(f);
    }
    return f;
  }
  lxw_format* heading() {
    if (!heading_) {
      heading_ = workbook_add_format(wb_);
      format_set_bold(heading_);
      format_set_border(heading_, LXW_BORDER_THIN);
      format_set_bg_color(heading_, 0xDDEBF7);
      format_set_align(heading_, LXW_ALIGN_CENTER);
      format_set_text_wrap(heading_);
    }
    return heading_;
  }
  lxw_format* title() {
    if (!title_) {
      title_ = workbook_add_format(wb_);
      format_set_bold(title_);
      format_set_font_size(title_, 16);
      format_set_align(title_, LXW_ALIGN_CENTER);
    }
    return title_;
  }

 private:
  lxw_workbook* wb_;
  std::map<std::pair<int, bool>, lxw_format*> numbers_;
  std::map<std::string, lxw_format*> dates_;
  lxw_format *text_ = nullptr, *bold_text_ = nullptr, *heading_ = nullptr, *title_ = nullptr;
};

// Excel refuses sheet names over 31 characters and with []:*?/\ in them.
std::string sheet_name(const Report& report, std::size_t index) {
  const ReportTable& t = report.tables[index];
  // In a month report only the first table gets " 汇总" after its caption; the others keep their
  // own.
  if (report.period.kind == ReportKind::month) return index == 0 ? t.span.caption + " 汇总" : t.span.caption;
  // A shift caption such as "第1班 08:00—16:00" is cut at its first blank to "第1班".
  if (report.period.kind == ReportKind::shift) return t.span.caption.substr(0, t.span.caption.find(' '));
  return t.span.caption;
}

void write_table(lxw_worksheet* ws, Formats& f, const Report& report, const ReportTable& t) {
  // Shift reports show the start with its time. A month report's table that covers the whole
  // period shows only year and month. Every other table shows the date.
  const char* date_pattern = report.period.kind == ReportKind::shift ? "yyyy-mm-dd hh:mm"
                             : (report.period.kind == ReportKind::month && t.span.from == report.period.from &&
                                t.span.to == report.period.to)
                                 ? "yyyy-mm"
                                 : "yyyy-mm-dd";
  // Row 0 holds the title, merged over all kColumns columns.
  worksheet_merge_range(ws, 0, 0, 0, kColumns - 1, report.title.c_str(), f.title());
  // The subtitle gives the kind, the caption, and the span's start and end as local date plus the
  // hour and minute cut from iso_local's text.
  const std::string sub = report_kind_name(report.period.kind) + "　" + t.span.caption + "　（" +
                          local_date(t.span.from) + " " + iso_local(t.span.from).substr(11, 5) + " 至 " +
                          local_date(t.span.to) + " " + iso_local(t.span.to).substr(11, 5) + "）";
  // The subtitle fills columns 0 to 8 of row 1, and the making time fills column 9 to the last.
  worksheet_merge_range(ws, 1, 0, 1, 8, sub.c_str(), nullptr);
  const std::string made = "制表时间 " + local_date(report.made_at) + " " + iso_local(report.made_at).substr(11, 5);
  worksheet_merge_range(ws, 1, 9, 1, kColumns - 1, made.c_str(), nullptr);
  for (int c = 0; c < kColumns; ++c) {
    worksheet_write_string(ws, kXlsxHeaderRow, static_cast<lxw_col_t>(c), kHeadings[c], f.heading());
    worksheet_set_column(ws, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), kWidths[c], nullptr);
  }
  lxw_row_t row = kXlsxHeaderRow + 1;
  // Every row, totals included, repeats the span's start in column 0.
  lxw_datetime start = local_datetime(t.span.from);
  for (const ReportLine& l : t.lines) {
    worksheet_write_datetime(ws, row, 0, &start, f.date(date_pattern));
    worksheet_write_string(ws, row, 1, ("com" + std::to_string(l.port)).c_str(), f.text());
    worksheet_write_string(ws, row, 2, l.name.c_str(), f.text());
    worksheet_write_string(ws, row, 3, l.unit.c_str(), f.text());
    // A meter without totals gets bordered blanks in columns 4 to 6 instead of numbers; a meter
    // without flow gets the same in columns 7 to 9.
    if (l.has_total) {
      worksheet_write_number(ws, row, 4, shown(l.first_total, l.decimals), f.number(l.decimals, false));
      worksheet_write_number(ws, row, 5, shown(l.last_total, l.decimals), f.number(l.decimals, false));
      worksheet_write_number(ws, row, 6, shown(l.consumption, l.decimals), f.number(l.decimals, false));
    } else {
      for (lxw_col_t c = 4; c <= 6; ++c) worksheet_write_blank(ws, row, c, f.text());
    }
    if (l.has_flow) {
      worksheet_write_number(ws, row, 7, shown(l.flow_min, l.flow_decimals), f.number(l.flow_decimals, false));
      worksheet_write_number(ws, row, 8, shown(l.flow_avg, l.flow_decimals), f.number(l.flow_decimals, false));
      worksheet_write_number(ws, row, 9, shown(l.flow_max, l.flow_decimals), f.number(l.flow_decimals, false));
    } else {
      for (lxw_col_t c = 7; c <= 9; ++c) worksheet_write_blank(ws, row, c, f.text());
    }
    worksheet_write_string(ws, row, 10, l.flow_unit.c_str(), f.text());
    worksheet_write_number(ws, row, 11, static_cast<double>(l.offline_minutes()), f.number(0, false));
    worksheet_write_string(ws, row, 12, l.note().c_str(), f.text());
    worksheet_write_number(ws, row, 13, static_cast<double>(l.alarms), f.number(0, false));
    worksheet_write_number(ws, row, 14, static_cast<double>(l.alarm_minutes()), f.number(0, false));
    ++row;
  }
  // Total rows follow all the lines, one per unit, in bold. Only the use column carries a number,
  // and column 12 marks a unit that includes a reset meter.
  for (const UnitTotal& u : t.totals) {
    worksheet_write_datetime(ws, row, 0, &start, f.date(date_pattern));
    worksheet_write_blank(ws, row, 1, f.text(true));
    worksheet_write_string(ws, row, 2, ("合计（" + std::to_string(u.meters) + " 台）").c_str(), f.text(true));
    worksheet_write_string(ws, row, 3, u.unit.c_str(), f.text(true));
    for (lxw_col_t c : {4, 5}) worksheet_write_blank(ws, row, c, f.text(true));
    worksheet_write_number(ws, row, 6, shown(u.consumption, u.decimals), f.number(u.decimals, true));
    for (lxw_col_t c = 7; c <= 11; ++c) worksheet_write_blank(ws, row, c, f.text(true));
    worksheet_write_string(ws, row, 12, u.reset ? "含复位表计" : "", f.text(true));
    for (lxw_col_t c : {13, 14}) worksheet_write_blank(ws, row, c, f.text(true));
    ++row;
  }
  // Rows 0 to kXlsxHeaderRow stay in view while scrolling and repeat on every printed page.
  worksheet_freeze_panes(ws, kXlsxHeaderRow + 1, 0);
  worksheet_set_paper(ws, 9);  // A4
  worksheet_set_landscape(ws);
  // One page wide; a height of 0 leaves the number of pages down unlimited.
  worksheet_fit_to_pages(ws, 1, 0);
  worksheet_repeat_rows(ws, 0, kXlsxHeaderRow);
  // &P and &N are Excel's codes for the current page and the page count.
  worksheet_set_footer(ws, "&C第 &P 页，共 &N 页");
}

}  // namespace

bool write_report_xlsx(const Report& report, const std::string& path, std::string& error) {
  const std::string tmp = temporary_beside(path);
  lxw_workbook* wb = workbook_new(tmp.c_str());
  if (!wb) {
    // Falls back to EIO when workbook_new failed without setting errno, so the reason always names
    // a cause.
    error = write_failure(path, errno ? errno : EIO);
    return false;
  }
  // The library's fields are not const but only read.
  std::string title = report.title, subject = report_kind_name(report.period.kind) + " " + report.period.text,
              author = "tgfmon";
  lxw_doc_properties props{};
  props.title = title.data();
  props.subject = subject.data();
  props.author = author.data();
  workbook_set_properties(wb, &props);
  Formats formats(wb);
  for (std::size_t i = 0; i < report.tables.size(); ++i) {
    // A null worksheet means the library rejected the name. The workbook is then closed and its
    // temporary file removed before returning.
    lxw_worksheet* ws = workbook_add_worksheet(wb, sheet_name(report, i).c_str());
    if (!ws) {
      workbook_close(wb);
      ::remove(tmp.c_str());
      error = "无法写入 " + path + "：工作表名“" + sheet_name(report, i) + "”不能用";
      return false;
    }
    write_table(ws, formats, report, report.tables[i]);
  }
  // errno is cleared first, so a nonzero errno after workbook_close is reported as a system
  // failure; otherwise lxw_strerror gives the library's reason.
  errno = 0;
  const lxw_error rc = workbook_close(wb);
  if (rc != LXW_NO_ERROR) {
    const int err = errno;
    ::remove(tmp.c_str());
    error = err ? write_failure(path, err) : "无法写入 " + path + "：" + lxw_strerror(rc);
    return false;
  }
  // Only a fully closed workbook reaches put_in_place, which receives error for its own failures.
  return put_in_place(tmp, path, error);
}

}  // namespace tgf::history
