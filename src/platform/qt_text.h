// GBK bytes of the core <-> QString of the widgets, at the GUI boundary.
#pragma once

#include <QString>
#include <QStringDecoder>
#include <string>
#include <string_view>

#include "gbk.h"

inline QString from_gbk(const std::string& gbk) {
  for (unsigned char c : gbk)
    if (c >= 0x80) return QString::fromStdString(tgf::gbk_to_utf8(gbk));
  return QString::fromLatin1(gbk.data(), static_cast<qsizetype>(gbk.size()));  // ASCII: the common case
}

inline std::string to_gbk(const QString& text) { return tgf::utf8_to_gbk(text.toStdString()); }

// A whole text file for editing in a widget and saving back byte for byte.
struct DecodedText {
  // utf8_with_mark: the file starts with the UTF-8 mark, which is not part of
  // the text and is written again by encode_text_file.
  enum Encoding { gbk, utf8, utf8_with_mark };
  QString text;
  Encoding encoding = gbk;
  // The 1-based line (counted by LF) of the first byte that is not GBK and is
  // kept as a raw-byte code point (tgf::kRawByteBase); 0 when there is none.
  int first_line_with_raw_bytes = 0;
};

// GBK unless the bytes read better as UTF-8 (tgf::reads_as_utf8): a file
// saved by a UTF-8 editor then shows its names right. In GBK, bytes that are
// no GBK character become raw-byte code points, which QPlainTextEdit keeps
// and encode_text_file turns back into the same bytes.
inline DecodedText decode_text_file(const std::string& bytes) {
  DecodedText d;
  if (tgf::reads_as_utf8(bytes)) {
    constexpr std::string_view mark = "\xEF\xBB\xBF";
    const bool marked = bytes.starts_with(mark);
    const size_t skip = marked ? mark.size() : 0;
    d.encoding = marked ? DecodedText::utf8_with_mark : DecodedText::utf8;
    // A second mark after the first is text, and must not be dropped as well.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    d.text = decoder(QByteArrayView(bytes.data() + skip, static_cast<qsizetype>(bytes.size() - skip)));
    return d;
  }
  size_t first_raw = std::string::npos;
  d.text = QString::fromStdString(tgf::gbk_to_utf8_keeping_bytes(bytes, &first_raw));
  if (first_raw != std::string::npos) {
    int line = 1;
    for (size_t i = 0; i < first_raw; ++i) line += bytes[i] == '\n';
    d.first_line_with_raw_bytes = line;
  }
  return d;
}

// The file's bytes for the text in the encoding it was read in.
inline std::string encode_text_file(const QString& text, DecodedText::Encoding encoding) {
  switch (encoding) {
    case DecodedText::utf8:
      return text.toStdString();
    case DecodedText::utf8_with_mark:
      return "\xEF\xBB\xBF" + text.toStdString();
    case DecodedText::gbk:
      break;
  }
  return to_gbk(text);
}
