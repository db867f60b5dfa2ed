/*
 * Runs one report from the command line. It checks the kind, the output name's extension and the
 * settings, and works out the period from the given date or the last whole one. It then reads the
 * history file beside the settings, builds the report and hands it to the writer that the
 * extension chose. Each failing step fills `message` and returns at once, so a usage error is
 * reported before the history file is touched. The returned value is one of the exit statuses the
 * header declares.
 */
#include "report_command.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "history_db.h"
#include "history_store.h"
#include "report_csv.h"
#include "report_file.h"
#include "report_pdf.h"
#include "report_xlsx.h"

namespace tgf::history {

namespace {

// Only ASCII capitals are folded; the bytes of UTF-8 text pass unchanged, so a Chinese file name
// keeps its bytes.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Why the history file cannot be read, in words an operator can act on; empty when it can.
std::string unreadable(const std::string& path) {
  std::error_code ec;
  // The error_code overload does not throw; when the status cannot be had, exists() is false and
  // the file is reported as missing.
  const auto status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status))
    return "历史库 " + path + " 不存在：本程序在这个设置文件夹里还没有记录过读数（或用 --config 指定另一个文件夹）";
  if (std::filesystem::is_directory(status)) return "历史库 " + path + " 是一个文件夹，不是文件";
  // access() checks read permission for the process's real user, which is the user the message
  // asks to run the report.
  if (::access(path.c_str(), R_OK) != 0)
    return "没有读取历史库 " + path + " 的权限：请以运行 tgfmon 的用户或其所在组的用户生成报表";
  return {};
}

}  // namespace

std::string no_readings_message(const Report& report) {
  return report_kind_name(report.period.kind) + " " + report.period.text + "：本时段没有任何表计的读数";
}

std::string report_format(const std::string& out) {
  const std::string l = lower(out);
  for (const char* ext : {"xlsx", "pdf", "csv"}) {
    const std::string dot = std::string(".") + ext;
    // The name must be longer than its extension: "Day.XLSX" folds to "day.xlsx" and gives "xlsx",
    // while ".pdf" alone gives empty.
    if (l.size() > dot.size() && l.compare(l.size() - dot.size(), dot.size(), dot) == 0) return ext;
  }
  return {};
}

int run_report(const ReportRequest& request, std::string& message) {
  ReportKind kind;
  if (!parse_report_kind(request.kind, kind)) {
    message = "报表种类“" + request.kind + "”无效（应为 day、month 或 shift）";
    return report_usage;
  }
  const std::string format = report_format(request.out);
  if (format.empty()) {
    message = "报表文件名“" + request.out + "”须以 .xlsx、.pdf 或 .csv 结尾";
    return report_usage;
  }
  std::string problems;
  const ReportSettings settings = read_report_settings(request.ini_path, &problems);
  // Settings problems stop only a shift report, whose periods come from the configured shifts;
  // other kinds go on and the problems are appended to the success message.
  if (!problems.empty() && kind == ReportKind::shift) {
    message = problems + "（设置文件 " + request.ini_path + "）";
    return report_usage;
  }
  ReportPeriod period;
  std::string error;
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const bool ok = request.date.empty() ? last_report_period(kind, now, settings.shifts, period, error)
                                       : parse_report_period(kind, request.date, settings.shifts, period, error);
  if (!ok) {
    message = error;
    return report_usage;
  }

  const std::string folder = std::filesystem::path(request.ini_path).parent_path().string();
  // A bare settings file name has an empty parent, so the history file is looked for in the
  // current folder.
  const std::string db_path = (folder.empty() ? std::string(".") : folder) + "/" + HistoryStore::kFileName;
  if (const std::string why = unreadable(db_path); !why.empty()) {
    message = why;
    return report_failed;
  }
  Report report;
  try {
    HistoryDb db(db_path, HistoryDb::Mode::read);
    ReportSource source;
    source.meters = [&] { return db.meters(); };
    source.minutes = [&](int port, std::int64_t from, std::int64_t to) { return db.minutes_with_open(port, from, to); };
    source.alarms = [&](std::int64_t from, std::int64_t to) { return read_alarm_spans(db_path, from, to); };
    report = build_report(period, settings, source, now);
  } catch (const DbError& e) {
    message = std::string("无法读取历史库：") + e.what() +
              (e.damaged() ? "（文件已损坏：启动 tgfmon 时会把它移到一旁并新建）" : "");
    return report_failed;
  }

  if (!report.has_readings()) {
    message = no_readings_message(report) + "，未写入 " + request.out;
    return report_empty;
  }
  bool written = false;
  if (format == "xlsx") written = write_report_xlsx(report, request.out, error);
  else if (format == "pdf") written = write_report_pdf(report, request.out, error);
  else written = write_report_file(request.out, report_csv(report), error);
  if (!written) {
    message = error;
    return report_failed;
  }
  // This counts the first table's lines; for a month that table is the whole month, so each meter
  // is counted once.
  std::size_t meters = report.tables.empty() ? 0 : report.tables.front().lines.size();
  message = "已写入" + report_kind_name(kind) + " " + period.text + "（" + std::to_string(meters) + " 台表计）：" +
            request.out;
  if (!problems.empty()) message += "\n" + problems;
  return report_done;
}

}  // namespace tgf::history
