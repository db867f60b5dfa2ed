/*
 * Reads, checks and writes the alarm section of a profile. Each comN key's text splits into a
 * LimitRow of four text fields, convert_row turns a row into PortLimits, and settings_of fills an
 * AlarmSettings from every row plus the switches and counts. A file is read once into a
 * ProfileText by text_of, so every later key lookup works on that text. In the other direction,
 * first_bad_row checks the page's rows, section_keys renders them as GBK key/value pairs, and
 * write_section writes only the keys whose text differs and empties comN keys that no row still
 * has.
 */
#include "alarm_settings.h"

#include <cmath>
#include <set>

#include "convert.h"
#include "gbk.h"
#include "profile.h"

namespace tgf::alarm {
namespace {

// Only spaces and tabs are stripped; an all-blank string gives "", which every caller treats as an
// unset field.
std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

std::string key_of(int port) { return "com" + std::to_string(port); }

// Builds the operator's message from the port key, the field name and the raw text. For example,
// port 5, field 上限 and text "6O" produce a message naming com5 and quoting "6O".
RowError error_at(int port, const char* field, const std::string& text, const std::string& why) {
  RowError e;
  e.port = port;
  e.field = field;
  e.text = text;
  e.message = key_of(port) + " 的报警" + field + " \"" + text + "\" " + why;
  return e;
}

// A limit in the meter's unit: a number by the program's own conversion, not negative.
bool limit_field(const LimitRow& row, const char* field, const std::string& raw, std::optional<double>& out,
                 RowError* error) {
  // Blank leaves `out` as it was, which means the limit is off. The text goes to GBK before
  // str_to_float because that converter takes the profile's encoding.
  const std::string text = trimmed(raw);
  if (text.empty()) return true;
  double v = 0;
  try {
    v = str_to_float(utf8_to_gbk(text));
  } catch (const ConvertError&) {
    if (error) *error = error_at(row.port, field, raw, "不是数字");
    return false;
  }
  // NaN and infinities are refused here as well as negatives, so a stored limit is always a finite
  // value of 0 or more.
  if (!std::isfinite(v) || v < 0) {
    if (error) *error = error_at(row.port, field, raw, "不能为负数或无穷大");
    return false;
  }
  out = v;
  return true;
}

// Same steps as limit_field, but for an integer checked against the closed range lo..hi, so both
// ends are accepted.
bool whole_field(const LimitRow& row, const char* field, const std::string& raw, int lo, int hi,
                 std::optional<int>& out, RowError* error) {
  const std::string text = trimmed(raw);
  if (text.empty()) return true;
  int v = 0;
  try {
    v = str_to_int(utf8_to_gbk(text));
  } catch (const ConvertError&) {
    if (error) *error = error_at(row.port, field, raw, "不是整数");
    return false;
  }
  if (v < lo || v > hi) {
    if (error)
      *error = error_at(row.port, field, raw, "超出范围（" + std::to_string(lo) + "～" + std::to_string(hi) + "）");
    return false;
  }
  out = v;
  return true;
}

// A row with all four fields blank gets no key at all when written, rather than a key holding only
// commas.
bool row_is_blank(const LimitRow& r) {
  return trimmed(r.high).empty() && trimmed(r.low).empty() && trimmed(r.delay_s).empty() &&
         trimmed(r.stall_min).empty();
}

// A key's text as four fields; what follows a fourth comma stays in the last.
LimitRow split_value(int port, const std::string& value) {
  LimitRow row;
  row.port = port;
  // The fields are filled in this order, so "60,5" gives high "60" and low "5", and delay and
  // stall stay empty.
  std::string* fields[] = {&row.high, &row.low, &row.delay_s, &row.stall_min};
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    // Only the first three fields stop at a comma; the fourth takes the rest of the text, commas
    // included.
    const size_t comma = i < 3 ? value.find(',', at) : std::string::npos;
    *fields[i] = trimmed(value.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return row;
}

}  // namespace

std::optional<PortLimits> convert_row(const LimitRow& row, RowError* error) {
  PortLimits p;
  // Fields are checked in the order high, low, delay, stall, then the relation between the limits.
  // The first failure fills `error` and ends the check, so only one problem is ever reported per
  // row.
  if (!limit_field(row, "上限", row.high, p.high, error)) return std::nullopt;
  if (!limit_field(row, "下限", row.low, p.low, error)) return std::nullopt;
  std::optional<int> delay;
  if (!whole_field(row, "延时秒数", row.delay_s, 0, kMaxDelaySeconds, delay, error)) return std::nullopt;
  // A blank delay leaves the default of 5 seconds, while a blank stall field leaves stall_min
  // empty, which is off.
  if (delay) p.delay_s = *delay;
  if (!whole_field(row, "停走分钟", row.stall_min, 1, kMaxStallMinutes, p.stall_min, error)) return std::nullopt;
  // A high limit at or below the low one would hold one of them raised for ever.
  if (p.high && p.low && *p.high <= *p.low) {
    if (error) *error = error_at(row.port, "上限", row.high, "须大于下限 " + trimmed(row.low));
    return std::nullopt;
  }
  return p;
}

// Rows are checked in the order given, and the first problem found is the one returned. For rows
// com5 and then com5 again, the second triggers the "twice" message before its fields are looked
// at.
std::optional<RowError> first_bad_row(const std::vector<LimitRow>& rows) {
  std::set<int> seen;
  for (const LimitRow& row : rows) {
    if (row.port < 0 || row.port > 255) {
      RowError e;
      e.port = row.port;
      e.field = "端口";
      e.text = std::to_string(row.port);
      e.message = "报警设置的端口 " + e.text + " 不在 0～255 之内";
      return e;
    }
    // A port is marked as seen before its fields are converted, so a duplicate is reported even
    // when the first copy of that port is itself invalid.
    if (!seen.insert(row.port).second) {
      RowError e;
      e.port = row.port;
      e.field = "端口";
      e.text = key_of(row.port);
      e.message = "报警设置中 " + e.text + " 出现了两次";
      return e;
    }
    RowError e;
    if (!convert_row(row, &e)) return e;
  }
  return std::nullopt;
}

namespace {
// The section read from either a file or a text already read: a whole
// section is 258 keys, and a file is read anew for each.
template <class Profile>
std::vector<LimitRow> rows_of(const Profile& file) {
  std::vector<LimitRow> rows;
  for (int port = 0; port < 256; ++port) {
    const std::string value = file.read_string(kSection, key_of(port), "");
    // An empty value means no row for that port, so the returned list holds only the ports that
    // are set, in ascending order.
    if (value.empty()) continue;
    rows.push_back(split_value(port, gbk_to_utf8(value)));
  }
  return rows;
}

// An empty or unconvertible text gives `def`, and any nonzero integer means on. For example, "2"
// counts as on.
bool switch_of(const std::string& text, bool def) {
  if (text.empty()) return def;
  try {
    return str_to_int(text) != 0;
  } catch (const ConvertError&) {
    return def;
  }
}

// A whole number in lo..hi; a missing key is `def`, a bad one `def` and a line for the log.
template <class Profile>
int number_of(const Profile& file, const char* key, int lo, int hi, int def, std::vector<std::string>* problems) {
  const std::string text = trimmed(file.read_string(kSection, key, ""));
  // A missing key falls back to the default without a log line. Only a key that is present but bad
  // gets reported.
  if (text.empty()) return def;
  try {
    const int v = str_to_int(text);
    if (v >= lo && v <= hi) return v;
  } catch (const ConvertError&) {
  }
  // Both a non-numeric text and an out-of-range value reach this point. For example, chatter_min=0
  // is below 1, so it is logged and 10 is used.
  if (problems)
    problems->push_back(std::string("报警设置 ") + key + "=" + gbk_to_utf8(text) + " 不是 " + std::to_string(lo) +
                        "～" + std::to_string(hi) + " 的整数，按 " + std::to_string(def) + " 处理");
  return def;
}

template <class Profile>
AlarmSettings settings_of(const Profile& file, std::vector<std::string>* problems) {
  AlarmSettings s;
  // rows_of only yields ports 0..255, so the index into the 256-element array is always in range.
  for (const LimitRow& row : rows_of(file)) {
    RowError e;
    // A row that fails conversion keeps the default PortLimits, which has no high, low or stall
    // limit.
    if (auto limits = convert_row(row, &e))
      s.ports[static_cast<size_t>(row.port)] = *limits;
    else if (problems)
      problems->push_back(e.message + "，该表计不做限值报警");
  }
  s.offline = switch_of(file.read_string(kSection, "offline", ""), true);
  s.beep = switch_of(file.read_string(kSection, "beep", ""), true);
  s.chatter_n = number_of(file, "chatter_n", 0, 1000, kDefaultChatterCount, problems);
  s.chatter_min = number_of(file, "chatter_min", 1, 1440, kDefaultChatterMinutes, problems);
  s.offline_delay_s = number_of(file, "offline_delay_s", 0, kMaxDelaySeconds, kDefaultOfflineDelaySeconds, problems);
  return s;
}

ProfileText text_of(const ProfileFile& file) {
  try {
    // The whole file is read once here, so the hundreds of key reads that follow all search this
    // text instead of the file.
    return ProfileText(read_file_bytes(file.path()));
  } catch (const ProfileError&) {
    return ProfileText({});  // missing or unreadable: every key has its default
  }
}
}  // namespace

// The ProfileFile overload reads the file through text_of, so a missing or unreadable file gives
// an empty list rather than an exception.
std::vector<LimitRow> read_rows(const ProfileText& text) { return rows_of(text); }
std::vector<LimitRow> read_rows(const ProfileFile& file) { return rows_of(text_of(file)); }

AlarmSettings read_settings(const ProfileText& text, std::vector<std::string>* problems) {
  return settings_of(text, problems);
}
AlarmSettings read_settings(const ProfileFile& file, std::vector<std::string>* problems) {
  return settings_of(text_of(file), problems);
}

std::vector<std::pair<std::string, std::string>> section_keys(const std::vector<LimitRow>& rows, bool offline,
                                                              bool beep) {
  std::vector<std::pair<std::string, std::string>> keys;
  for (const LimitRow& r : rows) {
    if (row_is_blank(r)) continue;
    // Every field is trimmed and the four are joined with three commas, then converted to GBK. For
    // example, high " 60" and low "5" with the rest blank give "60,5,,".
    keys.emplace_back(key_of(r.port), utf8_to_gbk(trimmed(r.high) + "," + trimmed(r.low) + "," + trimmed(r.delay_s) +
                                                  "," + trimmed(r.stall_min)));
  }
  // offline and beep are always appended after the port keys, whatever the rows contain.
  keys.emplace_back("offline", offline ? "1" : "0");
  keys.emplace_back("beep", beep ? "1" : "0");
  return keys;
}

void write_section(ProfileFile& file, const std::vector<LimitRow>& rows, bool offline, bool beep) {
  const auto keys = section_keys(rows, offline, beep);
  // `kept` collects every key written in the first loop, so the second loop only empties comN keys
  // that are absent from `keys`.
  std::set<std::string> kept;
  for (const auto& [key, value] : keys) {
    kept.insert(key);
    // Each write replaces the whole file: only a changed key costs one.
    if (file.read_string(kSection, key, "\x01") != value) file.write_string(kSection, key, value);
  }
  for (int port = 0; port < 256; ++port) {
    const std::string key = key_of(port);
    if (kept.count(key)) continue;
    // A key that is already empty is skipped, so ports never set cost no write.
    if (!file.read_string(kSection, key, "").empty()) file.write_string(kSection, key, "");
  }
}

}  // namespace tgf::alarm
