/*
 * Builds the MQTT topics and JSON configs that announce each meter to Home Assistant's discovery.
 * ha_units maps the meter's unit text to a Home Assistant unit, device class and flow divisor.
 * ha_config_json combines that with the node id, the device name and the publisher's reading,
 * state and status topics into one sensor config per kind. The JSON is assembled by string
 * concatenation, with every text value passed through json_string.
 */
#include "ha_discovery.h"

#include <cctype>
#include <cstdio>

#include "mqtt_payload.h"

namespace tgf {
namespace {

// Trims ASCII whitespace at both ends and lowercases byte by byte, so " M3 " becomes "m3", while
// the bytes of "方" or "³" pass through as they are.
std::string lower_trimmed(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  std::string out;
  for (std::size_t i = a; i < b; ++i) out += static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
  return out;
}

// "%g" drops trailing zeros, so a divisor of 60 is written as "60", not "60.000000".
std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace

HaUnits ha_units(const std::string& meter_unit) {
  const std::string u = lower_trimmed(meter_unit);
  HaUnits h;
  // Matched against the trimmed, lowercased text, so "M3", "m3 " and "m^3" all land here.
  if (u == "m3" || u == "m³" || u == "m^3" || u == "方" || u == "立方米" || u == "立方") {
    h = {"m³", "water", "m³/h", "volume_flow_rate", 1};
  } else if (u == "l" || u == "升" || u == "liter" || u == "litre") {
    // Readings carry flow per hour, and the divisor of 60 turns that into per minute: 120 L/h
    // shows as 2 L/min.
    h = {"L", "water", "L/min", "volume_flow_rate", 60};
  } else if (u == "gal" || u == "加仑") {
    h = {"gal", "water", "gal/min", "volume_flow_rate", 60};
  } else if (u == "ft3" || u == "ft³") {
    h = {"ft³", "water", "ft³/min", "volume_flow_rate", 60};
  } else {
    // Any other unit keeps the meter's text untrimmed, no classes and a divisor of 1: "吨" gives
    // "吨" and "吨/h".
    h.total_unit = meter_unit;
    h.flow_unit = meter_unit + "/h";
  }
  return h;
}

std::string ha_node_id(const std::string& client_id) {
  std::string out;
  // Each disallowed byte becomes its own '_', so "plant 1" gives "plant_1" and a three-byte UTF-8
  // character gives "___".
  for (unsigned char c : client_id) out += std::isalnum(c) || c == '_' || c == '-' ? static_cast<char>(c) : '_';
  return out.empty() ? "tgfmon" : out;
}

std::string ha_device_name(const HaMeter& m) {
  std::string title = "com" + std::to_string(m.port);
  if (!m.name.empty()) title += "-(" + m.name + ")";
  return title;
}

std::string ha_config_topic(const std::string& ha_prefix, const std::string& node, int port, const char* kind) {
  return ha_prefix + "/sensor/" + node + "/com" + std::to_string(port) + "_" + kind + "/config";
}

std::string ha_config_json(const std::string& topic, const std::string& node, const HaMeter& m, const char* kind) {
  // Any kind other than "flow" is treated as the total.
  const bool flow = std::string(kind) == "flow";
  const HaUnits u = ha_units(m.unit);
  // Both sensors of a meter share this device id, which groups them under one device; unique_id
  // adds the kind to tell them apart.
  const std::string device_id = node + "_com" + std::to_string(m.port);
  std::string value = flow ? "value_json.flow" : "value_json.total";
  // For a meter in litres the template becomes "(value_json.flow / 60) | round(4)"; with m³ it
  // stays "value_json.flow".
  if (flow && u.flow_divisor != 1) value = "(" + value + " / " + number(u.flow_divisor) + ") | round(4)";

  std::string j = "{";
  j += "\"name\":" + json_string(flow ? "瞬时流量" : "累计流量");
  j += ",\"unique_id\":" + json_string(device_id + "_" + kind);
  j += ",\"state_topic\":" + json_string(reading_topic(topic, m.port));
  // A total with digits A-F arrives as null, which the template renders as
  // "None": Home Assistant then shows the value as unknown.
  j += ",\"value_template\":" + json_string("{{ " + value + " }}");
  j += ",\"unit_of_measurement\":" + json_string(flow ? u.flow_unit : u.total_unit);
  const std::string& cls = flow ? u.flow_class : u.total_class;
  if (!cls.empty()) j += ",\"device_class\":" + json_string(cls);
  j += ",\"state_class\":" + json_string(flow ? "measurement" : "total_increasing");
  // Available while the program is connected and the meter answers; the
  // port's "offline", "gone" and "bad" all read as unavailable.
  j += ",\"availability\":[{\"topic\":" + json_string(status_topic(topic)) +
       ",\"payload_available\":\"online\",\"payload_not_available\":\"offline\"},{\"topic\":" +
       json_string(state_topic(topic, m.port)) +
       ",\"value_template\":\"{{ 'online' if value == 'online' else 'offline' }}\""
       ",\"payload_available\":\"online\",\"payload_not_available\":\"offline\"}]";
  // With "all", a sensor is available only while both topics above say online.
  j += ",\"availability_mode\":\"all\"";
  j += ",\"device\":{\"identifiers\":[" + json_string(device_id) + "],\"name\":" + json_string(ha_device_name(m)) +
       ",\"manufacturer\":\"tgfmon\",\"model\":" + json_string("靶式流量计") + "}";
  j += "}";
  return j;
}

}  // namespace tgf
