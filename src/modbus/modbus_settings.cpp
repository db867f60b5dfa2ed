/*
 * Reads section [modbus], converting each GBK value to UTF-8 and checking its range; every
 * unusable value gets one log line and leaves the server off, though a bad enabled value stops
 * reading before the other keys are looked at.
 */
#include "modbus_settings.h"

#include <arpa/inet.h>

#include <climits>

#include "convert.h"
#include "gbk.h"
#include "profile.h"

namespace tgf {
namespace {

// The range is inclusive (for unit, 247 passes and 248 fails); unparsable or out-of-range text
// returns false and leaves out untouched.
bool read_number(const std::string& text, int lo, int hi, int& out) {
  try {
    const int v = str_to_int(text);
    if (v < lo || v > hi) return false;
    out = v;
    return true;
  } catch (const ConvertError&) {
    return false;
  }
}

std::string key_problem(const char* key, const std::string& value, const std::string& why) {
  return std::string("Modbus 设置 [modbus] ") + key + " 的值“" + value + "”无效（" + why + "），不启动 Modbus TCP 服务";
}

}  // namespace

ModbusSettings read_modbus_settings(const std::string& ini_path, const LogSink& log) {
  const ProfileFile ini(ini_path);
  auto text = [&](const char* key) { return gbk_to_utf8(ini.read_string(modbus_key::section, key, "")); };
  auto say = [&](const std::string& line) {
    if (log) log(line);
  };
  ModbusSettings s;
  const std::string enabled = text(modbus_key::enabled);
  int on = 0;
  // Any integer is accepted here, and any nonzero one switches the server on, so 2 counts as on.
  if (!enabled.empty() && !read_number(enabled, INT_MIN, INT_MAX, on)) {
    say(key_problem(modbus_key::enabled, enabled, "应为 0 或 1"));
    return s;
  }
  if (on == 0) return s;

  bool ok = true;
  // Every key is checked before deciding, so each bad one gets its own line rather than only the
  // first.
  if (auto v = text(modbus_key::listen); !v.empty()) {
    in_addr addr{};
    if (inet_pton(AF_INET, v.c_str(), &addr) != 1) {
      say(key_problem(modbus_key::listen, v, "应为 IPv4 地址，如 127.0.0.1 或 0.0.0.0"));
      ok = false;
    } else {
      s.listen = v;
    }
  }
  if (auto v = text(modbus_key::port); !v.empty() && !read_number(v, 1, 65535, s.port)) {
    say(key_problem(modbus_key::port, v, "应为 1 到 65535 的整数"));
    ok = false;
  }
  if (auto v = text(modbus_key::unit); !v.empty() && !read_number(v, 1, 247, s.unit)) {
    say(key_problem(modbus_key::unit, v, "应为 1 到 247 的整数"));
    ok = false;
  }
  if (auto v = text(modbus_key::idle_s); !v.empty() && !read_number(v, 1, 86400, s.idle_s)) {
    say(key_problem(modbus_key::idle_s, v, "应为 1 到 86400 的整数（秒）"));
    ok = false;
  }
  s.enabled = ok;
  return s;
}

}  // namespace tgf
