// Section [mqtt] of tgfmon.ini: defaults, values, and the log lines for values
// that cannot be used.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mqtt_settings.h"

namespace tgf {
namespace {

namespace fs = std::filesystem;

class MqttSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, which is why the template is a mutable
    // std::string passed through data(); a null return means no directory was made, and the test
    // stops before any path is built from it.
    std::string templ = (fs::temp_directory_path() / "tgf-mqtt-settings-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    ini_ = dir_ + "/tgfmon.ini";
  }
  // remove_all takes the settings file and every file the test wrote beside it.
  void TearDown() override { fs::remove_all(dir_); }

  // The [mqtt] section's lines, CR LF as the program writes them.
  void write_ini(const std::string& body) {
    // Each call rewrites the whole file, so a test may call it several times and each read sees
    // only the latest body; the [system] section comes first, so the [mqtt] keys must be found
    // after another section's keys.
    std::ofstream(ini_, std::ios::binary) << "[system]\r\nfresh=1000\r\n[mqtt]\r\n" << body;
  }
  // Raw bytes with no line-ending translation, so GBK text, a UTF-8 mark and CR LF reach the
  // reader exactly as given.
  void write_file(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
  }
  // lines_ is cleared first, so each check on lines_ counts only what this one read logged; every
  // line read_mqtt_settings logs is appended in order.
  MqttSettings read() {
    lines_.clear();
    return read_mqtt_settings(ini_, [this](const std::string& l) { lines_.push_back(l); });
  }

  std::string dir_, ini_;
  std::vector<std::string> lines_;
};

// No write_ini call here, so the settings path names a file that does not exist.
TEST_F(MqttSettingsTest, MissingFileGivesTheDefaultsWithPublishingOff) {
  const MqttSettings s = read();
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(s.host, "localhost");
  EXPECT_EQ(s.port, 1883);
  EXPECT_EQ(s.qos, 1);
  EXPECT_EQ(s.topic, default_mqtt_topic());
  EXPECT_EQ(s.client_id, default_mqtt_client_id());
  EXPECT_TRUE(lines_.empty());
}

TEST_F(MqttSettingsTest, DefaultNamesComeFromTheHost) {
  char host[256] = {};
  // gethostname gets one byte less than the zeroed buffer, so the name stays terminated even if it
  // is cut short.
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(default_mqtt_topic(), std::string("tgfmon/") + host);
  const std::string id = default_mqtt_client_id();
  // rfind(prefix, 0) returns 0 only when id starts with prefix.
  EXPECT_EQ(id.rfind(std::string("tgfmon-") + host, 0), 0u) << id;
  EXPECT_EQ(id, default_mqtt_client_id()) << "stable between calls";
  std::ifstream mid("/etc/machine-id");
  std::string machine;
  // The machine-id suffix is checked only where the file exists and its first word has at least 8
  // characters; elsewhere only the prefix and stability are checked.
  if (mid >> machine && machine.size() >= 8) {
    EXPECT_EQ(id, std::string("tgfmon-") + host + "-" + machine.substr(0, 8));
  }
}

TEST_F(MqttSettingsTest, EveryKeyIsRead) {
  // The second line is there to show that only the first is taken; the CR of the CR LF must not
  // end up in the password.
  write_file("secret", "pa ss=\xC3\xDC\xC2\xEB\r\nsecond line\r\n");  // 密码 in GBK
  chmod((dir_ + "/secret").c_str(), 0600);  // as a password file should be: no warning
  write_file("ca.pem", "-----BEGIN CERTIFICATE-----\n");
  // Topic and user in GBK: 车间 = B3 B5 BC E4.
  write_ini(" Enabled = 1 \r\nhost=broker.plant\r\nport=8883\r\ntopic=plant/\xB3\xB5\xBC\xE4/\r\n"
            "client_id=tgf-a\r\nusername=op\xB3\xB5\r\npassword_file=secret\r\ntls_ca=ca.pem\r\nqos=2\r\n");
  // The key " Enabled = 1 " has spaces around it and a capital letter, and enabled comes back
  // true, so the read trims both sides and matches the key without regard to case.
  const MqttSettings s = read();
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.host, "broker.plant");
  EXPECT_EQ(s.port, 8883);
  EXPECT_EQ(s.topic, "plant/车间") << "GBK read, trailing slash dropped";
  EXPECT_EQ(s.client_id, "tgf-a");
  EXPECT_EQ(s.username, "op车");
  ASSERT_TRUE(s.password.has_value());
  EXPECT_EQ(*s.password, "pa ss=密码") << "first line only, read as GBK";
  EXPECT_EQ(s.tls_ca, dir_ + "/ca.pem") << "relative to the settings file";
  EXPECT_EQ(s.qos, 2);
  EXPECT_TRUE(lines_.empty()) << lines_.front();
}

