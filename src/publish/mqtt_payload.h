// What the publisher sends: the topics under the configured prefix and the JSON
// payload of a reading, UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "reading.h"

namespace tgf {

std::string reading_topic(const std::string& prefix, int port);  // "<prefix>/com3/reading"
std::string state_topic(const std::string& prefix, int port);    // "<prefix>/com3/state"
std::string status_topic(const std::string& prefix);             // "<prefix>/status"

// {"time":"2026-12-12T15:21:04.250+08:00","port":3,"name":"1#进水","flow":252.2,
//  "unit":"M3","total":98767.46,"loss":0.0,"state":"ok"}
// flow and total keep the device's decimals; a total with digits A-F is null.
std::string reading_json(const Reading& reading);

// Local time with milliseconds and the local offset ("+08:00").
std::string iso8601_local(Clock::time_point time);

// A quoted JSON string. Bytes that are not UTF-8 become U+FFFD, so the payload
// is always valid JSON.
std::string json_string(std::string_view utf8);

// A plain decimal text ("252.2", "0012.50", "-3") as a JSON number with its
// digits after the point kept; nullopt for anything else ("1A2.3", "", "1e5").
std::optional<std::string> json_decimal(std::string_view text);

}  // namespace tgf
