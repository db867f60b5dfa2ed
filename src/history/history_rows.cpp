/*
 * Merges the parts of one meter's minute and builds the labels under which meters are shown.
 */
#include "history_rows.h"

#include <algorithm>
#include <cmath>

namespace tgf::history {

void merge_minute(MinuteRow& a, const MinuteRow& b) {
  if (b.has_flow()) {
    if (!a.has_flow()) {
      a.flow_min = b.flow_min, a.flow_max = b.flow_max, a.flow_avg = b.flow_avg;
    } else {
      a.flow_min = std::min(a.flow_min, b.flow_min);
      a.flow_max = std::max(a.flow_max, b.flow_max);
      // Averages weighted by replies: 3 replies at 2 and 1 at 6 give (6+6)/4 = 3. Both parts have
      // replies > 0, so the divisor is never zero.
      a.flow_avg = (a.flow_avg * a.replies + b.flow_avg * b.replies) / (a.replies + b.replies);
    }
  }
  // The first total comes from the earliest part that has one; the last total comes from the
  // latest part that has one.
  if (std::isnan(a.total_first)) a.total_first = b.total_first;
  if (!std::isnan(b.total_last)) a.total_last = b.total_last;
  if (!b.total_text.empty()) a.total_text = b.total_text;
  a.name = b.name, a.unit = b.unit;
  a.replies += b.replies;
  a.requests += b.requests;
  // A minute never counts more than 60 offline seconds, however many parts add to it.
  a.offline_seconds = std::min(60.0, a.offline_seconds + b.offline_seconds);
}

std::string meter_label(int port, const std::string& name) {
  std::string label = "com" + std::to_string(port);
  if (!name.empty()) label += "-(" + name + ")";
  return label;
}

std::string meter_label(const MeterInfo& m) {
  const std::string label = meter_label(m.port, m.name);
  return m.station.empty() ? label : m.station + " " + label;
}

}  // namespace tgf::history