// The first read gives only enabled, so the four values checked are the defaults; the second read
// sets every key and gives the prefix a trailing slash.
TEST_F(MqttSettingsTest, BacklogAndDiscoveryKeys) {
  write_ini("enabled=1\r\n");
  MqttSettings s = read();
  EXPECT_EQ(s.backlog_days, 7);
  EXPECT_EQ(s.backlog_mb, 512);
  EXPECT_FALSE(s.ha_discovery);
  EXPECT_EQ(s.ha_prefix, "homeassistant");
  write_ini("enabled=1\r\nbacklog_days=30\r\nbacklog_mb=2048\r\nha_discovery=1\r\nha_prefix=ha/site/\r\n");
  s = read();
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.backlog_days, 30);
  EXPECT_EQ(s.backlog_mb, 2048);
  EXPECT_TRUE(s.ha_discovery);
  EXPECT_EQ(s.ha_prefix, "ha/site") << "trailing slash dropped";
  EXPECT_TRUE(lines_.empty());
}

// Three reads in one directory: an absolute path to a file that starts with the UTF-8 byte order
// mark, a relative path to an empty file, and no password_file at all; value_or("?") tells an
// empty password from a missing one.
TEST_F(MqttSettingsTest, PasswordFileWithUtf8MarkIsUtf8AndMayBeEmpty) {
  write_file("utf8", "\xEF\xBB\xBF密码\n");
  write_file("empty", "");
  write_ini("enabled=1\r\nusername=op\r\npassword_file=" + dir_ + "/utf8\r\n");
  EXPECT_EQ(read().password.value_or("?"), "密码");
  write_ini("enabled=1\r\nusername=op\r\npassword_file=empty\r\n");
  const MqttSettings s = read();
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.password.value_or("?"), "");
  write_ini("enabled=1\r\nusername=op\r\n");
  EXPECT_FALSE(read().password.has_value()) << "no file: log in without a password";
}

// A key present but empty counts as absent: each gets its default, publishing stays on, and
// nothing is logged.
TEST_F(MqttSettingsTest, BlankValuesGiveTheDefaults) {
  write_ini("enabled=1\r\nhost=\r\nport=\r\ntopic=\r\nclient_id=\r\nqos=\r\n");
  const MqttSettings s = read();
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.host, "localhost");
  EXPECT_EQ(s.port, 1883);
  EXPECT_EQ(s.topic, default_mqtt_topic());
  EXPECT_EQ(s.client_id, default_mqtt_client_id());
  EXPECT_EQ(s.qos, 1);
  EXPECT_TRUE(lines_.empty());
}

// Each case is its own file with enabled=1 and the bad line; the read must turn publishing off and
// log exactly one line naming the key and giving the value between typographic double quotes.
TEST_F(MqttSettingsTest, UnusableValueTurnsPublishingOffWithALineNamingKeyAndValue) {
  write_file("secret", "pw\n");
  struct Case {
    std::string lines;
    std::string key;
    std::string value;
  } cases[] = {
      {"port=0", "port", "0"},
      {"port=65536", "port", "65536"},
      {"port=18 83", "port", "18 83"},
      {"port=abc", "port", "abc"},
      {"qos=3", "qos", "3"},
      {"qos=-1", "qos", "-1"},
      {"qos=1.0", "qos", "1.0"},
      {"topic=plant/#", "topic", "plant/#"},
      {"topic=a/+/b", "topic", "a/+/b"},
      {"password_file=secret", "password_file", "secret"},  // without a user
      {"username=op\r\npassword_file=missing", "password_file", "missing"},
      {"tls_ca=missing.pem", "tls_ca", "missing.pem"},
      {"backlog_days=0", "backlog_days", "0"},
      {"backlog_days=3651", "backlog_days", "3651"},
      {"backlog_mb=0", "backlog_mb", "0"},
      {"backlog_mb=1e3", "backlog_mb", "1e3"},
      {"ha_discovery=2", "ha_discovery", "2"},
      {"ha_discovery=yes", "ha_discovery", "yes"},
      {"ha_prefix=ha/#", "ha_prefix", "ha/#"},
  };
  for (const auto& c : cases) {
    write_ini("enabled=1\r\n" + c.lines + "\r\n");
    const MqttSettings s = read();
    EXPECT_FALSE(s.enabled) << c.lines;
    ASSERT_EQ(lines_.size(), 1u) << c.lines;
    EXPECT_NE(lines_[0].find(c.key), std::string::npos) << lines_[0];
    // The value is searched for between the quotes, so for "port=18 83" the whole value, space
    // included, must be quoted.
    EXPECT_NE(lines_[0].find("“" + c.value + "”"), std::string::npos) << lines_[0];
  }
}

