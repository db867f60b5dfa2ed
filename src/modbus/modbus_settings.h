// The Modbus TCP server's settings: section [modbus] of tgfmon.ini.
#pragma once

#include <functional>
#include <string>

namespace tgf {

// One line for the program's log, UTF-8 (the same type the publisher takes).
using LogSink = std::function<void(const std::string& utf8)>;

namespace modbus_key {
inline constexpr const char* section = "modbus";
inline constexpr const char* enabled = "enabled";
inline constexpr const char* listen = "listen";
inline constexpr const char* port = "port";
inline constexpr const char* unit = "unit";
inline constexpr const char* idle_s = "idle_s";
}  // namespace modbus_key

struct ModbusSettings {
  bool enabled = false;
  std::string listen = "127.0.0.1";  // an IPv4 address; 0.0.0.0 for every interface
  int port = 1502;                   // 502 needs root or CAP_NET_BIND_SERVICE
  int unit = 1;                      // the unit id the server answers to (0 and 255 too)
  int idle_s = 60;                   // a client silent this long is closed
};

// Reads section [modbus]. A missing key or blank value gives the default. With
// the server switched on, each unusable value gets one log line naming the key,
// and the result has the server off.
ModbusSettings read_modbus_settings(const std::string& ini_path, const LogSink& log);

}  // namespace tgf
