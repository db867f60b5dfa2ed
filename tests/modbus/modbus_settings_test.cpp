// Section [modbus] of tgfmon.ini: defaults, values, and the lines for values
// that cannot be used.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "modbus_settings.h"

namespace tgf {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder from mkdtemp, holding the ini file; TearDown removes the folder
// with everything in it.
class ModbusSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "tgf-modbus-settings-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in templ's own buffer, so on success templ names the folder it
    // made; a null result stops the test here.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    ini_ = dir_ + "/tgfmon.ini";
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Writes a whole ini with a [system] section ahead of [modbus] and CRLF line ends, so the reader
  // has to find its own section. lines_ is cleared first, so after each call it holds only the
  // complaint lines from that read.
  ModbusSettings read(const std::string& body) {
    std::ofstream(ini_, std::ios::binary) << "[system]\r\nfresh=1000\r\n[modbus]\r\n" << body;
    lines_.clear();
    return read_modbus_settings(ini_, [this](const std::string& l) { lines_.push_back(l); });
  }
  std::string dir_, ini_;
  std::vector<std::string> lines_;
};

// An empty section gives the defaults. Spaces around '=' are accepted, and valid values produce no
// line.
TEST_F(ModbusSettingsTest, DefaultsAndValues) {
  ModbusSettings s = read("");
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(s.listen, "127.0.0.1");
  EXPECT_EQ(s.port, 1502);
  EXPECT_EQ(s.unit, 1);
  EXPECT_EQ(s.idle_s, 60);
  s = read("enabled=1\r\n");
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.port, 1502);
  s = read("enabled = 1\r\nlisten=0.0.0.0\r\nport=502\r\nunit=17\r\nidle_s=5\r\n");
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.listen, "0.0.0.0");
  EXPECT_EQ(s.port, 502);
  EXPECT_EQ(s.unit, 17);
  EXPECT_EQ(s.idle_s, 5);
  EXPECT_TRUE(lines_.empty());
}

// Each case enables the server and spoils one key. The expected result is the server off and
// exactly one line containing "[modbus] " and that key. Rejected here: a word for enabled, port 0,
// port 70000 and a port with a letter in it, unit 0 and 248, a host name or IPv6 listen address,
// and idle_s 0 or with a unit suffix.
TEST_F(ModbusSettingsTest, UnusableValuesTurnTheServerOffWithALineEach) {
  struct Case {
    const char* body;
    const char* key;
  };
  const Case cases[] = {
      {"enabled=yes\r\n", "enabled"},
      {"enabled=1\r\nport=0\r\n", "port"},
      {"enabled=1\r\nport=70000\r\n", "port"},
      {"enabled=1\r\nport=15o2\r\n", "port"},
      {"enabled=1\r\nunit=0\r\n", "unit"},
      {"enabled=1\r\nunit=248\r\n", "unit"},
      {"enabled=1\r\nlisten=localhost\r\n", "listen"},
      {"enabled=1\r\nlisten=::1\r\n", "listen"},
      {"enabled=1\r\nidle_s=0\r\n", "idle_s"},
      {"enabled=1\r\nidle_s=1m\r\n", "idle_s"},
  };
  for (const Case& c : cases) {
    const ModbusSettings s = read(c.body);
    EXPECT_FALSE(s.enabled) << c.body;
    ASSERT_EQ(lines_.size(), 1u) << c.body;
    EXPECT_NE(lines_[0].find(std::string("[modbus] ") + c.key), std::string::npos) << lines_[0];
  }
  // A section with the server off is never complained about.
  read("enabled=0\r\nport=x\r\n");
  EXPECT_TRUE(lines_.empty());
}

}  // namespace
}  // namespace tgf
