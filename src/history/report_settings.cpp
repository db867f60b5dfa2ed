/*
 * Reads the [report] section of the GBK settings file into a ReportSettings and turns the list of
 * shift starts into numbered shifts with start minutes and lengths. parse_shifts maps full-width
 * punctuation to ASCII and parses each start with parse_time. It then derives each length from the
 * gap to the next start and requires the lengths to add up to one day.
 */
#include "report_settings.h"

#include <cstdio>

#include "gbk.h"
#include "profile.h"

namespace tgf::history {

namespace {

constexpr int kDay = 24 * 60;

// Strips spaces and tabs at both ends; text of blanks only gives an empty string.
std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// "8:00", "08:00": hours 0-23 and minutes 0-59, digits only.
bool parse_time(const std::string& text, int& minute) {
  const auto colon = text.find(':');
  // The colon must follow one or two characters and be followed by exactly two, so "8:00" and
  // "08:00" pass while "800" and "08:0" fail.
  if (colon == std::string::npos || colon == 0 || colon > 2 || text.size() != colon + 3) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (i != colon && (text[i] < '0' || text[i] > '9')) return false;
  const int h = std::stoi(text.substr(0, colon)), m = std::stoi(text.substr(colon + 1));
  if (h > 23 || m > 59) return false;
  minute = h * 60 + m;
  return true;
}

}  // namespace

std::string minute_text(int minute_of_day) {
  char buf[16];
  // The % 24 shows minute 1440, the end of a shift ending at midnight, as "00:00".
  std::snprintf(buf, sizeof buf, "%02d:%02d", minute_of_day / 60 % 24, minute_of_day % 60);
  return buf;
}

bool parse_shifts(const std::string& text, std::vector<Shift>& shifts, std::string& error) {
  shifts.clear();
  std::string list = text;
  // The operator may type the list with a Chinese input method.
  for (std::size_t at; (at = list.find("，")) != std::string::npos;) list.replace(at, 3, ",");
  for (std::size_t at; (at = list.find("：")) != std::string::npos;) list.replace(at, 3, ":");
  // An empty or blank list is not an error; it simply leaves no shifts.
  if (trimmed(list).empty()) return true;
  std::vector<int> starts;
  std::size_t from = 0;
  while (true) {
    const auto comma = list.find(',', from);
    const std::string item = trimmed(list.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    int minute = 0;
    if (!parse_time(item, minute)) {
      error = "班次时间“" + item + "”无效（应为 时:分，例如 08:00）";
      return false;
    }
    for (int s : starts)
      if (s == minute) {
        error = "班次时间 " + minute_text(minute) + " 重复";
        return false;
      }
    starts.push_back(minute);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  int around = 0;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const int next = starts[(i + 1) % starts.size()];
    // Each length is the gap to the next start, wrapping past midnight. For 22:00 followed by
    // 06:00: (360 - 1320 + 1440) % 1440 = 480.
    int length = (next - starts[i] + kDay) % kDay;
    if (length == 0) length = kDay;  // one shift a day
    around += length;
    shifts.push_back({static_cast<int>(i) + 1, starts[i], length});
  }
  // Starts listed in day order go round the clock exactly once. "08:00,00:00,16:00" gives three
  // gaps of 960, summing to 2880, and is rejected.
  if (around != kDay) {
    shifts.clear();
    error = "班次须按一天中的先后顺序列出（例如 08:00,16:00,00:00）";
    return false;
  }
  return true;
}

ReportSettings read_report_settings(const std::string& ini_path, std::string* problems) {
  ReportSettings s;
  const ProfileFile ini(ini_path);
  s.title = gbk_to_utf8(ini.read_string("report", "title", ""));
  const std::string shifts = gbk_to_utf8(ini.read_string("report", "shifts", ""));
  std::string error;
  // problems is optional. On failure parse_shifts has left s.shifts empty, while the title is
  // kept.
  if (!parse_shifts(shifts, s.shifts, error) && problems)
    *problems = "报表设置 [report] shifts 的值“" + shifts + "”无法使用：" + error;
  return s;
}

}  // namespace tgf::history
