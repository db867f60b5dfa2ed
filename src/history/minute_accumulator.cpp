/*
 * Folds the requests, readings, replies and offline time of each meter slot into rows, one per
 * minute, keyed by the minute's start in epoch seconds. Slots below kPorts are this PC's ports;
 * higher slots, named through identify, hold other stations' meters. Each event method first grows
 * the slot table, then minute_of finds or makes the open row. close_before, close_all and forget
 * first book offline time up to now, so a minute that closes carries its offline seconds, and then
 * turn open rows into finished MinuteRows.
 */
#include "minute_accumulator.h"

#include <algorithm>
#include <cmath>

namespace tgf::history {

namespace {

std::int64_t minute_start(std::int64_t ms) {
  // Floors toward minus infinity: ms -1 gives s -1, then minute -60; ms 125500 gives s 125, then
  // minute 120.
  const std::int64_t s = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  return s - ((s % 60) + 60) % 60;
}

// A clock set forward by years must not make a row for every minute between.
constexpr std::int64_t kLongestOfflineStepMs = 7LL * 24 * 3600 * 1000;

}  // namespace

bool MinuteAccumulator::grow(int slot) {
  // A slot out of range drops the event silently.
  if (slot < 0 || slot >= kMaxSlots) return false;
  if (slot >= slots()) ports_.resize(static_cast<std::size_t>(slot) + 1);
  return true;
}

void MinuteAccumulator::identify(int slot, const std::string& station, int port) {
  if (!grow(slot)) return;
  ports_[slot].station = station;
  ports_[slot].number = port;
}

MinuteAccumulator::Open& MinuteAccumulator::minute_of(int port, std::int64_t ms) {
  Port& p = ports_[port];
  const std::int64_t minute = minute_start(ms);
  auto [it, fresh] = p.open.try_emplace(minute);
  if (fresh) {
    it->second.row.minute = minute;
    // When number is below zero, the slot index serves as the port.
    it->second.row.port = p.number >= 0 ? p.number : port;
    it->second.row.station = p.station;
    // NaN marks that no total has come yet, so the minute's first non-NaN total becomes
    // total_first.
    it->second.row.total_first = it->second.row.total_last = std::nan("");
  }
  // A minute is named as the meter was called last.
  if (it->second.row.name != p.name) it->second.row.name = p.name;
  if (it->second.row.unit != p.unit) it->second.row.unit = p.unit;
  return it->second;
}

void MinuteAccumulator::request(int port, std::int64_t ms) {
  if (!grow(port)) return;
  minute_of(port, ms).row.requests++;
}

void MinuteAccumulator::reading(int port, std::int64_t ms, double flow, double total,
                                const std::string& total_text, const std::string& name,
                                const std::string& unit) {
  if (!grow(port)) return;
  Port& p = ports_[port];
  p.name = name;
  p.unit = unit;
  reading(port, ms, flow, total, total_text);
}

void MinuteAccumulator::reading(int port, std::int64_t ms, double flow, double total,
                                const std::string& total_text) {
  if (!grow(port)) return;
  Port& p = ports_[port];
  p.seen = true;
  Open& o = minute_of(port, ms);
  MinuteRow& r = o.row;
  // The first valued reading seeds min and max; a reply without a value never does.
  if (o.valued == 0) {
    r.flow_min = r.flow_max = flow;
  } else {
    r.flow_min = std::min(r.flow_min, flow);
    r.flow_max = std::max(r.flow_max, flow);
  }
  r.replies++;
  o.valued++;
  o.flow_sum += flow;
  if (!std::isnan(total)) {
    if (std::isnan(r.total_first)) r.total_first = total;
    r.total_last = total;
  }
  // The text follows the minute's last reading, even when that reading's total was NaN.
  r.total_text = total_text;
}

void MinuteAccumulator::reply_without_value(int port, std::int64_t ms) {
  if (!grow(port)) return;
  ports_[port].seen = true;
  minute_of(port, ms).row.replies++;
}

void MinuteAccumulator::state(int port, std::int64_t ms, bool offline, const std::string& name) {
  if (!grow(port)) return;
  Port& p = ports_[port];
  if (!name.empty()) p.name = name;
  p.seen = true;
  if (offline) {
    // A repeated offline keeps the first start time.
    if (p.offline_since < 0) {
      p.offline_since = ms;
      minute_of(port, ms);  // the minute it went offline has a row even without requests
    }
  } else if (p.offline_since >= 0) {
    // Going online first books the time spent offline up to ms into the minutes it spans.
    account_offline(port, ms);
    p.offline_since = -1;
  }
}

void MinuteAccumulator::account_offline(int port, std::int64_t upto_ms) {
  Port& p = ports_[port];
  if (p.offline_since < 0 || upto_ms <= p.offline_since) return;
  std::int64_t from = std::max(p.offline_since, upto_ms - kLongestOfflineStepMs);
  // The stretch is split at minute ends: offline_since 30500 and upto 125000 give 29.5 s to minute
  // 0, 60 s to minute 60 and 5 s to minute 120.
  while (from < upto_ms) {
    const std::int64_t end = std::min(upto_ms, (minute_start(from) + 60) * 1000);
    minute_of(port, from).row.offline_seconds += static_cast<double>(end - from) / 1000.0;
    from = end;
  }
  // Moving the start up to upto means each later call adds only the time since the last one, and
  // no time is booked twice.
  p.offline_since = upto_ms;
}

MinuteRow MinuteAccumulator::finish(const Open& o) {
  MinuteRow r = o.row;
  if (o.valued > 0)
    r.flow_avg = o.flow_sum / o.valued;
  else if (r.replies > 0)
    r.flow_min = r.flow_avg = r.flow_max = std::nan("");
  r.offline_seconds = std::min(60.0, r.offline_seconds);
  return r;
}

void MinuteAccumulator::close_before(std::int64_t now_ms, std::int64_t close_ms, std::vector<MinuteRow>& out) {
  close_before(now_ms, close_ms, close_ms, out);
}

void MinuteAccumulator::close_before(std::int64_t now_ms, std::int64_t close_ms, std::int64_t remote_close_ms,
                                     std::vector<MinuteRow>& out) {
  for (int port = 0; port < slots(); ++port) {
    account_offline(port, now_ms);
    auto& open = ports_[port].open;
    // Slots at kPorts and above belong to other stations and close by remote_close_ms.
    const std::int64_t until = port < kPorts ? close_ms : remote_close_ms;
    // Minute 120 s ends at 180000 ms and closes once until is at least 180000.
    while (!open.empty() && (open.begin()->first + 60) * 1000 <= until) {
      out.push_back(finish(open.begin()->second));
      open.erase(open.begin());
    }
  }
}

void MinuteAccumulator::close_all(std::int64_t now_ms, std::vector<MinuteRow>& out) {
  for (int port = 0; port < slots(); ++port) {
    account_offline(port, now_ms);
    for (auto& [minute, o] : ports_[port].open) out.push_back(finish(o));
    ports_[port].open.clear();
  }
}

void MinuteAccumulator::forget(int slot, std::int64_t now_ms, std::vector<MinuteRow>& out) {
  // Only other stations' slots can be forgotten; the fresh Port frees the slot for a new meter.
  if (!valid(slot) || slot < kPorts) return;
  account_offline(slot, now_ms);
  for (auto& [minute, o] : ports_[slot].open) out.push_back(finish(o));
  ports_[slot] = Port{};
}

void MinuteAccumulator::open_minutes(int port, std::vector<MinuteRow>& out) const {
  if (!valid(port)) return;
  // A snapshot: the rows are finished as copies and the minutes stay open.
  for (const auto& [minute, o] : ports_[port].open) out.push_back(finish(o));
}

MeterInfo MinuteAccumulator::meter(int port) const {
  if (!valid(port)) return {port, {}, {}};
  const Port& p = ports_[port];
  return {p.number >= 0 ? p.number : port, p.name, p.unit, p.station};
}

// seen is set by readings, replies and state changes, so a meter that has had only requests stays
// unknown.
bool MinuteAccumulator::known(int port) const { return valid(port) && ports_[port].seen; }

}  // namespace tgf::history
