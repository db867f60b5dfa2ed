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
  sink_.on_alarm(e);
}

void AlarmEngine::raise(PortWatch& w, int port, Kind kind, double value, double limit, Clock::time_point t) {
  Slot& s = w.by_kind[idx(kind)];
  if (s.listed && s.row.active) return;
  // A cleared alarm still waiting for its acknowledgement gives way to the new one.
  if (s.listed && !s.row.acked) --unacked_;
  s.row = AlarmRow{};
  s.row.id = next_id_++;
  s.row.port = port;
  s.row.name = w.name;
  s.row.kind = kind;
  s.row.value = value;
  s.row.limit = limit;
  s.row.raised = t;
  s.listed = true;
  ++active_;
  ++unacked_;
  send(AlarmEvent::Type::raise, s.row, t);
}

void AlarmEngine::clear(PortWatch& w, int /*port*/, Kind kind, Clock::time_point t) {
  Slot& s = w.by_kind[idx(kind)];
  if (!s.listed || !s.row.active) return;
  s.row.active = false;
  s.row.cleared = t;
  --active_;
  send(AlarmEvent::Type::clear, s.row, t);
  if (s.row.acked) s.listed = false;
}

bool AlarmEngine::ack_slot(Slot& s, const std::string& operator_name, Clock::time_point t) {
  if (!s.listed || s.row.acked) return false;
  s.row.acked = true;
  s.row.acked_at = t;
  s.row.acked_by = operator_name;
  --unacked_;
  send(AlarmEvent::Type::ack, s.row, t, operator_name);
  // A fallen total is an event, not a condition: seen and acknowledged, it is over.
  if (s.row.kind == Kind::backwards && s.row.active) {
    s.row.active = false;
    s.row.cleared = t;
    --active_;
    send(AlarmEvent::Type::clear, s.row, t);
  }
  if (!s.row.active) s.listed = false;
  return true;
}

void AlarmEngine::configure(const AlarmSettings& settings) {
  settings_ = settings;
  const auto t = now();
  for (int port = 0; port < 256; ++port) {
    PortWatch& w = ports_[static_cast<size_t>(port)];
    const PortLimits& lim = settings_.ports[static_cast<size_t>(port)];
    if (!lim.high) {
      w.high_pending = false;
      clear(w, port, Kind::high, t);
    }
    if (!lim.low) {
      w.low_pending = false;
      clear(w, port, Kind::low, t);
    }
    if (!lim.stall_min) {
      w.rise_known = false;
      clear(w, port, Kind::stall, t);
    }
    if (!settings_.offline) clear(w, port, Kind::offline, t);
  }
}

void AlarmEngine::set_full_scale(int port, double full_scale) {
  if (PortWatch* w = watch(port)) w->full_scale = std::isfinite(full_scale) ? full_scale : 0;
}

void AlarmEngine::set_definition_bad(int port, bool bad, const std::string& name) {
  PortWatch* w = watch(port);
  if (!w) return;
  if (!name.empty()) w->name = name;
  if (bad)
    raise(*w, port, Kind::definition, kNoValue, kNoValue, now());
  else
    clear(*w, port, Kind::definition, now());
}

void AlarmEngine::judge_limits(PortWatch& w, const PortLimits& lim, const Reading& r, Clock::time_point t) {
  const double flow = r.flow;
  if (std::isnan(flow)) return;
  const double band = one_percent(w.full_scale);
  const auto delay = std::chrono::seconds(lim.delay_s);
  if (lim.high) {
    const double high = *lim.high;
    if (w.by_kind[idx(Kind::high)].listed && w.by_kind[idx(Kind::high)].row.active) {
      if (flow <= high - band) clear(w, r.port, Kind::high, t);
    } else if (flow > high) {
      if (!w.high_pending) {
        w.high_pending = true;
        w.high_since = t;
      }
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
    if (w.by_kind[idx(Kind::low)].listed && w.by_kind[idx(Kind::low)].row.active) {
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

void AlarmEngine::judge_stall(PortWatch& w, const PortLimits& lim, const Reading& r, Clock::time_point t) {
  const bool stalled = w.by_kind[idx(Kind::stall)].listed && w.by_kind[idx(Kind::stall)].row.active;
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
  if (!stalled && t - w.rise_at >= std::chrono::minutes(*lim.stall_min))
    raise(w, r.port, Kind::stall, r.flow, *lim.stall_min, t);
}

void AlarmEngine::on_reading(const Reading& r) {
  PortWatch* wp = watch(r.port);
  if (!wp) return;
  PortWatch& w = *wp;
  if (w.name != r.name) w.name = r.name;
  const auto t = now();
  // A true reading: the meter answers and its definition converts.
  if (w.by_kind[idx(Kind::definition)].listed) clear(w, r.port, Kind::definition, t);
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

void AlarmEngine::on_reply_without_value(int port, Clock::time_point /*time*/) {
  PortWatch* w = watch(port);
  if (!w) return;
  const auto t = now();
  if (w->by_kind[idx(Kind::offline)].listed) clear(*w, port, Kind::offline, t);
  raise(*w, port, Kind::definition, kNoValue, kNoValue, t);
}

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
    if (settings_.offline) raise(w, c.port, Kind::offline, kNoValue, kNoValue, t);
  } else {
    clear(w, c.port, Kind::offline, t);
  }
}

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

int AlarmEngine::acknowledge_all(const std::string& operator_name, Clock::time_point time) {
  int n = 0;
  for (PortWatch& w : ports_)
    for (Slot& s : w.by_kind)
      if (ack_slot(s, operator_name, time)) ++n;
  return n;
}

std::vector<AlarmRow> AlarmEngine::snapshot() const {
  std::vector<AlarmRow> rows;
  rows.reserve(static_cast<size_t>(active_ + unacked_));
  for (const PortWatch& w : ports_)
    for (const Slot& s : w.by_kind)
      if (s.listed) rows.push_back(s.row);
  std::sort(rows.begin(), rows.end(), [](const AlarmRow& a, const AlarmRow& b) {
    return a.raised != b.raised ? a.raised < b.raised : a.id < b.id;
  });
  return rows;
}

std::vector<AlarmRow> AlarmEngine::port_alarms(int port) const {
  std::vector<AlarmRow> rows;
  if (port < 0 || port > 255) return rows;
  for (const Slot& s : ports_[static_cast<size_t>(port)].by_kind)
    if (s.listed) rows.push_back(s.row);
  return rows;
}

bool AlarmEngine::port_unacked(int port) const {
  if (port < 0 || port > 255) return false;
  for (const Slot& s : ports_[static_cast<size_t>(port)].by_kind)
    if (s.listed && !s.row.acked) return true;
  return false;
}

}  // namespace tgf::alarm
