// options.cpp - the small text syntax that describes a meter.
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "sim.h"

namespace tgfsim {
namespace {

// Plain ASCII digits, with no locale involved.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits only: strtol would also take blanks and a sign.
bool to_int(const std::string& s, int lo, int hi, int& out) {
  // With at most nine digits the value cannot overflow a long, so strtol's result needs no error
  // check; leading zeros pass, e.g. "0255" gives 255.
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (!is_digit(c)) return false;
  const long v = std::strtol(s.c_str(), nullptr, 10);
  // The range is checked after parsing: "256" for a port is rejected.
  if (v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

// A plain decimal number (digits, one point, an exponent) within [lo, hi]:
// strtod would also take "inf", "nan", hexadecimal and leading blanks, and a
// value beyond a double's range comes back as infinity. Such a value cast to
// the reply's integers is undefined and the meter would send a garbage total.
bool to_double(const std::string& s, double lo, double hi, double& out) {
  if (s.empty()) return false;
  size_t i = 0;
  // One optional sign; "-0" passes both the syntax and the range check, because -0.0 is not below
  // 0.
  if (s[i] == '+' || s[i] == '-') ++i;
  size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  // At least one mantissa digit, on either side of the point: ".5" and "5." pass, "." and "e3"
  // fail.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    // An exponent needs digits: "1e" and "1e+" fail.
    if (exp_digits == 0) return false;
  }
  // Any trailing character rejects the whole value, e.g. "1.5x", " 1" or "1 ".
  if (i != s.size()) return false;
  const double v = std::strtod(s.c_str(), nullptr);
  // Catches values whose syntax is valid but which are too large: "1e400" comes back from strtod
  // as infinity.
  if (!std::isfinite(v) || v < lo || v > hi) return false;
  out = v;
  return true;
}

// Returns -1 for anything that is not a hexadecimal digit; callers test for it.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Pairs of hexadecimal digits; blanks and ':' may stand between bytes, never
// inside one.
bool to_hex(const std::string& s, std::vector<uint8_t>& out) {
  std::vector<uint8_t> bytes;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == ' ' || s[i] == ':') {
      ++i;
      continue;
    }
    // A digit with no partner fails: "ABC" reads A and B as one byte, then finds C alone at the
    // end.
    if (i + 1 >= s.size()) return false;
    const int hi = hex_value(s[i]), lo = hex_value(s[i + 1]);
    // A separator between the two digits of a byte is not a digit, so "D 2" fails here.
    if (hi < 0 || lo < 0) return false;
    // High digit first: "D2" gives 13 << 4 | 2 = 210.
    bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
    i += 2;
  }
  // Empty text, or text made only of separators, is rejected, so reply= always yields at least one
  // byte.
  if (bytes.empty()) return false;
  out = std::move(bytes);
  return true;
}

bool to_fault(const std::string& s, Fault& out) {
  // The option names differ from the enum for two entries: "short" and "long" map to short_reply
  // and long_reply.
  static const struct {
    const char* name;
    Fault fault;
  } names[] = {{"none", Fault::none},   {"silent", Fault::silent}, {"short", Fault::short_reply},
               {"long", Fault::long_reply}, {"split", Fault::split}, {"noise", Fault::noise},
               {"vanish", Fault::vanish}};
  for (const auto& n : names) {
    if (s == n.name) {
      out = n.fault;
      return true;
    }
  }
  return false;
}

// What a field takes, for the error message.
std::string expected(const std::string& key) {
  static const struct {
    const char* key;
    const char* what;
  } forms[] = {
      {"port", "a whole number 0..255"},   {"addr", "a whole number 1..255"},
      {"text", "a non-empty text"},        {"fs", "a decimal number above 0, at most 1e9"},
      {"total", "a decimal number 0..1e12"}, {"flow", "a decimal number 0..1e9"},
      {"var", "a decimal number from 0 to below 1"},
      {"delay", "milliseconds 0..3600000"}, {"baud", "a whole number 0..4000000"},
      {"whole", "0 or 1"},
      {"fault", "none, silent, short, long, split, noise or vanish"},
      {"split_ms", "milliseconds 0..3600000"}, {"extra", "a whole number 1..120"},
      {"noise_ms", "milliseconds 1..3600000"}, {"vanish_after", "milliseconds 1..3600000"},
      {"vanish_for", "milliseconds 1..3600000"},
      {"ramp_to", "a decimal number 0..1e9"}, {"ramp_s", "seconds 0..31622400"},
      {"step_at", "seconds 0..31622400"},   {"step_flow", "a decimal number 0..1e9"},
      {"back_at", "seconds 0..31622400"},   {"back_by", "a decimal number 0..1e12"},
      {"stall_at", "seconds 0..31622400"},
      {"reply", "pairs of hexadecimal digits, e.g. 000012345678D204"},
  };
  for (const auto& f : forms)
    if (key == f.key) return std::string(" (expected ") + f.what + ")";
  // parse_meter calls this only on a failed value, which happens only for keys it already knows.
  return "";
}

}  // namespace

