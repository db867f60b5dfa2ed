// The [alarm] section: rows converted or refused with the port, the field and
// the text; the file read as start-up reads it; rows written back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "alarm_settings.h"
#include "gbk.h"
#include "profile.h"

namespace tgf::alarm {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// A LimitRow holds port, high, low, delay and stall as text. An empty limit converts to nullopt
// and an empty delay to kDefaultDelaySeconds. Spaces are trimmed (" 2.5 "), exponents are read
// ("1e2" is 100), and 86400 and 10080 are accepted as the top of their ranges.
TEST(AlarmRows, GoodRowsConvertWithTheirDefaults) {
  const struct {
    LimitRow row;
    std::optional<double> high, low;
    int delay;
    std::optional<int> stall;
  } cases[] = {
      {{5, "60", "10", "3", "15"}, 60, 10, 3, 15},
      {{5, "60", "", "", ""}, 60, std::nullopt, kDefaultDelaySeconds, std::nullopt},
      {{5, "", " 2.5 ", "0", ""}, std::nullopt, 2.5, 0, std::nullopt},
      {{5, "", "", "", "1"}, std::nullopt, std::nullopt, kDefaultDelaySeconds, 1},
      {{5, "1e2", "0", "86400", "10080"}, 100, 0, 86400, 10080},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row.high + "," + c.row.low + "," + c.row.delay_s + "," + c.row.stall_min);
    RowError e;
    // convert_row returns an empty result on a bad field and fills e. Its message is streamed so a
    // failing case shows why.
    const auto p = convert_row(c.row, &e);
    ASSERT_TRUE(p) << e.message;
    EXPECT_EQ(p->high, c.high);
    EXPECT_EQ(p->low, c.low);
    EXPECT_EQ(p->delay_s, c.delay);
    EXPECT_EQ(p->stall_min, c.stall);
  }
}

// The bounds come from the messages: delay 0–86400 seconds, stall 1–10080 minutes, port 0–255.
// High must be strictly above low, negative or infinite limits are refused, and a port may appear
// only once.
TEST(AlarmRows, TheFirstBadValueIsNamedByPortFieldAndText) {
  const struct {
    std::vector<LimitRow> rows;
    const char* field;
    const char* text;
    const char* message;
  } cases[] = {
      {{{5, "6O", "", "", ""}}, "上限", "6O", "com5 的报警上限 \"6O\" 不是数字"},
      {{{3, "60", "1", "", ""}, {7, "", "x", "", ""}}, "下限", "x", "com7 的报警下限 \"x\" 不是数字"},
      {{{5, "-1", "", "", ""}}, "上限", "-1", "com5 的报警上限 \"-1\" 不能为负数或无穷大"},
      {{{5, "", "", "2.5", ""}}, "延时秒数", "2.5", "com5 的报警延时秒数 \"2.5\" 不是整数"},
      {{{5, "", "", "86401", ""}}, "延时秒数", "86401", "com5 的报警延时秒数 \"86401\" 超出范围（0～86400）"},
      {{{5, "", "", "", "0"}}, "停走分钟", "0", "com5 的报警停走分钟 \"0\" 超出范围（1～10080）"},
      {{{5, "", "", "", "15,3"}}, "停走分钟", "15,3", "com5 的报警停走分钟 \"15,3\" 不是整数"},
      {{{5, "10", "10", "", ""}}, "上限", "10", "com5 的报警上限 \"10\" 须大于下限 10"},
      {{{5, "60", "", "", ""}, {5, "70", "", "", ""}}, "端口", "com5", "报警设置中 com5 出现了两次"},
      {{{256, "60", "", "", ""}}, "端口", "256", "报警设置的端口 256 不在 0～255 之内"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // first_bad_row reports only the first failing row. In the second case that is com7, after the
    // good com3 row.
    const auto e = first_bad_row(c.rows);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->field, c.field);
    EXPECT_EQ(e->text, c.text);
    EXPECT_EQ(e->message, c.message);
  }
  // A row with every field empty is not an error.
  EXPECT_FALSE(first_bad_row({{5, "60", "10", "5", "15"}, {6, "", "", "", ""}}));
}

