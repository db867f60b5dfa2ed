// Home Assistant's discovery configs, field by field against the MQTT sensor
// schema: the keys Home Assistant reads, the units its device classes allow,
// availability from the program's status and the port's state.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include "ha_discovery.h"

namespace tgf {
namespace {

// Parses JSON text into an object. A parse error fails the test and shows the text, and a broken
// or non-object document yields an empty object.
QJsonObject parse(const std::string& json) {
  QJsonParseError err;
  const QJsonDocument d = QJsonDocument::fromJson(QByteArray::fromStdString(json), &err);
  EXPECT_EQ(err.error, QJsonParseError::NoError) << json;
  return d.object();
}

// A missing or non-string key gives an empty string.
std::string str(const QJsonObject& o, const char* key) { return o.value(key).toString().toStdString(); }

TEST(HaDiscovery, UnitsMapToTheClassesHomeAssistantAllows) {
  struct Case {
    const char* meter;
    const char* total;
    const char* total_class;
    const char* flow;
    const char* flow_class;
    double divisor;
  };
  // Unit spellings are matched after trimming and regardless of case, and the Chinese words map
  // like their symbols. Only volumes get the water class. Litres, gallons and cubic feet are shown
  // per minute with divisor 60; for example, a flow of 120 shows as 2 L/min.
  const Case cases[] = {
      {"M3", "m³", "water", "m³/h", "volume_flow_rate", 1},
      {" m3 ", "m³", "water", "m³/h", "volume_flow_rate", 1},
      {"m³", "m³", "water", "m³/h", "volume_flow_rate", 1},
      {"方", "m³", "water", "m³/h", "volume_flow_rate", 1},
      {"L", "L", "water", "L/min", "volume_flow_rate", 60},
      {"升", "L", "water", "L/min", "volume_flow_rate", 60},
      {"gal", "gal", "water", "gal/min", "volume_flow_rate", 60},
      {"ft3", "ft³", "water", "ft³/min", "volume_flow_rate", 60},
      // Mass and other units: shown as the meter names them, without a class.
      {"T", "T", "", "T/h", "", 1},
      {"kg", "kg", "", "kg/h", "", 1},
      {"Nm3", "Nm3", "", "Nm3/h", "", 1},
  };
  for (const Case& c : cases) {
    const HaUnits u = ha_units(c.meter);
    EXPECT_EQ(u.total_unit, c.total) << c.meter;
    EXPECT_EQ(u.total_class, c.total_class) << c.meter;
    EXPECT_EQ(u.flow_unit, c.flow) << c.meter;
    EXPECT_EQ(u.flow_class, c.flow_class) << c.meter;
    // Exact comparison of doubles holds here because 1 and 60 are exact.
    EXPECT_EQ(u.flow_divisor, c.divisor) << c.meter;
  }
}

TEST(HaDiscovery, TopicsAndNames) {
  // A valid id passes unchanged, while slash, space and # each become an underscore. An empty id
  // falls back to tgfmon.
  EXPECT_EQ(ha_node_id("tgfmon-pc1-0a1b2c3d"), "tgfmon-pc1-0a1b2c3d");
  EXPECT_EQ(ha_node_id("plant/pc 1#"), "plant_pc_1_");
  EXPECT_EQ(ha_node_id(""), "tgfmon");
  // The config topic is the prefix, then sensor, the node, com<port>_<kind> and config.
  EXPECT_EQ(ha_config_topic("homeassistant", "node", 3, "flow"), "homeassistant/sensor/node/com3_flow/config");
  EXPECT_EQ(ha_device_name({3, "1#进水", "M3"}), "com3-(1#进水)");
  EXPECT_EQ(ha_device_name({12, "", "M3"}), "com12");
}

TEST(HaDiscovery, FlowAndTotalConfigsFieldByField) {
  const HaMeter m{3, "1#进水", "M3"};
  const QJsonObject flow = parse(ha_config_json("plant/pc1", "node", m, "flow"));
  const QJsonObject total = parse(ha_config_json("plant/pc1", "node", m, "total"));

  // Only keys of Home Assistant's MQTT sensor schema.
  const QStringList allowed = {"name", "unique_id", "state_topic", "value_template", "unit_of_measurement",
                               "device_class", "state_class", "availability", "availability_mode", "device"};
  // Any key outside the MQTT sensor schema fails the test.
  for (const QJsonObject& o : {flow, total}) {
    for (const QString& k : o.keys()) EXPECT_TRUE(allowed.contains(k)) << k.toStdString();
  }

  EXPECT_EQ(str(flow, "name"), "瞬时流量");
  EXPECT_EQ(str(flow, "unique_id"), "node_com3_flow");
  EXPECT_EQ(str(flow, "state_topic"), "plant/pc1/com3/reading");
  EXPECT_EQ(str(flow, "value_template"), "{{ value_json.flow }}");
  EXPECT_EQ(str(flow, "unit_of_measurement"), "m³/h");
  EXPECT_EQ(str(flow, "device_class"), "volume_flow_rate");
  EXPECT_EQ(str(flow, "state_class"), "measurement");

  EXPECT_EQ(str(total, "name"), "累计流量");
  EXPECT_EQ(str(total, "unique_id"), "node_com3_total");
  EXPECT_EQ(str(total, "state_topic"), "plant/pc1/com3/reading");
  EXPECT_EQ(str(total, "value_template"), "{{ value_json.total }}");
  EXPECT_EQ(str(total, "unit_of_measurement"), "m³");
  EXPECT_EQ(str(total, "device_class"), "water");
  EXPECT_EQ(str(total, "state_class"), "total_increasing");

  for (const QJsonObject& o : {flow, total}) {
    // With availability_mode all, Home Assistant shows the sensor as available only while both the
    // program's status and the port's state say so.
    EXPECT_EQ(str(o, "availability_mode"), "all");
    const QJsonArray av = o.value("availability").toArray();
    ASSERT_EQ(av.size(), 2);
    const QJsonObject status = av[0].toObject();
    EXPECT_EQ(str(status, "topic"), "plant/pc1/status");
    EXPECT_EQ(str(status, "payload_available"), "online");
    EXPECT_EQ(str(status, "payload_not_available"), "offline");
    // The status topic already carries online or offline, so it needs no template.
    EXPECT_FALSE(status.contains("value_template"));
    const QJsonObject state = av[1].toObject();
    EXPECT_EQ(str(state, "topic"), "plant/pc1/com3/state");
    // The port state topic can carry other words, such as gone; the template maps each of them to
    // offline.
    EXPECT_EQ(str(state, "value_template"), "{{ 'online' if value == 'online' else 'offline' }}");
    EXPECT_EQ(str(state, "payload_available"), "online");
    EXPECT_EQ(str(state, "payload_not_available"), "offline");
    const QJsonObject dev = o.value("device").toObject();
    ASSERT_EQ(dev.value("identifiers").toArray().size(), 1);
    // Flow and total share the identifier node_com3, so both sensors group under one device.
    EXPECT_EQ(dev.value("identifiers").toArray()[0].toString().toStdString(), "node_com3");
    EXPECT_EQ(str(dev, "name"), "com3-(1#进水)");
    EXPECT_EQ(str(dev, "manufacturer"), "tgfmon");
    for (const QString& k : dev.keys()) {
      EXPECT_TRUE((QStringList{"identifiers", "name", "manufacturer", "model"}.contains(k))) << k.toStdString();
    }
  }
}

TEST(HaDiscovery, LitresAreShownPerMinuteAndOtherUnitsWithoutAClass) {
  const QJsonObject litres = parse(ha_config_json("t", "n", {5, "", "L"}, "flow"));
  // The flow is divided by 60 and rounded to four places for Home Assistant to show.
  EXPECT_EQ(str(litres, "value_template"), "{{ (value_json.flow / 60) | round(4) }}");
  EXPECT_EQ(str(litres, "unit_of_measurement"), "L/min");
  EXPECT_EQ(str(litres.value("device").toObject(), "name"), "com5");
  const QJsonObject tonnes = parse(ha_config_json("t", "n", {6, "蒸汽", "T"}, "total"));
  // Tonnes get no device class but keep total_increasing, so Home Assistant still treats the total
  // as a running count.
  EXPECT_FALSE(tonnes.contains("device_class"));
  EXPECT_EQ(str(tonnes, "unit_of_measurement"), "T");
  EXPECT_EQ(str(tonnes, "state_class"), "total_increasing");
}

}  // namespace
}  // namespace tgf
