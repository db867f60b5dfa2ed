// Home Assistant's MQTT discovery: one device per meter with two sensors, the
// flow and the total, both reading the port's reading topic. Configs go
// retained to <ha_prefix>/sensor/<node>/<object>/config; an empty retained
// config removes them.
#pragma once

#include <string>

namespace tgf {

// How a meter's unit shows in Home Assistant. The units Home Assistant knows
// for its classes (m³, L, gal, ft³; m³/h, L/min, gal/min, ft³/min) get the
// class, with the flow turned from per hour into per minute where only that
// exists; any other unit is shown as the meter names it, without a class
// (Home Assistant rejects a class with a unit it does not know).
struct HaUnits {
  std::string total_unit;
  std::string total_class;  // "water" or empty
  std::string flow_unit;
  std::string flow_class;   // "volume_flow_rate" or empty
  double flow_divisor = 1;  // the reading's per-hour flow divided by this
};
HaUnits ha_units(const std::string& meter_unit);

struct HaMeter {
  int port = 0;
  std::string name;  // from the definition line, UTF-8; may be empty
  std::string unit;  // the meter's unit, UTF-8
};

// Letters, digits, '_' and '-' of the client id, the rest as '_': the node id
// Home Assistant accepts in a discovery topic.
std::string ha_node_id(const std::string& client_id);

// "com3-(1#进水)" or "com3": the meter's panel title.
std::string ha_device_name(const HaMeter& m);

// kind: "flow" or "total".
std::string ha_config_topic(const std::string& ha_prefix, const std::string& node, int port, const char* kind);

// The retained config of the meter's flow or total sensor. `topic` is the
// publisher's prefix (reading, state and status topics under it).
std::string ha_config_json(const std::string& topic, const std::string& node, const HaMeter& m, const char* kind);

}  // namespace tgf
