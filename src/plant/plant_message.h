// What another station sends, read from a topic and its payload:
//   <station>/com<N>/reading  a reading (mqtt_payload.h)
//   <station>/com<N>/state    "online" / "offline" / "gone" / "bad"
//   <station>/com<N>/alarm    the port's active alarms {"port":N,"active":[{"text":…},…]}
//   <station>/status          "online" / "offline"
// <station> is the station's [mqtt] topic. Payloads are untrusted: anything
// unexpected is refused with a reason, never trusted in part.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reading.h"

namespace tgf {

struct PlantMessage {
  // forget: the station was silent too long and is dropped (made by the
  // subscriber, never read from the broker).
  enum class Kind { reading, port_state, alarms, status, forget };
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

// What any sender may cost: a meter's number is a few digits, a name a few
// words; a reading's time lies between the oldest a station's backlog keeps
// and a little past this PC's clock (the stations' clocks differ a little).
struct PlantLimits {
  std::size_t max_number = 32;  // characters of a number as written
  std::size_t max_name = 64;    // characters (not bytes) of a meter's or a station's name
  std::chrono::seconds max_ahead{5 * 60};
  std::chrono::seconds max_age{0};  // 0: no bound
};

// Why a message was refused, for the counts the log shows.
enum class PlantRefusal { malformed, long_number, long_name, future, too_old, station_cap };
inline constexpr int kPlantRefusals = 6;
// "格式无效", "数字过长", … (Chinese, for the log).
const char* plant_refusal_text(PlantRefusal r);

// The station a topic belongs to, as well as it can be told (the topic less
// its last one or two levels); empty for a topic of no station.
std::string station_of_topic(std::string_view topic);

// The message, or nullopt with the reason (Chinese) in `why` and its kind in
// `reason`. `arrived` is this PC's clock, which the limits' times count from.
std::optional<PlantMessage> parse_plant_message(std::string_view topic, std::string_view payload,
                                                Clock::time_point arrived, std::string* why,
                                                const PlantLimits& limits = {}, PlantRefusal* reason = nullptr);

// "2026-12-12T15:21:04.250+08:00" (or "…Z", without milliseconds too) as a
// point in time; nullopt for anything else.
std::optional<Clock::time_point> parse_iso8601(std::string_view text);

}  // namespace tgf
