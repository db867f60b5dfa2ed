// What another station sends, read from a topic and its payload:
//   <station>/com<N>/reading  a reading (mqtt_payload.h)
//   <station>/com<N>/state    "online" / "offline" / "gone" / "bad"
//   <station>/com<N>/alarm    the port's active alarms {"port":N,"active":[{"text":…},…]}
//   <station>/status          "online" / "offline"
// <station> is the station's [mqtt] topic. Payloads are untrusted: anything
// unexpected is refused with a reason, never trusted in part.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reading.h"

namespace tgf {

struct PlantMessage {
  enum class Kind { reading, port_state, alarms, status };
  Kind kind = Kind::reading;
  std::string station;
  int port = -1;  // -1 for a status
  // reading: time is the meter's (the arrival when the payload gave none or
  // an unreadable one); name, unit, flow_text, flow, total_text, total
  // (NaN when null), loss, state as the station had them.
  Reading reading;
  std::string word;  // state or status: "online", "offline", …
  std::vector<std::string> alarms;  // the active alarms' texts ("流量高")
  Clock::time_point arrived;
};

// Payloads beyond this are refused before they are read.
inline constexpr std::size_t kMaxPlantPayload = 64 * 1024;

// The station a topic belongs to, as well as it can be told (the topic less
// its last one or two levels); empty for a topic of no station.
std::string station_of_topic(std::string_view topic);

// The message, or nullopt with the reason (Chinese) in `why`.
std::optional<PlantMessage> parse_plant_message(std::string_view topic, std::string_view payload,
                                                Clock::time_point arrived, std::string* why);

// "2026-12-12T15:21:04.250+08:00" (or "…Z", without milliseconds too) as a
// point in time; nullopt for anything else.
std::optional<Clock::time_point> parse_iso8601(std::string_view text);

}  // namespace tgf
