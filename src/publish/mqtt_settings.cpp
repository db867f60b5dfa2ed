/*
 * Turns section [mqtt] of the settings file into MqttSettings, and the broker keys it shares with
 * other sections into BrokerLogin. Every value is read as GBK and converted to UTF-8; a blank
 * value keeps the default, and the defaults for topic and client id come from the host name and
 * the machine id. Each unusable value gets one log line built by KeyProblem and leaves publishing
 * off, so the publisher gets either a fully checked setup or none. Password and CA files are
 * resolved against the settings file's folder and read here, before any connect.
 */
#include "mqtt_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>

#include "convert.h"
#include "gbk.h"
#include "profile.h"

namespace tgf {
namespace {

std::string host_name() {
  // The buffer starts zeroed and gethostname may fill one byte less than it holds, so a name cut
  // at the limit still ends in a NUL.
  char buf[HOST_NAME_MAX + 1] = {};
  // A failed call or an empty name gives "localhost".
  if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "localhost";
  return buf;
}

std::string machine_id_prefix() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(path);
    std::string id;
    // Takes the first whitespace-separated word of the first file whose id has at least 8
    // characters; when neither file qualifies the result is empty and the client id goes without
    // the suffix.
    if (in >> id && id.size() >= 8) return id.substr(0, 8);
  }
  return {};
}

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  // "/etc/tgfmon.ini" gives "/etc", "/tgfmon.ini" gives "/" rather than an empty folder, and a
  // bare "tgfmon.ini" gives ".".
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// Paths in the file are read relative to the file's own folder, so that a copied
// program folder keeps working.
std::string resolve(const std::string& ini_path, const std::string& path) {
  // Empty and absolute paths stay as they are; "certs/ca.pem" beside "/opt/tgf/tgfmon.ini" becomes
  // "/opt/tgf/certs/ca.pem".
  if (path.empty() || path.front() == '/') return path;
  return folder_of(ini_path) + "/" + path;
}

std::string quoted(const std::string& s) { return "“" + s + "”"; }

const KeyProblem key_problem{"MQTT 设置 [mqtt]", "不发布读数"};

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// The first line of the password file. A file saved as UTF-8 with its mark is
// taken as UTF-8, anything else as GBK like the program's other files.
bool read_password(const std::string& path, std::optional<std::string>& out, std::string& why) {
  std::string bytes;
  try {
    bytes = read_file_bytes(path);
  } catch (const ProfileError& e) {
    why = e.what();
    return false;
  }
  bool utf8 = false;
  if (std::string_view(bytes).starts_with(kUtf8Mark)) {
    bytes.erase(0, kUtf8Mark.size());
    utf8 = true;
  }
  // The mark is removed before the line end is searched for; an empty first line still sets `out`,
  // so the password is present but empty.
  const auto end = bytes.find_first_of("\r\n");
  if (end != std::string::npos) bytes.resize(end);
  out = utf8 ? bytes : gbk_to_utf8(bytes);
  return true;
}

// A password file that others than its owner may write could be swapped for
// a password of their choosing: refused. One they may read is used, with a
// warning in `why`. A file that cannot be looked at is left to the read.
bool password_file_safe(const std::string& path, std::string& why) {
  why.clear();
  struct stat st;
  // When stat fails, `why` stays empty and true lets read_password report the actual reason.
  if (stat(path.c_str(), &st) != 0) return true;
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    why = "密码文件 " + path + " 可被属主以外的用户改写，不使用它；请执行 chmod go-w " + path;
    return false;
  }
  if (st.st_mode & (S_IRGRP | S_IROTH)) {
    why = "MQTT：密码文件 " + path + " 可被属主以外的用户读取，仍然使用；请执行 chmod go-r " + path;
  }
  return true;
}

}  // namespace

std::string KeyProblem::operator()(const char* key, const std::string& value, const std::string& why) const {
  // For example ("port", "x", "应为 1 到 65535 的整数") gives "MQTT 设置 [mqtt] port 的值“x”无效（…），不发布读数".
  return what + " " + key + " 的值" + quoted(value) + "无效（" + why + "），" + consequence;
}

bool read_setting_number(const std::string& text, int lo, int hi, int& out) {
  try {
    const int v = str_to_int(text);
    // Text that str_to_int rejects and a number out of range fail alike, and `out` keeps its value
    // either way.
    if (v < lo || v > hi) return false;
    out = v;
    return true;
  } catch (const ConvertError&) {
    return false;
  }
}

