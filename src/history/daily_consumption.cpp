#include "daily_consumption.h"

#include <cmath>
#include <cstdio>

#include "local_time.h"

namespace tgf::history {

int decimals_of(const std::string& text) {
  const auto dot = text.find('.');
  return dot == std::string::npos ? 0 : static_cast<int>(text.size() - dot - 1);
}

std::string format_fixed(double value, int decimals) {
  if (decimals < 0) decimals = 0;
  if (decimals > 9) decimals = 9;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

std::string total_unit(const std::string& flow_unit) {
  for (const char* per : {"/h", "/H", "/min", "/s", "/S", "/d"}) {
    const std::string suffix = per;
    if (flow_unit.size() > suffix.size() && flow_unit.compare(flow_unit.size() - suffix.size(), suffix.size(), suffix) == 0)
      return flow_unit.substr(0, flow_unit.size() - suffix.size());
  }
  return flow_unit;
}

std::string day_note(const DayRow& day) {
  std::string note;
  if (day.reset) note = "表计复位";
  if (day.outage()) {
    if (!note.empty()) note += "；";
    const long minutes = std::lround(std::ceil(day.offline_seconds / 60.0));
    note += "离线 " + std::to_string(minutes) + " 分钟";
  }
  return note;
}

std::vector<DayRow> daily_consumption(const std::vector<MinuteRow>& rows) {
  std::vector<DayRow> days;
  double prev = std::nan("");  // the totaliser last seen, across days
  std::int64_t day_end = 0;
  for (const MinuteRow& r : rows) {
    if (days.empty() || r.minute >= day_end) {
      DayRow d;
      d.day_start = local_day_start(r.minute);
      d.port = r.port;
      day_end = next_local_day(d.day_start);
      days.push_back(d);
    }
    DayRow& d = days.back();
    d.name = r.name;
    d.unit = r.unit;
    d.offline_seconds += r.offline_seconds;
    d.misses += r.misses();
    d.replies += r.replies;
    if (std::isnan(r.total_first) || std::isnan(r.total_last)) continue;
    if (!r.total_text.empty()) d.decimals = decimals_of(r.total_text);
    if (!d.has_total) {
      d.has_total = true;
      d.first_total = r.total_first;
      if (!std::isnan(prev) && r.total_first < prev) d.reset = true;
    } else {
      const double step = r.total_first - prev;
      if (step < 0) d.reset = true;
      else d.consumption += step;
    }
    const double within = r.total_last - r.total_first;
    if (within < 0) d.reset = true;
    else d.consumption += within;
    d.last_total = r.total_last;
    prev = r.total_last;
  }
  // Without a reset the difference is exact; summed steps could carry rounding.
  for (DayRow& d : days)
    if (d.has_total && !d.reset) d.consumption = d.last_total - d.first_total;
  return days;
}

}  // namespace tgf::history
