// `tgfmon --report KIND [--date DATE] --out FILE`: one report from the history
// file beside the settings, with no window and no port. Needs a
// QGuiApplication for the PDF's fonts (the offscreen platform will do).
#pragma once

#include <string>

#include "report_model.h"

namespace tgf::history {

struct ReportRequest {
  std::string kind;      // "day", "month", "shift"
  std::string date;      // empty: the last whole period before now
  std::string out;       // .xlsx, .pdf or .csv
  std::string ini_path;  // the settings file; the history file lies beside it
};

// Exit statuses of a report run.
inline constexpr int report_done = 0;
inline constexpr int report_failed = 1;  // the history could not be read, or the file not written
inline constexpr int report_usage = 2;   // a kind, date or file name that cannot be used
inline constexpr int report_empty = 3;   // no meter answered in the period: no file is written

// "日报表 2026-12-12：本时段没有任何表计的读数", for a report that is not filed.
std::string no_readings_message(const Report& report);

// The format a file name asks for: "xlsx", "pdf", "csv", or empty.
std::string report_format(const std::string& out);

// Makes the report; `message` receives what to print (UTF-8, Chinese): what
// was written on success, else what went wrong and with which file.
int run_report(const ReportRequest& request, std::string& message);

}  // namespace tgf::history