// Others than the owner may not write the password file (they could put in a
// password of their choosing); that they may read it is said, not refused.
TEST_F(MqttSettingsTest, PasswordFileOthersMayWriteIsRefusedOneTheyMayReadIsWarnedOf) {
  // The same file gets each mode in turn; used says whether the password is taken and publishing
  // stays on.
  const struct {
    mode_t mode;
    bool used;
    const char* says;  // in the one line, empty: no line
  } cases[] = {
      {0600, true, ""},
      {0400, true, ""},
      {0640, true, "可被属主以外的用户读取，仍然使用；请执行 chmod go-r "},
      {0604, true, "可被属主以外的用户读取，仍然使用；请执行 chmod go-r "},
      {0620, false, "可被属主以外的用户改写，不使用它；请执行 chmod go-w "},
      {0602, false, "可被属主以外的用户改写，不使用它；请执行 chmod go-w "},
      {0666, false, "可被属主以外的用户改写，不使用它；请执行 chmod go-w "},
  };
  write_file("secret", "pw\n");
  write_ini("enabled=1\r\nusername=op\r\npassword_file=secret\r\n");
  const std::string path = dir_ + "/secret";
  for (const auto& c : cases) {
    // The mode is printed in octal with any failure inside this iteration.
    SCOPED_TRACE(::testing::Message() << "mode 0" << std::oct << c.mode);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    const MqttSettings s = read();
    EXPECT_EQ(s.enabled, c.used);
    EXPECT_EQ(s.password.has_value(), c.used);
    // An empty says means the mode must produce no line at all.
    if (c.says[0] == '\0') {
      EXPECT_TRUE(lines_.empty()) << lines_[0];
      continue;
    }
    ASSERT_EQ(lines_.size(), 1u);
    // The message text must be followed directly by the file's full path.
    EXPECT_NE(lines_[0].find(std::string(c.says) + path), std::string::npos) << lines_[0];
    // Only a refused file's line also names the key.
    if (!c.used) {
      EXPECT_NE(lines_[0].find("password_file"), std::string::npos) << lines_[0];
    }
  }
}

// Both bad values are logged, port's line before qos's, not just the first one found.
TEST_F(MqttSettingsTest, EveryProblemGetsItsLine) {
  write_ini("enabled=1\r\nport=0\r\nqos=9\r\n");
  EXPECT_FALSE(read().enabled);
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_NE(lines_[0].find("port"), std::string::npos);
  EXPECT_NE(lines_[1].find("qos"), std::string::npos);
}

// "2" counts as on like "1"; a non-number turns publishing off with a line, and an empty value is
// off without one.
TEST_F(MqttSettingsTest, EnabledFlag) {
  struct Case {
    const char* value;
    bool enabled;
    bool complains;
  } cases[] = {{"0", false, false}, {"1", true, false}, {"2", true, false}, {"yes", false, true}, {"", false, false}};
  for (const auto& c : cases) {
    write_ini(std::string("enabled=") + c.value + "\r\n");
    EXPECT_EQ(read().enabled, c.enabled) << c.value;
    EXPECT_EQ(!lines_.empty(), c.complains) << c.value;
  }
}

// With enabled=0 the other keys are not checked, so a bad port and qos give no line.
TEST_F(MqttSettingsTest, SectionWithPublishingOffIsNotChecked) {
  write_ini("enabled=0\r\nport=0\r\nqos=7\r\n");
  EXPECT_FALSE(read().enabled);
  EXPECT_TRUE(lines_.empty());
}

}  // namespace
}  // namespace tgf
