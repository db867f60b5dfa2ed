/*
 * Builds the CSV texts of the minute trend and the daily table. Each starts with a byte-order mark
 * and one header line, then one CR LF-ended line per row. Texts go through csv_text and numbers
 * through csv_number or format_fixed. An absent value leaves its field empty, so every line keeps
 * the header's column count.
 */
#include "csv_export.h"

#include <charconv>
#include <cmath>

#include "local_time.h"

namespace tgf::history {

namespace {
constexpr const char* kBom = "\xEF\xBB\xBF";
constexpr const char* kEol = "\r\n";

// An average has no decimals of its own; six are finer than any meter shows.
double rounded6(double v) { return std::round(v * 1e6) / 1e6; }
}  // namespace

std::string csv_text(const std::string& text) {
  std::string t = text;
  // The apostrophe goes in before quoting, so it ends up inside the quotes: -5,x becomes "'-5,x".
  if (!t.empty() && (t[0] == '=' || t[0] == '+' || t[0] == '-' || t[0] == '@')) t.insert(t.begin(), '\'');
  // A field with no comma, quote or line end is returned bare.
  if (t.find_first_of(",\"\r\n") == std::string::npos) return t;
  std::string q = "\"";
  for (char c : t) {
    // Each quote is doubled: a"b becomes "a""b".
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

std::string csv_number(double v) {
  // NaN or infinity gives an empty field, never a text a spreadsheet would misread.
  if (std::isnan(v) || std::isinf(v)) return {};
  char buf[64];
  // to_chars with no format gives the shortest text that reads back to the same double. 64 chars
  // hold any double.
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

namespace {
// "com3", or "plant/pc2 com3" for another station's meter.
std::string port_text(const std::string& station, int port) {
  const std::string com = "com" + std::to_string(port);
  return station.empty() ? com : station + " " + com;
}
}  // namespace

std::string trend_csv(const std::vector<MinuteRow>& rows) {
  std::string out = kBom;
  out += "时间,端口,表计,单位,最小流量,平均流量,最大流量,累计流量,应答次数,漏答次数,离线秒数";
  out += kEol;
  for (const MinuteRow& r : rows) {
    out += iso_local(r.minute) + "," + csv_text(port_text(r.station, r.port)) + "," + csv_text(r.name) + "," +
           csv_text(r.unit) + ",";
    // The three flow fields are written only when the minute has flow; otherwise they stay empty.
    // The average is rounded, so 1.23456789 becomes 1.234568.
    if (r.has_flow())
      out += csv_number(r.flow_min) + "," + csv_number(rounded6(r.flow_avg)) + "," + csv_number(r.flow_max) + ",";
    else
      out += ",,,";
    // Offline seconds are rounded to whole seconds.
    out += csv_text(r.total_text) + "," + std::to_string(r.replies) + "," + std::to_string(r.misses()) + "," +
           std::to_string(std::lround(r.offline_seconds)) + kEol;
  }
  return out;
}

std::string daily_csv(const std::vector<DayRow>& days) {
  std::string out = kBom;
  out += "日期,端口,表计,单位,首次读数,末次读数,用量,离线秒数,漏答次数,备注";
  out += kEol;
  for (const DayRow& d : days) {
    out += iso_local(d.day_start) + "," + csv_text(port_text(d.station, d.port)) + "," + csv_text(d.name) + "," +
           csv_text(total_unit(d.unit)) + ",";
    // Totals and consumption use the meter's own decimals. A day without any total leaves these
    // three fields empty.
    if (d.has_total)
      out += format_fixed(d.first_total, d.decimals) + "," + format_fixed(d.last_total, d.decimals) + "," +
             format_fixed(d.consumption, d.decimals) + ",";
    else
      out += ",,,";
    out += std::to_string(std::lround(d.offline_seconds)) + "," + std::to_string(d.misses) + "," +
           csv_text(day_note(d)) + kEol;
  }
  return out;
}

}  // namespace tgf::history
