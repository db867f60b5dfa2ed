// The table of every settings key in docs/settings.md against the keys the
// program really reads: a key the readers know but the table lacks leaves an
// administrator guessing, a key the table names but nothing reads is a promise
// the program does not keep.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "alarm_settings.h"
#include "definitions_check.h"
#include "modbus_settings.h"
#include "mqtt_settings.h"
#include "plant_settings.h"
#include "profile.h"
#include "report_settings.h"
#include "services.h"
#include "settings.h"
#include "traffic_log_files.h"

namespace {

using Key = std::pair<std::string, std::string>;  // section, key (lower case; comN for a port)

std::set<Key> g_read;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string normal_key(const std::string& key) {
  static const std::regex port_key("com[0-9]+");
  return std::regex_match(key, port_key) ? "comN" : lower(key);
}

void record(std::string_view section, std::string_view key) {
  g_read.emplace(lower(std::string(section)), normal_key(std::string(key)));
}

// Rows "| `tgfmon.ini` | `[system]` | `fresh` | ..."; the key cell may name
// several keys, and `com0` … `com255` stands for every port's key.
std::set<Key> documented_keys() {
  std::ifstream in(std::string(TGF_SOURCE_DIR) + "/docs/settings.md");
  EXPECT_TRUE(in) << "docs/settings.md not readable";
  std::set<Key> keys;
  static const std::regex row(R"(^\| `tgfmon\.(ini|cfg)` \| `\[([a-z_]+)\]` \| ([^|]+)\|)");
  static const std::regex quoted("`([^`]+)`");
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, row)) continue;
    const std::string section = m[2];
    const std::string cell = m[3];
    for (std::sregex_iterator it(cell.begin(), cell.end(), quoted), end; it != end; ++it)
      keys.emplace(section, normal_key((*it)[1]));
  }
  return keys;
}

class SettingsDoc : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ini_ = dir_.filePath("tgfmon.ini").toStdString();
    cfg_ = dir_.filePath("tgfmon.cfg").toStdString();
    // Every face switched on, so that its readers look at all their keys.
    std::ofstream(ini_) << "[mqtt]\nenabled=1\nusername=u\n[plant]\nenabled=1\nusername=u\n"
                           "[modbus]\nenabled=1\n[system]\nlog_dir=logs\n";
    std::ofstream(cfg_) << "[com]\ncom3=1,50,M3,a,8\n[alarm]\ncom3=60,,5,\n";
    g_read.clear();
    tgf::set_key_read_observer(&record);
    const tgf::LogSink quiet = [](const std::string&) {};
    (void)tgf::read_acquisition_settings(ini_);
    (void)tgf::read_history_days(ini_);
    (void)tgf::read_log_file_settings(ini_, dir_.path().toStdString(), "");
    (void)tgf::history::read_report_settings(ini_);
    (void)tgf::read_mqtt_settings(ini_, quiet);
    (void)tgf::read_plant_settings(ini_, quiet);
    (void)tgf::read_modbus_settings(ini_, quiet);
    const tgf::ProfileFile cfg(cfg_);
    (void)tgf::alarm::read_settings(cfg);
    (void)tgf::first_bad_definition("[com]\r\ncom3=1,50,M3,a,8\r\n");
    tgf::set_key_read_observer(nullptr);
  }
  void TearDown() override { tgf::set_key_read_observer(nullptr); }

  QTemporaryDir dir_;
  std::string ini_, cfg_;
};

TEST_F(SettingsDoc, EveryKeyTheProgramReadsIsInTheTable) {
  const auto documented = documented_keys();
  ASSERT_FALSE(g_read.empty());
  for (const auto& [section, key] : g_read)
    EXPECT_TRUE(documented.count({section, key})) << "[" << section << "] " << key
                                                  << " is read but not in docs/settings.md";
}

TEST_F(SettingsDoc, EveryKeyInTheTableIsRead) {
  // [window] belongs to the window, whose geometry is read by the window itself.
  for (const auto& [section, key] : documented_keys()) {
    if (section == "window") continue;
    EXPECT_TRUE(g_read.count({section, key})) << "docs/settings.md names [" << section << "] " << key
                                              << ", which no reader of the program reads";
  }
}

}  // namespace
