// Section [plant] (and [mqtt] keepalive): defaults, values, and one log line
// naming key and value for each value that cannot be used.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gbk.h"
#include "mqtt_settings.h"
#include "plant_settings.h"

namespace tgf {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh folder; the ini file is written in GBK, as the reader expects, from UTF-8
// text in the source.
class PlantSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "tgf-plant-settings-XXXXXX").string();
    // mkdtemp replaces the X's in templ's own buffer, which data() makes writable.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    ini_ = dir_ + "/tgfmon.ini";
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write_ini(const std::string& utf8) { std::ofstream(ini_, std::ios::binary) << utf8_to_gbk(utf8); }
  // Lines are cleared on each read, so every case counts only its own.
  PlantSettings read() {
    lines_.clear();
    return read_plant_settings(ini_, [this](const std::string& l) { lines_.push_back(l); });
  }

  std::string dir_, ini_;
  std::vector<std::string> lines_;
};

TEST_F(PlantSettingsTest, OffByDefaultAndQuietWhenOff) {
  // With the section off, neither the bad port nor the # topic is checked or logged, and topics
  // keep their default of +.
  write_ini("[plant]\r\nenabled=0\r\nport=99999\r\ntopics=#\r\n");
  const PlantSettings s = read();
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(s.topics, std::vector<std::string>{"+"});
  EXPECT_EQ(s.client_id, default_mqtt_client_id() + "-plant");
  EXPECT_TRUE(lines_.empty());
}

TEST_F(PlantSettingsTest, ValuesAreReadAsInMqtt) {
  // The relative name pw in the ini is found next to the ini file, and the newline after the
  // password is not part of it.
  std::ofstream(dir_ + "/pw", std::ios::binary) << "secret\n";
  chmod((dir_ + "/pw").c_str(), 0600);
  // Topics are split on an ASCII or a full-width comma with spaces around it, and a trailing slash
  // is dropped.
  write_ini("[plant]\r\nenabled=1\r\nhost=broker.lan\r\nport=8883\r\ntopics=site/+ ， plant/pc9/,x\r\n"
            "username=op\r\npassword_file=pw\r\nclient_id=hist-1\r\n");
  const PlantSettings s = read();
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.host, "broker.lan");
  EXPECT_EQ(s.port, 8883);
  EXPECT_EQ(s.topics, (std::vector<std::string>{"site/+", "plant/pc9", "x"}));
  EXPECT_EQ(s.username, "op");
  ASSERT_TRUE(s.password);
  EXPECT_EQ(*s.password, "secret");
  EXPECT_EQ(s.client_id, "hist-1");
  EXPECT_TRUE(lines_.empty()) << lines_[0];
}

TEST_F(PlantSettingsTest, EachBadValueNamesItsKeyAndValueAndSwitchesOff) {
  struct Case {
    std::string line;
    std::string key, value;
  };
  // Refused: a zero or non-numeric port, wildcards other than a whole-level +, empty levels or
  // entries, a password file without a username or one that is missing, a missing CA file, any
  // enabled other than 0 or 1, max_stations outside 1 to 4096, and forget_days of zero or not a
  // number.
  const std::vector<Case> cases = {
      {"port=0", "port", "0"},
      {"port=abc", "port", "abc"},
      {"topics=site/#", "topics", "site/#"},
      {"topics=site/a+", "topics", "site/a+"},
      {"topics=site//pc1", "topics", "site//pc1"},
      {"topics=,,", "topics", ",,"},
      {"password_file=pw", "password_file", "pw"},  // without a username
      {"username=op\r\npassword_file=missing", "password_file", "missing"},
      {"tls_ca=nothere.pem", "tls_ca", "nothere.pem"},
      {"enabled=yes", "enabled", "yes"},
      {"max_stations=0", "max_stations", "0"},
      {"max_stations=4097", "max_stations", "4097"},
      {"forget_days=0", "forget_days", "0"},
      {"forget_days=一周", "forget_days", "一周"},
  };
  for (const Case& c : cases) {
    // The enabled case supplies its own line, so enabled=1 is left out for it.
    write_ini("[plant]\r\n" + std::string(c.key == "enabled" ? "" : "enabled=1\r\n") + c.line + "\r\n");
    const PlantSettings s = read();
    EXPECT_FALSE(s.enabled) << c.line;
    ASSERT_EQ(lines_.size(), 1u) << c.line;
    EXPECT_NE(lines_[0].find("[plant] " + c.key + " 的值“" + c.value + "”无效"), std::string::npos) << lines_[0];
    EXPECT_NE(lines_[0].find("不接收其他站点的读数"), std::string::npos) << lines_[0];
  }
}

