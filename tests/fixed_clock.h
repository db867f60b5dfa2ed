// Fixes the program's clock at 14:03:27 for a test (the text is the same in every locale).
#pragma once

#include <clocale>
#include <ctime>

#include "time_of_day.h"

inline void fix_clock_at_14_03_27() {
  std::setlocale(LC_TIME, "C");
  std::tm tm{};
  tm.tm_year = 126, tm.tm_mon = 11, tm.tm_mday = 12, tm.tm_hour = 14, tm.tm_min = 3, tm.tm_sec = 27;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  tgf::set_time_source([t] { return t; });
}
