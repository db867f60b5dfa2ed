/*
 * Builds a HistoryStore on `folder` whose clock reads `now_ms`, then walks simulated time from
 * `start_s` to `end_s` in steps of `period_s`, feeding each meter's request and reading through
 * the store's listener calls. Flows follow a daily curve with small pseudo-random jitter, and
 * totals add up the flow. Port 4 also sends offline and online port states around its outage.
 * Every store log line is collected, and the first one becomes the result's error.
 */
#include "simulated_week.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>
#include <cstdio>

#include "history_store.h"

namespace tgf::history {

namespace {

struct Meter {
  int port;
  const char* name;
  const char* unit;
  double base, swing;  // flow around `base`, `swing` between night and day
  double total;
};

constexpr double kPi = 3.14159265358979323846;

}  // namespace

FillResult fill_simulated_history(const std::string& folder, int days, std::int64_t end_s, int period_s) {
  FillResult result;
  std::int64_t now_ms = 0;
  std::vector<std::string> failures;
  HistoryOptions o;
  o.folder = folder;
  // Keeps at least `days + 1` days and never fewer than 90: 7 gives 90, 400 gives 401.
  o.history_days = std::max(days + 1, 90);
  o.clock = [&] { return Clock::time_point(std::chrono::milliseconds(now_ms)); };
  o.tick = std::chrono::hours(1);
  o.log = [&](const std::string& line) { failures.push_back(line); };
  HistoryStore store(o);

  Meter meters[] = {{3, "1#进水", "M3/h", 42, 18, 125400.0},
                    {4, "2#出水", "M3/h", 38, 15, 98230.5},
                    {7, "3#回流", "M3/h", 12, 4, 40110.25},
                    {12, "4#加药", "L/h", 180, 60, 7315.0}};
  // Rounds down to a whole minute: end 90061 with one day gives 3661, then 3660.
  const std::int64_t start_s = (end_s - std::int64_t{days} * 86400) / 60 * 60;
  // 2#出水 is silent for two hours on the third day (its totaliser counts on)
  // and is replaced on the fifth: the new meter's totaliser starts at 0.
  const std::int64_t outage_from = start_s + 2 * 86400 + 10 * 3600, outage_to = outage_from + 2 * 3600;
  const std::int64_t replaced_at = start_s + 4 * 86400 + 15 * 3600 + 20 * 60;
  bool offline = false;
  unsigned noise = 12345;

  for (std::int64_t s = start_s; s < end_s; s += period_s) {
    now_ms = s * 1000;
    const auto t = Clock::time_point(std::chrono::seconds(s));
    // The phase is −1 at midnight and +1 at noon, eight hours ahead of UTC. 1#进水 therefore runs
    // from 24 to 60 before jitter.
    const double day_phase = std::sin(2 * kPi * static_cast<double>((s + 8 * 3600) % 86400) / 86400.0 - kPi / 2);
    for (Meter& m : meters) {
      store.on_request(m.port, t);
      // Fires once, on the first step at or after `replaced_at`.
      if (m.port == 4 && s >= replaced_at && s - period_s < replaced_at) m.total = 0.0;
      noise = noise * 1103515245u + 12345u;
      // Takes 15 bits of the generator, which scales to ±6%.
      const double jitter = (static_cast<double>(noise >> 16 & 0x7fff) / 32767.0 - 0.5) * 0.12;
      const double flow = std::max(0.0, (m.base + m.swing * day_phase) * (1 + jitter));
      m.total += flow * period_s / 3600.0;
      if (m.port == 4) {
        const bool silent = s >= outage_from && s < outage_to;
        if (silent && !offline) store.on_port_state({t, m.port, m.name, PortState::offline});
        if (!silent && offline) store.on_port_state({t, m.port, m.name, PortState::online});
        offline = silent;
        // The total was already raised, so it resumes higher after the outage.
        if (silent) continue;
      }
      Reading r;
      r.time = t + std::chrono::milliseconds(40);
      r.port = m.port;
      r.name = m.name;
      r.unit = m.unit;
      char buf[32];
      // The value is parsed back from its text, so the number matches the text.
      std::snprintf(buf, sizeof buf, "%.3f", flow);
      r.flow_text = buf;
      r.flow = std::atof(buf);
      std::snprintf(buf, sizeof buf, "%.5f", m.total);
      r.total_text = buf;
      r.total = std::atof(buf);
      r.state = "ok";
      store.on_reading(r);
      ++result.readings;
    }
    if (s % 3600 == 0) store.flush();  // keeps the queue small
  }
  now_ms = end_s * 1000;
  store.stop();
  // Computed rather than counted: seven days give 10080 × 4 = 40320.
  result.minutes = static_cast<long>((end_s - start_s) / 60) * 4;
  if (!failures.empty()) result.error = failures.front();
  return result;
}

}  // namespace tgf::history
