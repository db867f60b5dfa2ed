// The readme the about dialog shows, as the build puts it beside the program:
// GBK text with CR LF lines that tells the operator about the dialout group
// and the definition line, with an example the program itself reads as the
// readme says.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cls_dev.h"
#include "gbk.h"

namespace {

std::string readme_bytes() {
  std::ifstream f(TGF_BIN_DIR "/readme.txt", std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace

TEST(Readme, IsGbkWithCrLfLines) {
  const std::string bytes = readme_bytes();
  ASSERT_FALSE(bytes.empty()) << TGF_BIN_DIR "/readme.txt";
  EXPECT_TRUE(tgf::is_valid_gbk(bytes));
  EXPECT_FALSE(tgf::reads_as_utf8(bytes)) << "saved as UTF-8";
  size_t lines = 0;
  for (size_t i = bytes.find('\n'); i != std::string::npos; i = bytes.find('\n', i + 1), ++lines)
    ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "line " << lines + 1 << " ends without CR";
  EXPECT_GT(lines, 20u);
}

TEST(Readme, TellsAboutTheDialoutGroupAndTheDefinitionLine) {
  const std::string text = tgf::gbk_to_utf8(readme_bytes());
  EXPECT_NE(text.find("dialout"), std::string::npos);
  EXPECT_NE(text.find("usermod -aG dialout"), std::string::npos);
  EXPECT_NE(text.find("comN=请求,满量程,单位,名称,应答长度"), std::string::npos);

  const std::string example = "com43=3,500,M3,3#蒸汽,8";
  ASSERT_NE(text.find(example), std::string::npos);
  // The example means what the readme says it means.
  CTgfDev dev;
  dev.parse_definition(tgf::utf8_to_gbk(example.substr(example.find('=') + 1)));
  EXPECT_EQ(dev.address, 3);
  EXPECT_FLOAT_EQ(dev.full_scale, 500.0f);
  EXPECT_EQ(dev.unit, "M3");
  EXPECT_EQ(tgf::gbk_to_utf8(dev.name), "3#蒸汽");
  EXPECT_EQ(dev.reply_length, 8);
  for (const char* claim : {"地址为3", "满量程500", "单位M3", "名称“3#蒸汽”", "应答长度8字节"})
    EXPECT_NE(text.find(claim), std::string::npos) << claim;
}