bool parse_meter(const std::string& text, MeterConfig& out, std::string& error) {
  // Fields go into a local copy, so out is left untouched on any error.
  MeterConfig m;
  bool have_port = false;
  std::stringstream in(text);
  std::string field;
  // One hour: 3600 × 1000 = 3,600,000 ms.
  constexpr int max_ms = 3600 * 1000;
  // Fields are split at every comma, so a text= value cannot hold one; an empty field such as the
  // one in "port=1,,fs=5" has no '=' and fails, while a trailing comma adds no field.
  while (std::getline(in, field, ',')) {
    // Only the first '=' splits, so "text=A=B" sets the text "A=B".
    const size_t eq = field.find('=');
    if (eq == std::string::npos) {
      error = "meter field \"" + field + "\" is not key=value";
      return false;
    }
    const std::string key = field.substr(0, eq);
    const std::string value = field.substr(eq + 1);
    bool ok = true;
    if (key == "port") {
      // A field given twice takes its last value; have_port follows the last port= field.
      ok = to_int(value, 0, 255, m.port);
      have_port = ok;
    } else if (key == "addr") {
      ok = to_int(value, 1, 255, m.address);
    } else if (key == "text") {
      ok = !value.empty();
      // An address of 0 selects text matching in the simulator, so the order matters:
      // "text=RD,addr=2" answers the byte 2 and ignores the text.
      m.text = value;
      m.address = 0;
    } else if (key == "fs") {
      // to_double admits 0, so the extra test keeps a zero full scale out.
      ok = to_double(value, 0, kMaxFullScale, m.full_scale) && m.full_scale > 0;
    } else if (key == "total") {
      ok = to_double(value, 0, kMaxTotal, m.total);
    } else if (key == "flow") {
      ok = to_double(value, 0, kMaxFlow, m.flow);
    } else if (key == "var") {
      // Below 1 so that 1 + wander, with wander within ±var, stays above 0 and the wandering flow
      // never flips sign.
      ok = to_double(value, 0, 1, m.flow_variation) && m.flow_variation < 1;
    } else if (key == "delay") {
      ok = to_int(value, 0, max_ms, m.delay_ms);
    } else if (key == "baud") {
      // 0 means the reply goes out in one write, with no pacing.
      ok = to_int(value, 0, 4000000, m.pace_baud);
    } else if (key == "whole") {
      int whole = 0;
      ok = to_int(value, 0, 1, whole);
      // Only 0 or 1 is accepted; any other value has already failed in to_int.
      m.pace_whole = whole == 1;
    } else if (key == "fault") {
      ok = to_fault(value, m.fault);
    } else if (key == "split_ms") {
      ok = to_int(value, 0, max_ms, m.split_pause_ms);
    } else if (key == "extra") {
      ok = to_int(value, 1, 120, m.long_extra);
    } else if (key == "noise_ms") {
      ok = to_int(value, 1, max_ms, m.noise_every_ms);
    } else if (key == "vanish_after") {
      ok = to_int(value, 1, max_ms, m.vanish_after_ms);
    } else if (key == "vanish_for") {
      ok = to_int(value, 1, max_ms, m.vanish_for_ms);
    } else if (key == "ramp_to") {
      // All change fields have a lower bound of 0, so the negative "no change" values cannot be
      // written in this syntax; leaving the field out is the only way to get one.
      ok = to_double(value, 0, kMaxFlow, m.ramp_to);
    } else if (key == "ramp_s") {
      ok = to_double(value, 0, kMaxSeconds, m.ramp_s);
    } else if (key == "step_at") {
      ok = to_double(value, 0, kMaxSeconds, m.step_at_s);
    } else if (key == "step_flow") {
      ok = to_double(value, 0, kMaxFlow, m.step_flow);
    } else if (key == "back_at") {
      ok = to_double(value, 0, kMaxSeconds, m.back_at_s);
    } else if (key == "back_by") {
      ok = to_double(value, 0, kMaxTotal, m.back_by);
    } else if (key == "stall_at") {
      ok = to_double(value, 0, kMaxSeconds, m.stall_at_s);
    } else if (key == "reply") {
      ok = to_hex(value, m.fixed_reply);
    } else {
      error = "unknown meter field \"" + key + "\"";
      return false;
    }
    if (!ok) {
      error = "bad value \"" + value + "\" for meter field \"" + key + "\"" + expected(key);
      return false;
    }
  }
  // A port= whose value fails has already returned above, so this catches only a missing field,
  // including empty text.
  if (!have_port) {
    error = "meter \"" + text + "\" has no port=N";
    return false;
  }
  // Copied out only once every field has passed.
  out = m;
  return true;
}