// The id defaults to the publisher's, as set in [mqtt] or its own default,
// with "-plant"; the bounds take [mqtt] backlog_days whether it publishes or not.
TEST_F(PlantSettingsTest, DefaultsFollowMqttAndTheBoundsAreRead) {
  // backlog_days comes from [mqtt] even when publishing is off; [mqtt]'s own refusal of 0 is not
  // logged here and leaves the default of 7.
  struct Case {
    std::string mqtt;
    std::string client_id;
    int backlog_days;
  };
  const std::vector<Case> cases = {
      {"", default_mqtt_client_id() + "-plant", 7},
      {"[mqtt]\r\nclient_id=pc7\r\n", "pc7-plant", 7},
      {"[mqtt]\r\nenabled=1\r\nclient_id=泵房\r\nbacklog_days=30\r\n", "泵房-plant", 30},
      {"[mqtt]\r\nbacklog_days=0\r\n", default_mqtt_client_id() + "-plant", 7},  // [mqtt] names it itself
  };
  for (const Case& c : cases) {
    write_ini(c.mqtt + "[plant]\r\nenabled=1\r\n");
    const PlantSettings s = read();
    EXPECT_TRUE(s.enabled) << c.mqtt;
    EXPECT_EQ(s.client_id, c.client_id) << c.mqtt;
    EXPECT_EQ(s.backlog_days, c.backlog_days) << c.mqtt;
    EXPECT_EQ(s.max_stations, 64);
    EXPECT_EQ(s.forget_days, 7);
    EXPECT_TRUE(lines_.empty()) << c.mqtt;
  }
  // A client_id in [plant] overrides the one built from [mqtt], and 4096 stations is still
  // accepted.
  write_ini("[mqtt]\r\nclient_id=pc7\r\n[plant]\r\nenabled=1\r\nclient_id=hist\r\nmax_stations=4096\r\nforget_days=1\r\n");
  const PlantSettings s = read();
  EXPECT_EQ(s.client_id, "hist");
  EXPECT_EQ(s.max_stations, 4096);
  EXPECT_EQ(s.forget_days, 1);
}

TEST_F(PlantSettingsTest, MqttKeepaliveIsCheckedInItsRange) {
  struct Case {
    const char* value;
    int expected;  // 0: refused
  };
  // Keepalive must lie between 5 and 3600, and empty means 30; anything else switches [mqtt] off
  // with one line naming the value.
  for (const Case& c : {Case{"5", 5}, Case{"3600", 3600}, Case{"", 30}, Case{"4", 0}, Case{"3601", 0}, Case{"x", 0}}) {
    write_ini(std::string("[mqtt]\r\nenabled=1\r\nkeepalive=") + c.value + "\r\n");
    lines_.clear();
    const MqttSettings s = read_mqtt_settings(ini_, [this](const std::string& l) { lines_.push_back(l); });
    if (c.expected) {
      EXPECT_TRUE(s.enabled) << c.value;
      EXPECT_EQ(s.keepalive, c.expected) << c.value;
      EXPECT_TRUE(lines_.empty()) << c.value;
    } else {
      EXPECT_FALSE(s.enabled) << c.value;
      ASSERT_EQ(lines_.size(), 1u) << c.value;
      EXPECT_NE(lines_[0].find(std::string("[mqtt] keepalive 的值“") + c.value + "”无效"), std::string::npos)
          << lines_[0];
    }
  }
}

}  // namespace
}  // namespace tgf
