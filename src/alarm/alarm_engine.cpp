/*
 * Turns readings, port state changes, operator actions and periodic ticks into alarm events sent
 * to one sink. Each port keeps one slot per alarm kind; a slot stays listed until its row is both
 * cleared and acknowledged. High and low limits wait a delay before raising and clear only past a
 * 1 % deadband; offline waits its own delay. A kind raised often enough within the chatter window
 * becomes one chattering row that counts repeats. tick() must run regularly: it completes offline
 * delays, ends quiet chattering rows and expired shelves.
 */
#include "alarm_engine.h"

#include <algorithm>
#include <cmath>

namespace tgf::alarm {
namespace {
constexpr size_t idx(Kind k) { return static_cast<size_t>(k); }
// The deadband and the stall threshold: 1 % of the meter's full scale.
double one_percent(double full_scale) { return full_scale > 0 ? 0.01 * full_scale : 0.0; }
}  // namespace

AlarmEngine::AlarmEngine(AlarmSink& sink, std::function<Clock::time_point()> clock)
    : sink_(sink), clock_(std::move(clock)) {}

// Builds the event from the row's fields as they stand now, stamped with t and the acting
// operator, so later changes to the row do not reach an event already sent.
void AlarmEngine::send(AlarmEvent::Type type, const AlarmRow& row, Clock::time_point t, const std::string& op) {
  AlarmEvent e;
  e.type = type;
  e.id = row.id;
  e.port = row.port;
  e.name = row.name;
  e.kind = row.kind;
  e.value = row.value;
  e.limit = row.limit;
  e.raised = row.raised;
  e.time = t;
  e.operator_name = op;
  e.chatter = row.chatter;
  e.count = row.count;
  e.shelf = row.shelf;
  sink_.on_alarm(e);
}

// A chattering row whose condition is away counts as off, so judge_limits and judge_stall can
// raise again and raise turns that into a repeat.
bool AlarmEngine::on(const PortWatch& w, Kind kind) {
  const Slot& s = w.by_kind[idx(kind)];
  return s.listed && s.row.active && (!s.row.chatter || s.present);
}

// Raising a kind whose row is active does nothing, except that a quiet chattering row counts one
// repeat; otherwise a fresh row with a new id replaces the slot's row.
void AlarmEngine::raise(PortWatch& w, int port, Kind kind, double value, double limit, Clock::time_point t) {
  Slot& s = w.by_kind[idx(kind)];
  if (s.listed && s.row.active) {
    // A chattering alarm's condition is back: one more on its count, no new row.
    if (s.row.chatter && !s.present) {
      s.present = true;
      ++s.row.count;
      s.row.value = value;
      send(AlarmEvent::Type::repeat, s.row, t);
    }
    return;
  }
  const int n = settings_.chatter_n;
  if (n >= 2) {
    const auto window = std::chrono::minutes(settings_.chatter_min);
    // Only stamps younger than the window stay; e.g. window 10 minutes, stamps at 0 and 4 and a
    // raise at 11 leave 4 and 11.
    std::erase_if(s.raises, [&](Clock::time_point r) { return t - r >= window; });
    s.raises.push_back(t);
  }
  // A cleared alarm still waiting for its acknowledgement gives way to the new one.
  s.row = AlarmRow{};
  s.row.id = next_id_++;
  s.row.port = port;
  s.row.name = w.name;
  s.row.kind = kind;
  s.row.value = value;
  s.row.limit = limit;
  s.row.raised = t;
  s.row.shelf = s.shelf;
  // With chatter_n 3 those two stamps give a normal row; a third within the window starts the row
  // as chattering with count 3, and the stamps start afresh.
  if (n >= 2 && static_cast<int>(s.raises.size()) >= n) {
    s.row.chatter = true;
    s.row.count = static_cast<int>(s.raises.size());
    s.raises.clear();
    s.present = true;
  }
  s.listed = true;
  // Shelved raises stay out of the count raised_recently reads.
  if (!s.shelf.on) recent_.push_back(t);
  send(AlarmEvent::Type::raise, s.row, t);
}

// force ends even a chattering row at once; without it a chattering row only starts its quiet time
// here, and tick ends it after a full window.
void AlarmEngine::clear(PortWatch& w, int /*port*/, Kind kind, Clock::time_point t, bool force) {
  Slot& s = w.by_kind[idx(kind)];
  if (!s.listed || !s.row.active) return;
  if (s.row.chatter && !force) {
    // It ends once the condition has stayed away for the window (tick).
    if (s.present) {
      s.present = false;
      s.quiet_since = t;
    }
    return;
  }
  end_clear(s, t);
}

void AlarmEngine::end_clear(Slot& s, Clock::time_point t) {
  s.row.active = false;
  s.row.cleared = t;
  s.present = false;
  send(AlarmEvent::Type::clear, s.row, t);
  // An acknowledged row leaves the list when cleared; an unacknowledged one stays shown until
  // ack_slot.
  if (s.row.acked) s.listed = false;
}

// False when nothing is listed or the row is already acknowledged, so acknowledge_all counts only
// rows it changed.
bool AlarmEngine::ack_slot(Slot& s, const std::string& operator_name, Clock::time_point t) {
  if (!s.listed || s.row.acked) return false;
  s.row.acked = true;
  s.row.acked_at = t;
  s.row.acked_by = operator_name;
  send(AlarmEvent::Type::ack, s.row, t, operator_name);
  // A fallen total is an event, not a condition: seen and acknowledged, it is over.
  if (s.row.kind == Kind::backwards && s.row.active) end_clear(s, t);
  // Cleared and acknowledged: the row is done and the slot is free.
  if (!s.row.active) s.listed = false;
  return true;
}

// Removing a port's high, low or stall limit, or the offline alarm, drops its pending delay and
// force-clears its row; alarms whose settings remain keep their rows and are judged by the new
// values from the next reading.
void AlarmEngine::configure(const AlarmSettings& settings) {
  settings_ = settings;
  const auto t = now();
  for (int port = 0; port < 256; ++port) {
    PortWatch& w = ports_[static_cast<size_t>(port)];
    const PortLimits& lim = settings_.ports[static_cast<size_t>(port)];
    if (!lim.high) {
      w.high_pending = false;
      clear(w, port, Kind::high, t, true);
    }
    if (!lim.low) {
      w.low_pending = false;
      clear(w, port, Kind::low, t, true);
    }
    if (!lim.stall_min) {
      w.rise_known = false;
      clear(w, port, Kind::stall, t, true);
    }
    if (!settings_.offline) {
      w.offline_pending = false;
      clear(w, port, Kind::offline, t, true);
    }
  }
}

void AlarmEngine::set_full_scale(int port, double full_scale) {
  // A non-finite full scale counts as 0, which makes the deadband and the stall threshold 0.
  if (PortWatch* w = watch(port)) w->full_scale = std::isfinite(full_scale) ? full_scale : 0;
}

void AlarmEngine::set_definition_bad(int port, bool bad, const std::string& name) {
  PortWatch* w = watch(port);
  if (!w) return;
  // An empty name keeps the one already known.
  if (!name.empty()) w->name = name;
  if (bad)
    raise(*w, port, Kind::definition, kNoValue, kNoValue, now());
  else
    clear(*w, port, Kind::definition, now());
}

// For each limit: while its alarm is on it clears only beyond the deadband; past the limit a
// pending time starts and the alarm rises once the flow has stayed past for delay_s; back inside,
// the pending time is dropped. E.g. high 100, full scale 200: band 2, so an alarm raised at 101
// clears at 98 or below.
void AlarmEngine::judge_limits(PortWatch& w, const PortLimits& lim, const Reading& r, Clock::time_point t) {
  const double flow = r.flow;
  // A NaN flow judges nothing and keeps any pending time running.
  if (std::isnan(flow)) return;
  const double band = one_percent(w.full_scale);
  const auto delay = std::chrono::seconds(lim.delay_s);
  if (lim.high) {
    const double high = *lim.high;
    if (on(w, Kind::high)) {
      if (flow <= high - band) clear(w, r.port, Kind::high, t);
    } else if (flow > high) {
      if (!w.high_pending) {
        w.high_pending = true;
        w.high_since = t;
      }
      // With delay 0 the first reading past the limit raises at once.
      if (t - w.high_since >= delay) {
        w.high_pending = false;
        raise(w, r.port, Kind::high, flow, high, t);
      }
    } else {
      w.high_pending = false;
    }
  }
  if (lim.low) {
    const double low = *lim.low;
    if (on(w, Kind::low)) {
      if (flow >= low + band) clear(w, r.port, Kind::low, t);
    } else if (flow < low) {
      if (!w.low_pending) {
        w.low_pending = true;
        w.low_since = t;
      }
      if (t - w.low_since >= delay) {
        w.low_pending = false;
        raise(w, r.port, Kind::low, flow, low, t);
      }
    } else {
      w.low_pending = false;
    }
  }
}

// A stall is a flow above 1 % of full scale while the total keeps one value for stall_min minutes;
// rise_at marks the last time the total changed.
void AlarmEngine::judge_stall(PortWatch& w, const PortLimits& lim, const Reading& r, Clock::time_point t) {
  const bool stalled = on(w, Kind::stall);
  if (std::isnan(r.total) || std::isnan(r.flow)) return;
  if (r.flow <= one_percent(w.full_scale)) {
    // No flow to speak of: a still total is what it should be.
    w.rise_known = false;
    if (stalled) clear(w, r.port, Kind::stall, t);
    return;
  }
  if (!w.rise_known || r.total != w.rise_total) {
    // A rise ends a stall; a fall sets a new level (it is the backwards alarm's business).
    if (stalled && w.rise_known && r.total > w.rise_total) clear(w, r.port, Kind::stall, t);
    w.rise_known = true;
    w.rise_total = r.total;
    w.rise_at = t;
    return;
  }
  // The recorded limit is the minute count itself, and the stall rises only once per row.
  if (!stalled && t - w.rise_at >= std::chrono::minutes(*lim.stall_min))
    raise(w, r.port, Kind::stall, r.flow, *lim.stall_min, t);
}

// A true reading ends definition and offline alarms, checks the total against the last known one,
// then judges limits and stall.
void AlarmEngine::on_reading(const Reading& r) {
  PortWatch* wp = watch(r.port);
  if (!wp) return;
  PortWatch& w = *wp;
  if (w.name != r.name) w.name = r.name;
  const auto t = now();
  // A true reading: the meter answers and its definition converts.
  if (w.by_kind[idx(Kind::definition)].listed) clear(w, r.port, Kind::definition, t);
  w.offline_pending = false;
  if (w.by_kind[idx(Kind::offline)].listed) clear(w, r.port, Kind::offline, t);
  if (!std::isnan(r.total)) {
    if (!std::isnan(w.last_total) && r.total < w.last_total)
      raise(w, r.port, Kind::backwards, r.total, w.last_total, t);
    w.last_total = r.total;
  }
  const PortLimits& lim = settings_.ports[static_cast<size_t>(r.port)];
  if (lim.high || lim.low) judge_limits(w, lim, r, t);
  if (lim.stall_min) judge_stall(w, lim, r, t);
}

// A reply that cannot be decoded still proves the meter answers: offline ends and the definition
// alarm rises.
void AlarmEngine::on_reply_without_value(int port, Clock::time_point /*time*/) {
  PortWatch* w = watch(port);
  if (!w) return;
  const auto t = now();
  w->offline_pending = false;
  if (w->by_kind[idx(Kind::offline)].listed) clear(*w, port, Kind::offline, t);
  raise(*w, port, Kind::definition, kNoValue, kNoValue, t);
}

// Offline and gone both drop pending limit delays and stall tracking, so values from before the
// silence do not count after it. The offline alarm waits offline_delay_s: with 0 it rises here,
// otherwise tick raises it. Any other state clears offline.
void AlarmEngine::on_port_state(const PortStateChange& c) {
  PortWatch* wp = watch(c.port);
  if (!wp) return;
  PortWatch& w = *wp;
  if (!c.name.empty()) w.name = c.name;
  const auto t = now();
  if (c.state == PortState::offline || c.state == PortState::gone) {
    // Silence interrupts every condition that needs the meter's values.
    w.high_pending = w.low_pending = false;
    w.rise_known = false;
    if (!settings_.offline) return;
    // A meter that drops out for a moment raises nothing: the delay runs on tick().
    if (!w.offline_pending) {
      w.offline_pending = true;
      w.offline_since = t;
    }
    if (t - w.offline_since >= std::chrono::seconds(settings_.offline_delay_s)) {
      w.offline_pending = false;
      raise(w, c.port, Kind::offline, kNoValue, kNoValue, t);
    }
  } else {
    w.offline_pending = false;
    clear(w, c.port, Kind::offline, t);
  }
}

// Searches every listed slot for the id; false when no listed row has it.
bool AlarmEngine::acknowledge(std::uint64_t id, const std::string& operator_name, Clock::time_point time) {
  for (PortWatch& w : ports_)
    for (Slot& s : w.by_kind)
      if (s.listed && s.row.id == id) return ack_slot(s, operator_name, time);
  return false;
}

bool AlarmEngine::acknowledge(int port, Kind kind, const std::string& operator_name, Clock::time_point time) {
  PortWatch* w = watch(port);
  return w && ack_slot(w->by_kind[idx(kind)], operator_name, time);
}

// Counts only the rows this call newly acknowledged.
int AlarmEngine::acknowledge_all(const std::string& operator_name, Clock::time_point time) {
  int n = 0;
  for (PortWatch& w : ports_)
    for (Slot& s : w.by_kind)
      if (ack_slot(s, operator_name, time)) ++n;
  return n;
}

void AlarmEngine::tick() {
  const auto t = now();
  const auto window = std::chrono::minutes(settings_.chatter_min);
  for (int port = 0; port < 256; ++port) {
    PortWatch& w = ports_[static_cast<size_t>(port)];
    // Finishes offline delays started by on_port_state when no further state change arrived.
    if (w.offline_pending && t - w.offline_since >= std::chrono::seconds(settings_.offline_delay_s)) {
      w.offline_pending = false;
      raise(w, port, Kind::offline, kNoValue, kNoValue, t);
    }
    for (int k = 0; k < kKindCount; ++k) {
      Slot& s = w.by_kind[static_cast<size_t>(k)];
      // Expiry ends the shelf with an unshelve event that names no operator.
      if (s.shelf.on && t >= s.shelf.until) unshelve(port, static_cast<Kind>(k), {}, t);
      if (s.listed && s.row.active && s.row.chatter && !s.present && t - s.quiet_since >= window) end_clear(s, t);
    }
  }
}

// Refuses an unknown port, a length of zero or less, or a reason of only blanks and tabs (an empty
// one too). With no listed row the event carries an empty, inactive row; the shelf still applies
// to rows raised later, since raise copies it.
bool AlarmEngine::shelve(int port, Kind kind, Clock::duration length, const std::string& reason,
                         const std::string& by, Clock::time_point time) {
  PortWatch* w = watch(port);
  if (!w || length <= Clock::duration::zero() || reason.find_first_not_of(" \t") == std::string::npos) return false;
  Slot& s = w->by_kind[idx(kind)];
  s.shelf = Shelf{true, time, time + length, reason, by};
  AlarmRow row = s.row;
  if (!s.listed) {
    // Nothing listed: the event still tells the journal and the broker.
    row = AlarmRow{};
    row.port = port;
    row.name = w->name;
    row.kind = kind;
    row.active = false;
  }
  s.row.shelf = s.shelf;
  row.shelf = s.shelf;
  send(AlarmEvent::Type::shelve, row, time, by);
  return true;
}

bool AlarmEngine::unshelve(int port, Kind kind, const std::string& by, Clock::time_point time) {
  PortWatch* w = watch(port);
  if (!w) return false;
  Slot& s = w->by_kind[idx(kind)];
  // False when the kind is not shelved.
  if (!s.shelf.on) return false;
  s.shelf.on = false;
  s.row.shelf.on = false;
  AlarmRow row = s.row;
  if (!s.listed) {
    row = AlarmRow{};
    row.port = port;
    row.name = w->name;
    row.kind = kind;
    row.active = false;
    row.shelf = s.shelf;
  }
  send(AlarmEvent::Type::unshelve, row, time, by);
  return true;
}

// Sends no event; a shelf already past its end given here is ended, with an event, by the next
// tick.
void AlarmEngine::restore_shelf(int port, Kind kind, const Shelf& shelf) {
  if (PortWatch* w = watch(port)) {
    Slot& s = w->by_kind[idx(kind)];
    s.shelf = shelf;
    if (s.listed) s.row.shelf = shelf;
  }
}

std::vector<ShelvedKind> AlarmEngine::shelves() const {
  std::vector<ShelvedKind> out;
  for (int port = 0; port < 256; ++port) {
    const PortWatch& w = ports_[static_cast<size_t>(port)];
    for (int k = 0; k < kKindCount; ++k)
      if (const Shelf& sh = w.by_kind[static_cast<size_t>(k)].shelf; sh.on)
        out.push_back({port, w.name, static_cast<Kind>(k), sh});
  }
  return out;
}

int AlarmEngine::raised_recently() {
  const auto t = now();
  // Drops stamps older than kFloodWindow first, so the count covers only that window.
  std::erase_if(recent_, [&](Clock::time_point r) { return t - r >= kFloodWindow; });
  return static_cast<int>(recent_.size());
}

// Shelved rows are not counted; cleared rows are not either.
int AlarmEngine::active_count() const {
  int n = 0;
  for (const PortWatch& w : ports_)
    for (const Slot& s : w.by_kind)
      if (s.listed && s.row.active && !s.row.shelf.on) ++n;
  return n;
}

// Cleared rows still awaiting acknowledgement count, shelved ones do not.
int AlarmEngine::unacked_count() const {
  int n = 0;
  for (const PortWatch& w : ports_)
    for (const Slot& s : w.by_kind)
      if (s.listed && !s.row.acked && !s.row.shelf.on) ++n;
  return n;
}

std::vector<AlarmRow> AlarmEngine::snapshot() const {
  std::vector<AlarmRow> rows;
  for (const PortWatch& w : ports_)
    for (const Slot& s : w.by_kind)
      if (s.listed) rows.push_back(s.row);
  // Oldest raise first; rows raised at the same time follow their ids.
  std::sort(rows.begin(), rows.end(), [](const AlarmRow& a, const AlarmRow& b) {
    return a.raised != b.raised ? a.raised < b.raised : a.id < b.id;
  });
  return rows;
}

std::vector<AlarmRow> AlarmEngine::port_alarms(int port) const {
  std::vector<AlarmRow> rows;
  // A port outside 0..255 gives an empty list.
  if (port < 0 || port > 255) return rows;
  for (const Slot& s : ports_[static_cast<size_t>(port)].by_kind)
    if (s.listed) rows.push_back(s.row);
  return rows;
}

bool AlarmEngine::port_unacked(int port) const {
  if (port < 0 || port > 255) return false;
  for (const Slot& s : ports_[static_cast<size_t>(port)].by_kind)
    if (s.listed && !s.row.acked && !s.row.shelf.on) return true;
  return false;
}

}  // namespace tgf::alarm
