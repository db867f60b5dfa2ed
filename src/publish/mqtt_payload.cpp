/*
 * Builds the MQTT topic strings and the JSON payload of one reading. reading_json assembles the
 * object field by field. For flow and total it prefers json_decimal on the device's own text, so
 * the device's digits are kept. Otherwise it uses number on the parsed double, or null. Names,
 * units and states pass through json_string, which escapes them and replaces ill-formed UTF-8. The
 * time comes from iso8601_local, which depends on the process's local time zone.
 */
#include "mqtt_payload.h"

#include <charconv>
#include <cmath>
#include <ctime>

namespace tgf {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Locale-free (snprintf would write "0,5" under a German LC_NUMERIC).
std::string number(double v, int significant_digits) {
  char buf[64];
  // A zero means the shortest round-trip form. Otherwise the value is rounded to that many
  // significant digits, e.g. loss 0.12345 with 3 gives "0.123".
  const auto r = significant_digits > 0
                     ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, significant_digits)
                     : std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  // Integral results such as "2" become "2.0". Exponent forms such as "1.23e+03" are left as they
  // are.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// Length of the UTF-8 sequence starting at s[i], 0 when it is not well formed
// (overlong forms, surrogates and values above U+10FFFF included).
size_t utf8_length(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  size_t n;
  // lo and hi bound the second byte. 0xE0 and 0xF0 raise lo to reject overlong forms, 0xED lowers
  // hi to exclude surrogates, and 0xF4 lowers hi to stay at or below U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the string is rejected before any byte past the end is read.
  if (i + n > s.size()) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if (b(k) < 0x80 || b(k) > 0xBF) return 0;
  return n;
}

}  // namespace

std::string reading_topic(const std::string& prefix, int port) {
  return prefix + "/com" + std::to_string(port) + "/reading";
}

std::string state_topic(const std::string& prefix, int port) {
  return prefix + "/com" + std::to_string(port) + "/state";
}

std::string status_topic(const std::string& prefix) { return prefix + "/status"; }

std::string iso8601_local(Clock::time_point time) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  long milli = static_cast<long>(ms % 1000);
  // Before the epoch, % yields a negative remainder. For example, -1500 ms gives secs -1 and milli
  // -500, which becomes secs -2 and milli 500.
  if (milli < 0) {
    milli += 1000;
    --secs;
  }
  std::tm tm{};
  localtime_r(&secs, &tm);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  // tm_gmtoff is seconds east of UTC. For example, 28800 gives abs_min 480 and "+08:00", and
  // -12600 gives "-03:30".
  const long off = tm.tm_gmtoff;
  const long abs_min = (off < 0 ? -off : off) / 60;
  char out[64];
  std::snprintf(out, sizeof out, "%s.%03ld%c%02ld:%02ld", date, milli, off < 0 ? '-' : '+', abs_min / 60,
                abs_min % 60);
  return out;
}

std::string json_string(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      const size_t n = utf8_length(s, i);
      if (n == 0) {
        // Only the offending lead byte is replaced before scanning resumes at the next byte. Each
        // stray continuation byte after it gets its own U+FFFD.
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (u < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", u);
          out += esc;
        } else {
          out += c;
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

std::optional<std::string> json_decimal(std::string_view text) {
  std::string out;
  size_t i = 0;
  if (i < text.size() && text[i] == '-') {
    out += '-';
    ++i;
  }
  const size_t int_begin = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  std::string_view int_part = text.substr(int_begin, i - int_begin);
  std::string_view frac;
  if (i < text.size() && text[i] == '.') {
    const size_t frac_begin = ++i;
    while (i < text.size() && is_digit(text[i])) ++i;
    frac = text.substr(frac_begin, i - frac_begin);
  }
  // Everything must be consumed, so "1e5" stops at 'e' and fails. A lone "-" or "." fails because
  // both parts are empty.
  if (i != text.size() || (int_part.empty() && frac.empty())) return std::nullopt;
  // JSON forbids leading zeros and a bare point.
  while (int_part.size() > 1 && int_part.front() == '0') int_part.remove_prefix(1);
  out += int_part.empty() ? std::string_view("0") : int_part;
  if (!frac.empty()) {
    out += '.';
    out += frac;
  }
  return out;
}

std::string reading_json(const Reading& r) {
  std::string flow;
  // Only flow falls back to the parsed double when its text is not a plain decimal. Total has no
  // fallback and becomes null.
  if (auto d = json_decimal(r.flow_text)) flow = *d;
  else flow = std::isfinite(r.flow) ? number(r.flow, 0) : "null";
  const auto total = json_decimal(r.total_text);
  const std::string loss = std::isfinite(r.loss) ? number(r.loss, 3) : "null";

  std::string out;
  out.reserve(160 + r.name.size());
  out += "{\"time\":\"" + iso8601_local(r.time) + "\"";
  out += ",\"port\":" + std::to_string(r.port);
  out += ",\"name\":" + json_string(r.name);
  out += ",\"flow\":" + flow;
  out += ",\"unit\":" + json_string(r.unit);
  out += ",\"total\":" + (total ? *total : std::string("null"));
  out += ",\"loss\":" + loss;
  out += ",\"state\":" + json_string(r.state);
  out += '}';
  return out;
}

}  // namespace tgf