// Each test gets its own temporary folder with a config file path. TearDown removes the folder
// whether the test passed or failed.
class AlarmSection : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tgf_alarm_cfg_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/tgfmon.cfg";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The text is converted from UTF-8 to GBK before it is written, so the file holds GBK bytes.
  void write(const std::string& utf8) { write_file_atomically(path_, utf8_to_gbk(utf8)); }

  std::string dir_, path_;
};

TEST_F(AlarmSection, TheFileIsReadAsStartUpReadsIt) {
  // The file has a different case in the section and key names ([Alarm], COM5) and spaces around
  // values. com7 gives only two fields, and com9 does not convert. The com5 line under [main]
  // belongs to another section and is not read.
  write("[main]\r\ncom5=9\r\n[Alarm]\r\nCOM5 = 60 , 10 ,3, 15\r\ncom7=,2\r\ncom9=abc\r\noffline=0\r\n");
  const ProfileFile file(path_);
  std::vector<std::string> problems;
  const AlarmSettings s = read_settings(file, &problems);
  EXPECT_EQ(s.ports[5].high, 60);
  EXPECT_EQ(s.ports[5].low, 10);
  EXPECT_EQ(s.ports[5].delay_s, 3);
  EXPECT_EQ(s.ports[5].stall_min, 15);
  EXPECT_FALSE(s.ports[7].high);
  EXPECT_EQ(s.ports[7].low, 2);
  EXPECT_EQ(s.ports[7].delay_s, kDefaultDelaySeconds);
  // com9's bad value leaves it with no limits and adds one problem line. That line ends by saying
  // the meter gets no limit alarms.
  EXPECT_FALSE(s.ports[9].any()) << "a key that does not convert leaves its port without limits";
  EXPECT_THAT(problems, ElementsAre("com9 的报警上限 \"abc\" 不是数字，该表计不做限值报警"));
  // offline=0 reads as false. beep is absent from the file and so keeps its default.
  EXPECT_FALSE(s.offline);
  EXPECT_TRUE(s.beep) << "default on";
  // A missing file gives no limits and the defaults, with offline on.
  EXPECT_FALSE(read_settings(ProfileFile(dir_ + "/missing.cfg")).ports[5].any());
  EXPECT_TRUE(read_settings(ProfileFile(dir_ + "/missing.cfg")).offline) << "default on";
}

TEST_F(AlarmSection, RowsWrittenBackReadAsTheSameRowsAndOtherLinesStay) {
  // com3 is in the file but not among the rows to write.
  write("; 注释\r\n[main]\r\nperiod=50\r\n[alarm]\r\ncom3=1,,,\r\ncom5=9\r\n");
  ProfileFile file(path_);
  const std::vector<LimitRow> rows = {{5, "60", "10", "3", "15"}, {12, "", "0.5", "", ""}, {20, "", "", "", ""}};
  // section_keys joins each row's four fields with commas and keeps the empty ones. It skips
  // com20, whose fields are all empty, and then adds offline and beep as 1 or 0.
  EXPECT_THAT(section_keys(rows, true, false),
              ElementsAre(Pair("com5", "60,10,3,15"), Pair("com12", ",0.5,,"), Pair("offline", "1"),
                          Pair("beep", "0")));
  // The section is rewritten from the rows. com3's key is emptied there, so reading back gives
  // only com5 and com12.
  write_section(file, rows, true, false);
  const std::vector<LimitRow> back = read_rows(file);
  EXPECT_THAT(back, ElementsAre(LimitRow{5, "60", "10", "3", "15"}, LimitRow{12, "", "0.5", "", ""}))
      << "com3 is no longer in the rows: its key is emptied";
  EXPECT_FALSE(read_settings(file).beep);
  const std::string bytes = read_file_bytes(path_);
  // The comment line and the [main] section survive the rewrite unchanged, as GBK bytes.
  EXPECT_NE(bytes.find(utf8_to_gbk("; 注释\r\n[main]\r\nperiod=50\r\n")), std::string::npos);
}

}  // namespace
}  // namespace tgf::alarm