// A raw string literal, so the help text reads exactly as printed.
std::string usage() {
  return R"(tgfsim - simulated target flowmeters on pseudo-terminals

usage: tgfsim [--dir FOLDER] --meter FIELDS [--meter FIELDS ...] [--seconds N]

  --dir FOLDER   port folder for the comN links (default: ports); created if missing
  --meter FIELDS one meter, comma-separated key=value fields:
      port=N          COM number 0..255 (required), linked as FOLDER/comN
      addr=N          request byte 1..255 (default 1)
      text=T          answer the text request T instead of an address byte (no commas)
      fs=X            full scale (default 50); decides the decimals
      total=X         start total (default 0)
      flow=X          start flow (default half the full scale)
      var=X           relative wander of the flow (default 0.02)
      delay=MS        reply delay after the request (default 0)
      baud=B          send the reply byte by byte at B baud (default 0: one write)
      whole=1         with baud=B: the reply in one write when its last byte would
                      have gone out (as a USB adapter delivers a frame)
      fault=F         none | silent | short | long | split | noise | vanish
      split_ms=MS     pause inside a split reply (default 100)
      extra=N         extra bytes of a long reply (default 1)
      noise_ms=MS     period of unsolicited bytes (default 500)
      vanish_after=MS time present between outages (default 1000)
      vanish_for=MS   length of an outage (default 1000)
      reply=HEX       answer with exactly these bytes, e.g. reply=000012345678D204
    changes over time (seconds from the meter's start, decimals allowed):
      ramp_to=X       the flow moves in a straight line from its start value to X ...
      ramp_s=S        ... over S seconds (default 0: at once), and stays at X
      step_at=S       from second S on the flow is step_flow (default 0)
      step_flow=X
      back_at=S       at second S the total falls by back_by (not below 0), once
      back_by=X
      stall_at=S      from second S on the total stands still while the flow goes on
  --seconds N    stop after N seconds (default: run until SIGINT or SIGTERM)
  --help         this text

The reply is 6 bytes packed BCD total (decimals+2 fraction digits) and the flow
times 10^decimals as 16-bit little-endian; decimals: fs<10 4, <100 3, <1000 2,
<10000 1, else 0. The links are removed on exit.

example: tgfsim --dir ports --meter port=3,addr=1,fs=50 --meter port=4,text=RD,fs=1,fault=silent
         tgfsim --dir ports --meter port=5,fs=100,flow=40,step_at=30,step_flow=70,back_at=90,back_by=5
)";
}

}  // namespace tgfsim
