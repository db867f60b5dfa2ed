// The publisher's settings: section [mqtt] of tgfmon.ini (GBK like every file
// the program reads), turned into UTF-8 values ready for the broker.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tgf {

// Section and key names in tgfmon.ini.
namespace mqtt_key {
inline constexpr const char* section = "mqtt";
inline constexpr const char* enabled = "enabled";
inline constexpr const char* host = "host";
inline constexpr const char* port = "port";
inline constexpr const char* topic = "topic";
inline constexpr const char* client_id = "client_id";
inline constexpr const char* username = "username";
inline constexpr const char* password_file = "password_file";
inline constexpr const char* tls_ca = "tls_ca";
inline constexpr const char* qos = "qos";
inline constexpr const char* backlog_days = "backlog_days";
inline constexpr const char* backlog_mb = "backlog_mb";
inline constexpr const char* ha_discovery = "ha_discovery";
inline constexpr const char* ha_prefix = "ha_prefix";
inline constexpr const char* keepalive = "keepalive";
}  // namespace mqtt_key

// Where a broker is and how to log in: the keys [mqtt] and [plant] share.
struct BrokerLogin {
  std::string host = "localhost";
  int port = 1883;
  std::string username;   // empty: log in without a name
  std::optional<std::string> password;  // the first line of password_file, when given
  std::string tls_ca;     // CA certificate file; empty: plain TCP
};

struct MqttSettings : BrokerLogin {
  bool enabled = false;
  std::string topic;      // prefix of every topic, no trailing '/'
  std::string client_id;
  int qos = 1;
  // Seconds between pings when idle; the broker sends the will after 1.5 times
  // this without a word, so a PC that lost power is seen offline that late.
  int keepalive = 30;
  // Readings that wait for the broker on disk: the oldest go beyond either bound.
  int backlog_days = 7;
  int backlog_mb = 512;
  // Home Assistant's discovery: retained sensor configs under ha_prefix.
  bool ha_discovery = false;
  std::string ha_prefix = "homeassistant";
};

// One line for the program's log, UTF-8.
using LogSink = std::function<void(const std::string& utf8)>;

class ProfileFile;

// How a bad value of `section` is reported: "MQTT 设置 [mqtt] port 的值“x”无效（why），不发布读数".
struct KeyProblem {
  std::string what;         // "MQTT 设置 [mqtt]"
  std::string consequence;  // "不发布读数"
  std::string operator()(const char* key, const std::string& value, const std::string& why) const;
};

// Reads host, port, username, password_file and tls_ca of `section` into
// `out` (relative paths against the settings file's folder), one log line per
// unusable value; false when any was.
bool read_broker_login(const ProfileFile& ini, const std::string& ini_path, const char* section,
                       const KeyProblem& problem, const LogSink& log, BrokerLogin& out);

// A whole number within [lo, hi] of the settings file into out; false leaves out as it was.
bool read_setting_number(const std::string& text, int lo, int hi, int& out);

// "tgfmon/<hostname>".
std::string default_mqtt_topic();

// "tgfmon-<hostname>-<first 8 digits of /etc/machine-id>". The broker drops the
// older of two clients with one id, so the id must differ between PCs even when
// cloned installations share a hostname; the machine id stays across reboots.
std::string default_mqtt_client_id();

// Reads section [mqtt] of the settings file. A missing file or key gives the
// default; a blank value too. When publishing is switched on but a value is
// unusable (port not 1..65535, qos not 0..2, backlog_days not 1..3650,
// backlog_mb not 1..1048576, keepalive not 5..3600, ha_discovery not 0/1, a prefix or topic with a wildcard, a password
// or CA file that cannot be read, a password file that others than its owner
// may write) each problem gets one log line naming the key and its value, and
// the result has publishing off. A password file others may read is used, with
// a log line that says so and the chmod that helps.
MqttSettings read_mqtt_settings(const std::string& ini_path, const LogSink& log);

}  // namespace tgf
