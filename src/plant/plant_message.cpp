/*
 * Turns a topic and its payload from another station into a PlantMessage, or refuses it with a
 * Chinese reason and a PlantRefusal kind. parse_plant_message checks size and topic first, then
 * splits off the last level. Status and state payloads must be one of a few exact words, while
 * reading and alarm payloads go through json::parse and then read_reading or read_alarms. Those
 * helpers share one Refusal, which writes the reason and kind and returns false, so each check can
 * end in one return. PlantLimits bound a number's text, a name's length in characters and a
 * reading's time, which parse_iso8601 reads from the payload.
 */
#include "plant_message.h"

#include <cmath>
#include <ctime>
#include <limits>

#include "json_value.h"

namespace tgf {
namespace {

using json::Value;
using Type = Value::Type;

// A port's alarm list cannot be longer than the kinds there are, with room.
constexpr std::size_t kMaxAlarms = 32;

// Accepts "com" plus one to three digits, so n never exceeds 999 and cannot overflow: "com3" gives
// 3, "com0" gives 0, and "com256" is refused by the bound below. port is written only on success.
bool port_level(std::string_view level, int& port) {
  if (level.size() < 4 || level.size() > 6 || level.substr(0, 3) != "com") return false;
  int n = 0;
  for (char c : level.substr(3)) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (level.size() > 4 && level[3] == '0') return false;  // "com03" is no port name of ours
  if (n > 255) return false;
  port = n;
  return true;
}

// Where a refusal's reason and kind go.
struct Refusal {
  std::string* why;
  PlantRefusal* reason;
  const PlantLimits& limits;

