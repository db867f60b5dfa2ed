// A definitions file through decode, a text widget and encode: the bytes come
// back as they were, whatever they are. (The widget makes every line end a
// LF; line ends are the window's to write.)
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <string>

#include "qt_app.h"
#include "qt_text.h"

namespace {

const auto* const env = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment<>());

struct Case {
  const char* what;
  std::string bytes;
  DecodedText::Encoding encoding;
  int first_raw_line;
  QString shows;  // a part of the text the widget shows
};

TEST(TextFile, SurvivesTheWidgetByteForByte) {
  const Case cases[] = {
      {"GBK names", "[com]\ncom1=1,50,M3,\xC1\xF7\xC1\xBF\n", DecodedText::gbk, 0, QString::fromUtf8("流量")},
      {"a byte that is no GBK on line 3", "[com]\ncom1=1,50\ncom2=1,50,M3,a\xFF" "b\n", DecodedText::gbk, 3,
       "com2=1,50,M3,a"},
      {"a lone lead byte at the end", "[com]\ncom1=1,50,M3,\xD6\xD0\xC7", DecodedText::gbk, 2,
       QString::fromUtf8("中")},
      {"a user-defined GBK code", "com1=\xAA\xA1\n", DecodedText::gbk, 1, "com1="},
      {"a short GBK name that is also UTF-8", "com1=1,50,M3,\xD6\xA1\n", DecodedText::gbk, 0,
       QString::fromUtf8("帧")},
      {"UTF-8 that is not GBK", "[com]\ncom1=1,50,M3,\xE4\xB8\xAD\n", DecodedText::utf8, 0,
       QString::fromUtf8("中")},
      {"UTF-8 that is GBK by accident", "[com]\ncom1=1,50,M3,\xE6\xB5\x81\xE9\x87\x8F\n", DecodedText::utf8,
       0, QString::fromUtf8("流量")},
      {"UTF-8 with its mark", "\xEF\xBB\xBF[com]\ncom1=1,50,M3,\xE4\xB8\xAD\xE6\x96\x87\n",
       DecodedText::utf8_with_mark, 0, QString::fromUtf8("中文")},
      {"UTF-8 with the mark twice", "\xEF\xBB\xBF\xEF\xBB\xBF[com]\n", DecodedText::utf8_with_mark, 0, "[com]"},
      {"ASCII only", "[com]\ncom1=1,50\n", DecodedText::gbk, 0, "com1=1,50"},
  };
  for (const Case& c : cases) {
    const DecodedText d = decode_text_file(c.bytes);
    EXPECT_EQ(d.encoding, c.encoding) << c.what;
    EXPECT_EQ(d.first_line_with_raw_bytes, c.first_raw_line) << c.what;
    QPlainTextEdit edit;
    edit.setPlainText(d.text);
    EXPECT_TRUE(edit.toPlainText().contains(c.shows)) << c.what;
    EXPECT_EQ(encode_text_file(edit.toPlainText(), d.encoding), c.bytes) << c.what;
  }
}

// An edit elsewhere in the file leaves the kept bytes alone.
TEST(TextFile, EditedTextKeepsItsRawBytes) {
  const DecodedText d = decode_text_file("com1=a\xFF\ncom2=x\n");
  QPlainTextEdit edit;
  edit.setPlainText(d.text);
  QString text = edit.toPlainText();
  text.replace("com2=x", QString::fromUtf8("com2=流量"));
  EXPECT_EQ(encode_text_file(text, d.encoding), "com1=a\xFF\ncom2=\xC1\xF7\xC1\xBF\n");
}

}  // namespace