bool read_broker_login(const ProfileFile& ini, const std::string& ini_path, const char* section,
                       const KeyProblem& problem, const LogSink& log, BrokerLogin& out) {
  auto text = [&](const char* key) { return gbk_to_utf8(ini.read_string(section, key, "")); };
  auto say = [&](const std::string& line) {
    if (log) log(line);
  };
  bool ok = true;
  // A blank host keeps whatever `out` already holds.
  if (auto v = text(mqtt_key::host); !v.empty()) out.host = v;
  if (auto v = text(mqtt_key::port); !v.empty() && !read_setting_number(v, 1, 65535, out.port)) {
    say(problem(mqtt_key::port, v, "应为 1 到 65535 的整数"));
    ok = false;
  }
  // The username is always overwritten, blank included.
  out.username = text(mqtt_key::username);
  if (auto v = text(mqtt_key::password_file); !v.empty()) {
    std::string why;
    // The checks run in order and only the first failure is reported; a readable-by-others warning
    // left in `why` is logged at the end only when the read succeeded, because a failed read
    // replaces it.
    if (out.username.empty()) {
      say(problem(mqtt_key::password_file, v, "有密码时必须同时设置 username"));
      ok = false;
    } else if (const std::string path = resolve(ini_path, v); !password_file_safe(path, why)) {
      say(problem(mqtt_key::password_file, v, why));
      ok = false;
    } else if (!read_password(path, out.password, why)) {
      say(problem(mqtt_key::password_file, v, "无法读取密码文件：" + why));
      ok = false;
    } else if (!why.empty()) {
      say(why);
    }
  }
  if (auto v = text(mqtt_key::tls_ca); !v.empty()) {
    out.tls_ca = resolve(ini_path, v);
    try {
      // The bytes are discarded; only readability is checked.
      read_file_bytes(out.tls_ca);  // the library's own TLS error would not name the file
    } catch (const ProfileError& e) {
      say(problem(mqtt_key::tls_ca, v, std::string("无法读取 CA 证书文件：") + e.what()));
      ok = false;
    }
  }
  return ok;
}

std::string default_mqtt_topic() { return "tgfmon/" + host_name(); }

std::string default_mqtt_client_id() {
  const std::string id = machine_id_prefix();
  return "tgfmon-" + host_name() + (id.empty() ? "" : "-" + id);
}

MqttSettings read_mqtt_settings(const std::string& ini_path, const LogSink& log) {
  const ProfileFile ini(ini_path);
  auto text = [&](const char* key) { return gbk_to_utf8(ini.read_string(mqtt_key::section, key, "")); };
  auto say = [&](const std::string& line) {
    if (log) log(line);
  };

  MqttSettings s;
  s.topic = default_mqtt_topic();
  s.client_id = default_mqtt_client_id();

  const std::string enabled = text(mqtt_key::enabled);
  int on = 0;
  // Any integer is accepted here and any non-zero value switches publishing on; text that is not a
  // number ends the reading with publishing off and no other key looked at.
  if (!enabled.empty() && !read_setting_number(enabled, INT_MIN, INT_MAX, on)) {
    say(key_problem(mqtt_key::enabled, enabled, "应为 0 或 1"));
    return s;
  }
  // A section left in the file with publishing off is never complained about.
  if (on == 0) return s;

  // `ok` accumulates instead of returning early, so one pass logs every bad key.
  bool ok = read_broker_login(ini, ini_path, mqtt_key::section, key_problem, log, s);
  if (auto v = text(mqtt_key::keepalive); !v.empty() && !read_setting_number(v, 5, 3600, s.keepalive)) {
    say(key_problem(mqtt_key::keepalive, v, "应为 5 到 3600 的整数（秒）"));
    ok = false;
  }
  if (auto v = text(mqtt_key::qos); !v.empty() && !read_setting_number(v, 0, 2, s.qos)) {
    say(key_problem(mqtt_key::qos, v, "应为 0、1 或 2"));
    ok = false;
  }
  if (auto v = text(mqtt_key::topic); !v.empty()) {
    // Readings go to "<topic>/com3/reading": a trailing '/' would double it.
    while (v.size() > 1 && v.back() == '/') v.pop_back();
    // "tgfmon/pc1//" has become "tgfmon/pc1"; a lone "/" survives the trim and is refused here
    // along with wildcards.
    if (v.find_first_of("+#") != std::string::npos || v == "/") {
      say(key_problem(mqtt_key::topic, v, "主题不能含有通配符 + 或 #"));
      ok = false;
    } else {
      s.topic = v;
    }
  }
  if (auto v = text(mqtt_key::backlog_days); !v.empty() && !read_setting_number(v, 1, 3650, s.backlog_days)) {
    say(key_problem(mqtt_key::backlog_days, v, "应为 1 到 3650 的整数（天）"));
    ok = false;
  }
  // 1 << 20 is 1048576, the limit named in the message.
  if (auto v = text(mqtt_key::backlog_mb); !v.empty() && !read_setting_number(v, 1, 1 << 20, s.backlog_mb)) {
    say(key_problem(mqtt_key::backlog_mb, v, "应为 1 到 1048576 的整数（MB）"));
    ok = false;
  }
  if (auto v = text(mqtt_key::ha_discovery); !v.empty()) {
    int on_ha = 0;
    if (!read_setting_number(v, 0, 1, on_ha)) {
      say(key_problem(mqtt_key::ha_discovery, v, "应为 0 或 1"));
      ok = false;
    }
    // When the value is invalid, on_ha stays 0, so discovery is off.
    s.ha_discovery = on_ha == 1;
  }
  if (auto v = text(mqtt_key::ha_prefix); !v.empty()) {
    while (v.size() > 1 && v.back() == '/') v.pop_back();
    if (v.find_first_of("+#") != std::string::npos || v == "/") {
      say(key_problem(mqtt_key::ha_prefix, v, "前缀不能含有通配符 + 或 #"));
      ok = false;
    } else {
      s.ha_prefix = v;
    }
  }
  if (auto v = text(mqtt_key::client_id); !v.empty()) s.client_id = v;
  // Publishing is on only when every key checked above passed.
  s.enabled = ok;
  return s;
}

}  // namespace tgf
