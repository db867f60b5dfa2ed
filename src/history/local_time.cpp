/*
 * Turns UTC epoch seconds into local date texts and local midnights through localtime_r and
 * mktime, in the process's zone.
 */
#include "local_time.h"

#include <cstdio>
#include <ctime>

namespace tgf::history {

namespace {
std::tm local(std::int64_t s) {
  const std::time_t t = static_cast<std::time_t>(s);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}
}  // namespace

std::string iso_local(std::int64_t epoch_s) {
  const std::tm tm = local(epoch_s);
  // tm_gmtoff is seconds east of UTC; -16200 prints as -04:30 (16200 / 3600 = 4, 16200 % 3600 / 60
  // = 30).
  const long off = tm.tm_gmtoff;
  const long a = off < 0 ? -off : off;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, off < 0 ? '-' : '+', a / 3600, a % 3600 / 60);
  return buf;
}

std::string local_date(std::int64_t epoch_s) {
  const std::tm tm = local(epoch_s);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

std::int64_t local_day_start(std::int64_t epoch_s) {
  std::tm tm = local(epoch_s);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  // -1 lets mktime decide whether daylight saving holds at that midnight, instead of reusing the
  // flag of the instant.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

std::int64_t next_local_day(std::int64_t day_start) {
  // Noon of the day plus a day never lands on the wrong date, whatever the shift.
  std::tm tm = local(day_start + 12 * 3600);
  // mktime normalizes the overflowing day, so the 31st plus one becomes the next month's 1st.
  tm.tm_mday += 1;
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

}  // namespace tgf::history
