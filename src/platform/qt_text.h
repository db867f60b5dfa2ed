// GBK bytes of the core <-> QString of the widgets, at the GUI boundary.
#pragma once

#include <QString>
#include <string>

#include "gbk.h"

inline QString from_gbk(const std::string& gbk) {
  for (unsigned char c : gbk)
    if (c >= 0x80) return QString::fromStdString(tgf::gbk_to_utf8(gbk));
  return QString::fromLatin1(gbk.data(), static_cast<qsizetype>(gbk.size()));  // ASCII: the common case
}

inline std::string to_gbk(const QString& text) { return tgf::utf8_to_gbk(text.toStdString()); }
