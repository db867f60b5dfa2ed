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
inline constexpr const char* max_stations = "max_stations";
inline constexpr const char* forget_days = "forget_days";
}  // namespace plant_key

struct PlantSettings : BrokerLogin {
  bool enabled = false;
  // Topic prefixes of the stations, each of them one station's [mqtt] topic
  // or a filter with '+' for a level ("+", "site/+").
  std::vector<std::string> topics{"+"};
  // Default: this PC's publisher id with "-plant". The broker keeps one
  // session per id: two plant views on one PC need ids of their own.
  std::string client_id;
  // Stations kept at once; a new one beyond is refused until a slot comes
  // free: a broker full of strangers must not take the memory or the file.
  int max_stations = 64;
  // A station that sent nothing this long is forgotten, and its slot is free.
  int forget_days = 7;
  // Readings older than this many days are refused: [mqtt] backlog_days, the
  // oldest a station's backlog sends after a long outage.
  int backlog_days = 7;
};

// Reads [plant]; host, port, username, password_file and tls_ca mean and are
// checked as in [mqtt]. client_id defaults to [mqtt] client_id (or its
// default) with "-plant"; backlog_days is [mqtt]'s (7 when unset or bad). `topics` is comma-separated (full-width comma too);
// an entry with '#' or an empty level is refused. A bad value gets one log
// line naming key and value, and the result is switched off.
PlantSettings read_plant_settings(const std::string& ini_path, const LogSink& log);

}  // namespace tgf
