// The [alarm] section of tgfmon.cfg (GBK, read through the profile layer):
//
//   [alarm]
//   com5=60,5,10,15     high limit, low limit, delay in seconds, stall minutes
//   com7=,2             a blank field is off (delay: 5 seconds)
//   offline=1           a polled meter that falls silent or goes away raises an alarm
//   beep=1              a new alarm beeps once
//   chatter_n=3         a kind raised this often within chatter_min minutes
//   chatter_min=10      becomes one 频繁报警 row (chatter_n=0: off)
//   offline_delay_s=10  a meter silent this long raises 通讯中断
//
// The settings page edits the section as a table of rows; the save checks the
// rows (first_bad_row) before anything is written.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tgf {
class ProfileFile;
class ProfileText;
}

namespace tgf::alarm {

constexpr const char* kSection = "alarm";
constexpr int kDefaultDelaySeconds = 5;
constexpr int kMaxDelaySeconds = 86400;
constexpr int kMaxStallMinutes = 10080;  // a week
constexpr int kDefaultChatterCount = 3;
constexpr int kDefaultChatterMinutes = 10;
constexpr int kDefaultOfflineDelaySeconds = 10;

// One port's limits, converted. A missing limit is off.
struct PortLimits {
  std::optional<double> high;
  std::optional<double> low;
  int delay_s = kDefaultDelaySeconds;
  std::optional<int> stall_min;
  bool any() const { return high || low || stall_min; }
};

struct AlarmSettings {
  std::array<PortLimits, 256> ports{};
  bool offline = true;
  bool beep = true;
  int chatter_n = kDefaultChatterCount;  // 0: no chattering rows
  int chatter_min = kDefaultChatterMinutes;
  int offline_delay_s = kDefaultOfflineDelaySeconds;
};

// One row of the settings page's table, the texts as typed (UTF-8, trimmed or not).
struct LimitRow {
  int port = 0;
  std::string high, low, delay_s, stall_min;
  bool operator==(const LimitRow&) const = default;
};

// The first value of the rows that would not be taken, for the operator.
struct RowError {
  int port = 0;
  std::string field;    // 上限, 下限, 延时秒数, 停走分钟, 端口
  std::string text;     // the text as typed
  std::string message;  // e.g. com5 的报警上限 "6O" 不是数字
};

// Converts one row; nullopt and `error` filled when a field does not convert
// or is out of range (negative limits, high not above low, delay beyond a day,
// stall minutes outside 1..10080).
std::optional<PortLimits> convert_row(const LimitRow& row, RowError* error);
// The first bad row (a field, or a port outside 0..255 or given twice).
std::optional<RowError> first_bad_row(const std::vector<LimitRow>& rows);

// The rows of the file's section, in port order (ports with a non-empty key).
// The text of a key splits at commas into the four fields; a fifth field is
// kept in the last one so that the check refuses it.
std::vector<LimitRow> read_rows(const ProfileFile& file);
std::vector<LimitRow> read_rows(const ProfileText& text);
// The whole section converted. A key that does not convert leaves its port
// without limits and adds a line for the log to `problems` (UTF-8).
AlarmSettings read_settings(const ProfileFile& file, std::vector<std::string>* problems = nullptr);
AlarmSettings read_settings(const ProfileText& text, std::vector<std::string>* problems = nullptr);

// The section's keys for rows and switches, GBK values: comN=high,low,delay,stall
// for each row with a field set, then offline and beep.
std::vector<std::pair<std::string, std::string>> section_keys(const std::vector<LimitRow>& rows, bool offline,
                                                              bool beep);
// Writes the keys into the file, only those whose text changes; a port the
// file has and the rows no longer have gets an empty value (the profile layer
// cannot delete a key, and an empty key is off). Throws ProfileError.
void write_section(ProfileFile& file, const std::vector<LimitRow>& rows, bool offline, bool beep);

}  // namespace tgf::alarm
