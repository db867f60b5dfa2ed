// The alarms of every meter, judged from what the acquisition reports.
//
// Kinds: high and low flow (only while the meter answers, after the port's
// delay, cleared when back inside by 1 % of full scale), offline (the moment
// the meter is reported silent or its device gone), backwards (the total
// fell: it stays until acknowledged), stall (the total has not risen for the
// port's minutes while the flow is above 1 % of full scale) and definition
// (the port's definition line did not convert).
//
// An alarm is active and unacknowledged, active and acknowledged, or cleared
// and unacknowledged; it leaves the list when it is cleared and acknowledged.
// A port holds at most one alarm of a kind: a kind raised again while its
// cleared alarm waits for acknowledgement replaces it.
//
// Every call belongs to one thread (the acquisition's): the engine takes no
// lock. Events go to the sink synchronously, in order.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "alarm_settings.h"
#include "alarm_types.h"
#include "reading.h"

namespace tgf::alarm {

class AlarmEngine : public AcquisitionListener {
 public:
  // `clock` gives the time of raises and clears; system_clock when empty.
  explicit AlarmEngine(AlarmSink& sink, std::function<Clock::time_point()> clock = {});

  // Limits and switches. Alarms of a kind no longer configured for a port clear.
  void configure(const AlarmSettings& settings);
  const AlarmSettings& settings() const { return settings_; }
  // The meter's full scale from its definition (the deadband and the stall
  // threshold are 1 % of it); 0 or less: unknown, no deadband.
  void set_full_scale(int port, double full_scale);
  // The port's definition line did not convert (start-up), or converts again.
  void set_definition_bad(int port, bool bad, const std::string& name = {});

  // AcquisitionListener
  void on_reading(const Reading& reading) override;
  void on_reply_without_value(int port, Clock::time_point time) override;
  void on_port_state(const PortStateChange& change) override;

  // The operator's acknowledgement; false when there is no such alarm or it
  // was acknowledged already.
  bool acknowledge(std::uint64_t id, const std::string& operator_name, Clock::time_point time);
  bool acknowledge(int port, Kind kind, const std::string& operator_name, Clock::time_point time);
  // Every unacknowledged alarm; returns how many.
  int acknowledge_all(const std::string& operator_name, Clock::time_point time);

  // The current list, oldest raise first.
  std::vector<AlarmRow> snapshot() const;
  // One port's alarms, in kind order.
  std::vector<AlarmRow> port_alarms(int port) const;
  int active_count() const { return active_; }
  int unacked_count() const { return unacked_; }
  // Whether the port has an alarm waiting for acknowledgement (the panel's title).
  bool port_unacked(int port) const;

 private:
  struct Slot {
    AlarmRow row;
    bool listed = false;
  };
  // What the engine follows per port between readings.
  struct PortWatch {
    std::array<Slot, kKindCount> by_kind{};
    double full_scale = 0;
    std::string name;
    double last_total = kNoValue;
    // high / low: when the condition began (not yet raised); 0: not pending.
    Clock::time_point high_since{}, low_since{};
    bool high_pending = false, low_pending = false;
    // stall: the total at its last rise and when that was seen.
    double rise_total = kNoValue;
    Clock::time_point rise_at{};
    bool rise_known = false;
  };

  Clock::time_point now() const { return clock_ ? clock_() : Clock::now(); }
  void raise(PortWatch& w, int port, Kind kind, double value, double limit, Clock::time_point t);
  void clear(PortWatch& w, int port, Kind kind, Clock::time_point t);
  bool ack_slot(Slot& s, const std::string& operator_name, Clock::time_point t);
  void judge_limits(PortWatch& w, const PortLimits& lim, const Reading& r, Clock::time_point t);
  void judge_stall(PortWatch& w, const PortLimits& lim, const Reading& r, Clock::time_point t);
  void send(AlarmEvent::Type type, const AlarmRow& row, Clock::time_point t, const std::string& op = {});
  PortWatch* watch(int port) { return port >= 0 && port < 256 ? &ports_[static_cast<size_t>(port)] : nullptr; }

  AlarmSink& sink_;
  std::function<Clock::time_point()> clock_;
  AlarmSettings settings_;
  std::array<PortWatch, 256> ports_{};
  std::uint64_t next_id_ = 1;
  int active_ = 0;
  int unacked_ = 0;
};

}  // namespace tgf::alarm