  // Always returns false, so a check can record and end in a single return; the kind defaults to
  // malformed, the bucket for anything without a refusal of its own.
  bool operator()(std::string text, PlantRefusal kind = PlantRefusal::malformed) const {
    if (why) *why = std::move(text);
    if (reason) *reason = kind;
    return false;
  }
};

// A line break or other control character in a name would forge lines of the
// log and the journal, and break the rows that show it.
bool has_control(std::string_view s) {
  // Bytes at or above 0x80 pass, so multi-byte UTF-8 characters are never taken for controls.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// Characters of well-formed UTF-8: every byte but the continuation bytes.
std::size_t characters(std::string_view s) {
  std::size_t n = 0;
  // Counts every byte not of the form 10xxxxxx, one per character: "流量" is six bytes and two
  // characters.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// An absent value is refused only when required; otherwise it returns true and out keeps what it
// held. Length is counted in characters, so a 64-character Chinese name of 192 bytes still fits
// max_name 64.
bool short_text(const Value* v, std::string& out, bool required, const char* key, const Refusal& fail) {
  if (!v) return required ? fail(std::string("缺少 ") + key) : true;
  if (!v->is(Type::string)) return fail(std::string(key) + " 应为字符串");
  if (characters(v->text) > fail.limits.max_name)
    return fail(std::string(key) + " 过长（" + std::to_string(characters(v->text)) + " 个字符，最多 " +
                    std::to_string(fail.limits.max_name) + " 个）",
                PlantRefusal::long_name);
  if (has_control(v->text)) return fail(std::string(key) + " 含控制字符");
  out = v->text;
  return true;
}

// A number written with more digits than any meter gives would cost memory
// and history for nothing.
bool number_fits(const Value& v, const char* key, const Refusal& fail) {
  // text is the number as the sender wrote it, so "1.500000" counts eight characters although its
  // value is short.
  if (v.text.size() <= fail.limits.max_number) return true;
  return fail(std::string(key) + " 的数字过长（" + std::to_string(v.text.size()) + " 个字符，最多 " +
                  std::to_string(fail.limits.max_number) + " 个）",
              PlantRefusal::long_number);
}

std::string local_text(Clock::time_point t) {
  const std::time_t s = Clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&s, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

bool read_reading(const Value& doc, PlantMessage& m, const Refusal& fail) {
  if (!doc.is(Type::object)) return fail("读数应为 JSON 对象");
  Reading& r = m.reading;
  r.port = m.port;
  r.time = m.arrived;
  if (const Value* p = doc.get("port")) {
    if (p->is(Type::number) && !number_fits(*p, "port", fail)) return false;
    // The optional port must be written exactly as the topic's port: under com3, "3" passes while
    // "3.0" or "03" fail. The length check runs first, so an overlong number is counted as
    // long_number, not malformed.
    if (!p->is(Type::number) || p->text != std::to_string(m.port)) return fail("port 与主题中的串口号不符");
  }
  const Value* flow = doc.get("flow");
  if (flow && flow->is(Type::number) && !number_fits(*flow, "flow", fail)) return false;
  if (!flow || !flow->is(Type::number) || !std::isfinite(flow->number)) return fail("flow 应为数字");
  r.flow_text = flow->text;
  r.flow = flow->number;
  const Value* total = doc.get("total");
  if (!total) return fail("缺少 total");
  if (total->is(Type::number) && !number_fits(*total, "total", fail)) return false;
  // total must be present but may be null, which stores NaN and leaves total_text unset; any other
  // type, or a non-finite number, is refused.
  if (total->is(Type::number) && std::isfinite(total->number)) {
    r.total_text = total->text;
    r.total = total->number;
  } else if (total->is(Type::null)) {
    r.total = std::numeric_limits<double>::quiet_NaN();
  } else {
    return fail("total 应为数字或 null");
  }
  // unit is required; name and state may be absent, keeping the Reading's defaults.
  if (!short_text(doc.get("unit"), r.unit, true, "unit", fail)) return false;
  if (!short_text(doc.get("name"), r.name, false, "name", fail)) return false;
  if (!short_text(doc.get("state"), r.state, false, "state", fail)) return false;
  if (const Value* loss = doc.get("loss")) {
    if (loss->is(Type::number) && !number_fits(*loss, "loss", fail)) return false;
    if (!loss->is(Type::number) || !std::isfinite(loss->number)) return fail("loss 应为数字");
    r.loss = loss->number;
  }
  if (const Value* time = doc.get("time")) {
    if (!time->is(Type::string)) return fail("time 应为字符串");
    // A time string that parse_iso8601 cannot read is not refused: the reading keeps the arrival
    // time set above.
    if (const auto t = parse_iso8601(time->text)) r.time = *t;
  }
  // A time far ahead would make rows of years to come; one older than any
  // backlog keeps is no reading still on its way.
  const PlantLimits& lim = fail.limits;
  // With the default max_ahead of 300 seconds the text says "5 分钟". A reading without its own time
  // has r.time equal to arrived and passes both bounds.
  if (r.time > m.arrived + lim.max_ahead)
    return fail("时间 " + local_text(r.time) + " 超前本机时钟 " + std::to_string(lim.max_ahead.count() / 60) +
                    " 分钟以上",
                PlantRefusal::future);
  // A max_age of zero disables this bound; with backlog_days 7 the subscriber passes 604800
  // seconds, shown as 7 days.
  if (lim.max_age.count() > 0 && r.time < m.arrived - lim.max_age)
    return fail("时间 " + local_text(r.time) + " 早于 " + std::to_string(lim.max_age.count() / 86400) +
                    " 天前（[mqtt] backlog_days）",
                PlantRefusal::too_old);
  return true;
}

bool read_alarms(const Value& doc, PlantMessage& m, const Refusal& fail) {
  if (!doc.is(Type::object)) return fail("报警列表应为 JSON 对象");
  const Value* active = doc.get("active");
  if (!active || !active->is(Type::array)) return fail("active 应为数组");
  // The count is checked before any item is read. Items are then appended in order, so a bad item
  // leaves partial alarms only in a message that is itself discarded.
  if (active->items.size() > kMaxAlarms) return fail("报警过多");
  for (const Value& a : active->items) {
    std::string text;
    if (!a.is(Type::object)) return fail("报警项应为对象");
    if (!short_text(a.get("text"), text, true, "text", fail)) return false;
    m.alarms.push_back(std::move(text));
  }
  return true;
}

bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (word == w) return true;
  return false;
}

}  // namespace

// Splits the topic as parse_plant_message does but checks nothing, so a station can be named even
// for a message that will be refused. "a/b/status" gives "a/b", "a/com3/reading" gives "a",
// "x/reading" gives "x", and a topic whose last slash is its first character gives empty.
std::string station_of_topic(std::string_view topic) {
  const auto last = topic.rfind('/');
  if (last == std::string_view::npos || last == 0) return {};
  const std::string_view kind = topic.substr(last + 1);
  if (kind == "status") return std::string(topic.substr(0, last));
  const auto second = topic.rfind('/', last - 1);
  if (second == std::string_view::npos || second == 0) return std::string(topic.substr(0, last));
  return std::string(topic.substr(0, second));
}

const char* plant_refusal_text(PlantRefusal r) {
  switch (r) {
    case PlantRefusal::malformed: return "格式无效";
    case PlantRefusal::long_number: return "数字过长";
    case PlantRefusal::long_name: return "名称过长";
    case PlantRefusal::future: return "时间超前";
    case PlantRefusal::too_old: return "时间过旧";
    case PlantRefusal::station_cap: return "站点数已满";
  }
  return "?";
}

std::optional<PlantMessage> parse_plant_message(std::string_view topic, std::string_view payload,
                                                Clock::time_point arrived, std::string* why,
                                                const PlantLimits& limits, PlantRefusal* reason) {
  // why and reason are reset first, so a caller reusing them never sees an earlier message's
  // outcome.
  if (why) why->clear();
  if (reason) *reason = PlantRefusal::malformed;
  const Refusal fail{why, reason, limits};
  auto refuse = [&](std::string text, PlantRefusal kind = PlantRefusal::malformed) -> std::optional<PlantMessage> {
    fail(std::move(text), kind);
    return std::nullopt;
  };
  PlantMessage m;
  m.arrived = arrived;
  if (payload.size() > kMaxPlantPayload) return refuse("消息过大（" + std::to_string(payload.size()) + " 字节）");
  if (!json::valid_utf8(topic)) return refuse("主题不是有效的 UTF-8");
  if (has_control(topic)) return refuse("主题含控制字符");
  const auto last = topic.rfind('/');
  if (last == std::string_view::npos || last == 0) return refuse("主题不属于任何站点");
  auto station_fits = [&](std::string_view station) {
    return characters(station) <= limits.max_name;
  };
  auto long_station = [&](std::string_view station) {
    return refuse("站点名过长（" + std::to_string(characters(station)) + " 个字符，最多 " +
                      std::to_string(limits.max_name) + " 个）",
                  PlantRefusal::long_name);
  };
  const std::string_view kind = topic.substr(last + 1);
  // For a status the station is everything before the last slash and may itself hold slashes. The
  // payload must equal a word byte for byte, so "online\n" is refused.
  if (kind == "status") {
    m.kind = PlantMessage::Kind::status;
    if (!station_fits(topic.substr(0, last))) return long_station(topic.substr(0, last));
    m.station = topic.substr(0, last);
    m.word = payload;
    if (!one_of(m.word, {"online", "offline"})) return refuse("站点状态应为 online 或 offline");
    return m;
  }
  const auto second = topic.rfind('/', last - 1);
  // The level before the kind must be a port name, and the station is everything before it:
  // "site/a/com12/state" gives station "site/a" and port 12.
  if (second == std::string_view::npos || second == 0 || !port_level(topic.substr(second + 1, last - second - 1), m.port))
    return refuse("主题不是 <站点>/com<N>/…");
  if (!station_fits(topic.substr(0, second))) return long_station(topic.substr(0, second));
  m.station = topic.substr(0, second);
  if (kind == "state") {
    m.kind = PlantMessage::Kind::port_state;
    m.word = payload;
    if (!one_of(m.word, {"online", "offline", "gone", "bad"}))
      return refuse("串口状态应为 online、offline、gone 或 bad");
    return m;
  }
  const bool reading = kind == "reading";
  if (!reading && kind != "alarm") return refuse("未知的主题 " + std::string(kind.substr(0, 40)));
  m.kind = reading ? PlantMessage::Kind::reading : PlantMessage::Kind::alarms;
  std::string json_why;
  const auto doc = json::parse(payload, &json_why);
  if (!doc) return refuse("JSON 无效（" + json_why + "）");
  // The readers write their own reason and kind through fail, so nothing more is set here.
  if (reading ? !read_reading(*doc, m, fail) : !read_alarms(*doc, m, fail)) return std::nullopt;
  return m;
}

std::optional<Clock::time_point> parse_iso8601(std::string_view t) {
  auto num = [&](size_t at, size_t len, int& out) {
    if (at + len > t.size()) return false;
    out = 0;
    for (size_t i = at; i < at + len; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      out = out * 10 + (t[i] - '0');
    }
    return true;
  };
  int Y, M, D, h, m, s;
  // The first nineteen characters must be "YYYY-MM-DDThh:mm:ss". A length of at least twenty
  // leaves room for the shortest zone, "Z".
  if (t.size() < 20 || !num(0, 4, Y) || t[4] != '-' || !num(5, 2, M) || t[7] != '-' || !num(8, 2, D) ||
      t[10] != 'T' || !num(11, 2, h) || t[13] != ':' || !num(14, 2, m) || t[16] != ':' || !num(17, 2, s))
    return std::nullopt;
  if (M < 1 || M > 12 || D < 1 || D > 31 || h > 23 || m > 59 || s > 60) return std::nullopt;
  // The clock counts nanoseconds: years far from ours do not fit in it, and no meter reads there.
  if (Y < 1900 || Y > 2200) return std::nullopt;
  size_t at = 19;
  int ms = 0;
  if (at < t.size() && t[at] == '.') {
    ++at;
    int digits = 0;
    // Any number of fraction digits is read but only the first three count: ".25" becomes 250 ms
    // and ".1234" becomes 123 ms.
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
      if (digits < 3) ms = ms * 10 + (t[at] - '0');
      ++digits, ++at;
    }
    if (digits == 0) return std::nullopt;
    for (int d = digits; d < 3; ++d) ms *= 10;
  }
  int offset_min = 0;
  if (at < t.size() && t[at] == 'Z') {
    ++at;
  } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
    int oh, om;
    // The offset must be "+hh:mm" or "-hh:mm" exactly; "+0800" fails because t[at + 3] is not ':'.
    if (!num(at + 1, 2, oh) || at + 3 >= t.size() || t[at + 3] != ':' || !num(at + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offset_min = (t[at] == '-' ? -1 : 1) * (oh * 60 + om);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != t.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = Y - 1900;
  tm.tm_mon = M - 1;
  tm.tm_mday = D;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  // timegm reads the fields as UTC, then the offset is subtracted: "15:21:04+08:00" has offset_min
  // 480 and gives 07:21:04 UTC.
  const std::time_t utc = timegm(&tm) - static_cast<std::time_t>(offset_min) * 60;
  return Clock::from_time_t(utc) + std::chrono::milliseconds(ms);
}

}  // namespace tgf
