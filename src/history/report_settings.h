// The [report] section of the settings file: the plant's title printed on
// every report and the shifts a working day is divided into.
#pragma once

#include <string>
#include <vector>

namespace tgf::history {

struct Shift {
  int number = 0;        // 1-based, in the order the settings list them
  int start_minute = 0;  // minutes after local midnight
  int length_minutes = 0;
};

struct ReportSettings {
  std::string title;          // UTF-8; empty: the program's own title
  std::vector<Shift> shifts;  // empty: no shift reports
};

// "08:00,16:00,00:00" (full-width commas and blanks allowed): each shift runs
// until the next one starts, the last until the first starts the next day.
// The list starts with a working day's first shift and goes forward through
// the day. False and a Chinese reason on a time that does not parse, a time
// listed twice, or a list that goes round the clock more than once.
bool parse_shifts(const std::string& text, std::vector<Shift>& shifts, std::string& error);

// "08:00".
std::string minute_text(int minute_of_day);

// Reads [report] title and shifts from the settings file (GBK). A missing
// file or key gives the defaults; `problems` receives a line for a value that
// cannot be used (the shifts are then left empty).
ReportSettings read_report_settings(const std::string& ini_path, std::string* problems = nullptr);

}  // namespace tgf::history
