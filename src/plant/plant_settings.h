// The plant view's settings: section [plant] of tgfmon.ini, the broker whose
// stations this PC shows (and, as a historian, stores).
#pragma once

#include <string>
#include <vector>

#include "mqtt_settings.h"

namespace tgf {

namespace plant_key {
inline constexpr const char* section = "plant";
inline constexpr const char* enabled = "enabled";
inline constexpr const char* topics = "topics";
inline constexpr const char* client_id = "client_id";
}  // namespace plant_key

struct PlantSettings : BrokerLogin {
  bool enabled = false;
  // Topic prefixes of the stations, each of them one station's [mqtt] topic
  // or a filter with '+' for a level ("+", "site/+").
  std::vector<std::string> topics{"+"};
  // Default: this PC's publisher id with "-plant". The broker keeps one
  // session per id: two plant views on one PC need ids of their own.
  std::string client_id;
};

// Reads [plant]; host, port, username, password_file and tls_ca mean and are
// checked as in [mqtt]. `topics` is comma-separated (full-width comma too);
// an entry with '#' or an empty level is refused. A bad value gets one log
// line naming key and value, and the result is switched off.
PlantSettings read_plant_settings(const std::string& ini_path, const LogSink& log);

}  // namespace tgf
