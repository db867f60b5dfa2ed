// An engine on one meter (com5: high 60, low 0.5, delay 5 s, stall 2 min;
// full scale 100: a deadband of 1.0; offline at once; chattering at the
// default 3 raises in 10 minutes) with a clock the test moves, and a sink
// that keeps every event.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "alarm_engine.h"
#include "alarm_types.h"

namespace tgf::alarm::testing {

// 2026-12-12T06:00:00Z, 14:00 in Shanghai.
constexpr std::int64_t kBaseMs = 1797055200000;

inline Clock::time_point at_ms(std::int64_t ms) { return Clock::time_point(std::chrono::milliseconds(kBaseMs + ms)); }

class RecordingSink : public AlarmSink {
 public:
  void on_alarm(const AlarmEvent& e) override { events.push_back(e); }
  // "raise high @5000": type, kind and the event's time in ms from the base;
  // " x3" for a chattering alarm and its count, " shelved" under a shelf.
  std::vector<std::string> brief() const {
    std::vector<std::string> out;
    for (const auto& e : events) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(e.time.time_since_epoch()).count();
      out.push_back(std::string(event_type_code(e.type)) + " " + kind_code(e.kind) + " @" +
                    std::to_string(ms - kBaseMs) + (e.chatter ? " x" + std::to_string(e.count) : "") +
                    (e.shelf.on ? " shelved" : ""));
    }
    return out;
  }
  std::vector<AlarmEvent> events;
};

class EngineFixture : public ::testing::Test {
 protected:
  static constexpr int kPort = 5;

  EngineFixture() { fresh_engine(); }

  // A new engine (no alarms, no memory of the meter), the events forgotten.
  void fresh_engine() {
    sink_.events.clear();
    now_ms_ = 0;
    AlarmSettings s;
    s.ports[kPort].high = 60;
    s.ports[kPort].low = 0.5;
    s.ports[kPort].delay_s = 5;
    s.ports[kPort].stall_min = 2;
    s.offline_delay_s = 0;
    start_engine(s);
  }
  // The program started again at `ms`: a new engine with the same settings
  // and the shelves the journal kept; the events so far are kept.
  void restart(std::int64_t ms) {
    now_ms_ = ms;
    const AlarmSettings s = engine_->settings();
    const auto shelves = engine_->shelves();
    start_engine(s);
    for (const ShelvedKind& k : shelves) engine_->restore_shelf(k.port, k.kind, k.shelf);
  }
  void start_engine(const AlarmSettings& s) {
    engine_ = std::make_unique<AlarmEngine>(sink_, [this] { return at_ms(now_ms_); });
    engine_->configure(s);
    engine_->set_full_scale(kPort, 100);
  }

  void reading(std::int64_t ms, double flow, double total = 1000) {
    now_ms_ = ms;
    Reading r;
    r.time = at_ms(ms);
    r.port = kPort;
    r.name = "1#进水";
    r.flow = flow;
    r.total = total;
    engine_->on_reading(r);
  }
  void tick(std::int64_t ms) {
    now_ms_ = ms;
    engine_->tick();
  }
  void state(std::int64_t ms, PortState s) {
    now_ms_ = ms;
    PortStateChange c;
    c.time = at_ms(ms);
    c.port = kPort;
    c.name = "1#进水";
    c.state = s;
    engine_->on_port_state(c);
  }

  RecordingSink sink_;
  std::int64_t now_ms_ = 0;
  std::unique_ptr<AlarmEngine> engine_;
};

}  // namespace tgf::alarm::testing
