/*
 * Turns alarm events and rows into the text seen outside the engine: the traffic log's lines, the
 * MQTT topic names and the JSON payloads. Numbers go through value_text, so logs and payloads show
 * a value the same way, and a non-finite value becomes null in JSON. Times are written as local
 * time, either as HH:MM:SS in log lines or through iso8601_local in payloads.
 */
#include "alarm_text.h"

#include <charconv>
#include <cmath>
#include <ctime>

#include "mqtt_payload.h"

namespace tgf::alarm {
namespace {

std::string clock_text(Clock::time_point t) {
  const std::time_t secs = Clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  // By hand, as time_of_day_text: no locale may change the digits or separators.
  char buf[16];
  // tm_hour, tm_min and tm_sec each fit two digits, so the 16-byte buffer cannot overflow.
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string json_number(double v) { return std::isfinite(v) ? value_text(v) : "null"; }

// What follows the kind's word in a raise line: the value against its limit.
std::string raise_detail(const AlarmEvent& e) {
  // A missing value or limit drops the whole detail, and the kind's word then stands alone in the
  // line.
  const bool both = std::isfinite(e.value) && std::isfinite(e.limit);
  switch (e.kind) {
    case Kind::high: return both ? " " + value_text(e.value) + " > " + value_text(e.limit) : "";
    case Kind::low:
    case Kind::backwards: return both ? " " + value_text(e.value) + " < " + value_text(e.limit) : "";
    case Kind::stall:
      // For stall, `limit` holds minutes and is rounded to a whole number. For example, 14.6 shows
      // as 15 分钟.
      return both ? " 流量 " + value_text(e.value) + "，累计 " + std::to_string(std::lround(e.limit)) + " 分钟未增长"
                  : "";
    case Kind::offline:
    case Kind::definition: return "";
  }
  return "";
}

}  // namespace

std::string value_text(double v) {
  if (std::isnan(v)) return {};
  char buf[64];
  // to_chars without a format gives the shortest text that reads back as exactly v.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  // ".0" is added only when the text has no point, exponent or 'n'. So 70 becomes "70.0", while
  // "1e+20" and "inf" are left as they are.
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

std::string log_line(const AlarmEvent& e) {
  std::string line = "[" + clock_text(e.time) + "]:com" + std::to_string(e.port);
  const std::string count = std::to_string(e.count);
  switch (e.type) {
    case AlarmEvent::Type::raise:
      if (e.chatter) return line + " 频繁报警 " + kind_text(e.kind) + "（已出现 " + count + " 次）";
      return line + " 报警 " + kind_text(e.kind) + raise_detail(e);
    case AlarmEvent::Type::clear:
      if (e.chatter) return line + " 频繁报警结束 " + kind_text(e.kind) + "（共 " + count + " 次）";
      return line + " 报警解除 " + kind_text(e.kind);
    case AlarmEvent::Type::ack: return line + " 报警确认 " + kind_text(e.kind) + " (" + e.operator_name + ")";
    // A repeat returns an empty string so that the caller writes no log line for it.
    case AlarmEvent::Type::repeat: return {};
    case AlarmEvent::Type::shelve:
      return line + " 报警搁置 " + kind_text(e.kind) + " 至 " + clock_text(e.shelf.until) + " (" + e.operator_name +
             "：" + e.shelf.reason + ")";
    case AlarmEvent::Type::unshelve:
      return line + " 取消搁置 " + kind_text(e.kind) +
             (e.operator_name.empty() ? std::string("（搁置到期）") : " (" + e.operator_name + ")");
  }
  return line;
}

static std::string shelf_json(const Shelf& shelf) {
  if (!shelf.on) return "\"shelved\":false,\"shelved_until\":null";
  return "\"shelved\":true,\"shelved_until\":\"" + iso8601_local(shelf.until) + "\"";
}

std::string alarm_rate_topic(const std::string& prefix) { return prefix + "/alarm_rate"; }

std::string alarm_rate_json(int raised, int limit) {
  // The flood flag is raised only when `raised` is strictly greater than `limit`. A window of 10
  // is always written, whatever span the caller counted.
  return "{\"window_min\":10,\"raised\":" + std::to_string(raised) + ",\"flood\":" +
         (raised > limit ? "true" : "false") + "}";
}

std::string port_alarm_topic(const std::string& prefix, int port) {
  return prefix + "/com" + std::to_string(port) + "/alarm";
}

std::string alarm_event_topic(const std::string& prefix) { return prefix + "/alarm"; }

std::string port_alarm_json(int port, const std::vector<AlarmRow>& rows) {
  std::string out = "{\"port\":" + std::to_string(port) + ",\"active\":[";
  bool first = true;
  for (const AlarmRow& r : rows) {
    // Only active rows of this port are listed. A port with none still gets a payload, with
    // "active":[], which replaces whatever retained state was there before.
    if (!r.active || r.port != port) continue;
    // A comma is written before every entry except the first, which keeps the array valid JSON.
    if (!first) out += ',';
    first = false;
    out += "{\"kind\":\"";
    out += kind_code(r.kind);
    out += "\",\"text\":" + json_string(kind_text(r.kind));
    out += ",\"since\":\"" + iso8601_local(r.raised) + "\"";
    out += ",\"acked\":";
    out += r.acked ? "true" : "false";
    out += ",\"value\":" + json_number(r.value);
    out += ",\"limit\":" + json_number(r.limit);
    out += "," + shelf_json(r.shelf);
    out += ",\"chatter\":";
    out += r.chatter ? "true" : "false";
    out += ",\"count\":" + std::to_string(r.count);
    out += '}';
  }
  out += "]}";
  return out;
}

std::string alarm_event_json(const AlarmEvent& e) {
  std::string out = "{\"event\":\"";
  out += event_type_code(e.type);
  out += "\",\"id\":" + std::to_string(e.id);
  out += ",\"time\":\"" + iso8601_local(e.time) + "\"";
  out += ",\"port\":" + std::to_string(e.port);
  out += ",\"name\":" + json_string(e.name);
  out += ",\"kind\":\"";
  out += kind_code(e.kind);
  out += "\",\"text\":" + json_string(kind_text(e.kind));
  out += ",\"since\":\"" + iso8601_local(e.raised) + "\"";
  out += ",\"value\":" + json_number(e.value);
  out += ",\"limit\":" + json_number(e.limit);
  out += ",\"operator\":";
  // An unshelve without a name came from expiry, so it gets "operator":null just like raise, clear
  // and repeat events.
  const bool by_someone = e.type == AlarmEvent::Type::ack || e.type == AlarmEvent::Type::shelve ||
                         (e.type == AlarmEvent::Type::unshelve && !e.operator_name.empty());
  out += by_someone ? json_string(e.operator_name) : std::string("null");
  out += "," + shelf_json(e.shelf);
  out += ",\"chatter\":";
  out += e.chatter ? "true" : "false";
  out += ",\"count\":" + std::to_string(e.count);
  if (e.type == AlarmEvent::Type::shelve) out += ",\"reason\":" + json_string(e.shelf.reason);
  out += '}';
  return out;
}

}  // namespace tgf::alarm
