#include "overview_row.h"

#include <charconv>

namespace tgf::overview {

std::string shown_state(const PortView& v) {
  // Its last values are as old as the station's silence, whatever they say.
  if (v.station_offline) return "站点离线";
  if (v.definition_bad) return "定义有误";
  if (v.gone || v.offline) return "脱机";
  return v.state;
}

std::string meter_name(const std::string& title) {
  const auto open = title.find("-(");
  if (open == std::string::npos || title.size() < open + 3 || title.back() != ')') return {};
  return title.substr(open + 2, title.size() - open - 3);
}

double sort_number(const std::string& text) {
  // from_chars: the text has a point whatever the locale says.
  const char* begin = text.data();
  while (begin != text.data() + text.size() && *begin == ' ') ++begin;
  double d = 0;
  const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), d);
  return ec == std::errc{} ? d : 0.0;
}

long long reply_age_s(const PortView& v, std::chrono::steady_clock::time_point now) {
  if (v.last_reply == std::chrono::steady_clock::time_point{}) return -1;
  if (now <= v.last_reply) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(now - v.last_reply).count();
}

}  // namespace tgf::overview
