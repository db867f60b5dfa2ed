// The alarms of every meter, judged from what the acquisition reports.
//
// Kinds: high and low flow (only while the meter answers, after the port's
// delay, cleared when back inside by 1 % of full scale), offline (the meter
// reported silent or its device gone for offline_delay_s), backwards (the total
// fell: it stays until acknowledged), stall (the total has not risen for the
// port's minutes while the flow is above 1 % of full scale) and definition
// (the port's definition line did not convert).
//
// An alarm is active and unacknowledged, active and acknowledged, or cleared
// and unacknowledged; it leaves the list when it is cleared and acknowledged.
// A port holds at most one alarm of a kind: a kind raised again while its
// cleared alarm waits for acknowledgement replaces it.
//
// Chattering: a port's kind raised chatter_n times within chatter_min minutes
// becomes one 频繁报警 row; its condition coming back only counts on it
// (a repeat event), and it clears once the condition has stayed away for
// chatter_min. Shelving (搁置) a port's kind for a while lists its alarms
// apart: they wait for no acknowledgement and are not in the counts.
// Timed things (the offline delay, a chattering row's end, a shelf's end,
// the flood window) move on tick(), which the owner calls about once a second.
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

  // The offline delay, chattering rows going quiet, shelves running out.
  void tick();

  // Shelves the port's kind from `time` for `length` (the reason must not be
  // blank); false when the length is not positive or the reason blank.
  bool shelve(int port, Kind kind, Clock::duration length, const std::string& reason, const std::string& by,
              Clock::time_point time);
  // Ends a shelf by hand; false when the kind is not shelved.
  bool unshelve(int port, Kind kind, const std::string& by, Clock::time_point time);
  // Shelves that outlived a restart, without events (the journal has them).
  void restore_shelf(int port, Kind kind, const Shelf& shelf);
  // Every port's kind now shelved, in port order.
  std::vector<ShelvedKind> shelves() const;

  // Alarms raised (not shelved) in the last ten minutes: above kFloodLimit a flood.
  static constexpr int kFloodLimit = 10;
  static constexpr std::chrono::minutes kFloodWindow{10};
  int raised_recently();

  // The current list, oldest raise first.
  std::vector<AlarmRow> snapshot() const;
  // One port's alarms, in kind order.
  std::vector<AlarmRow> port_alarms(int port) const;
  // Active alarms and those waiting for acknowledgement, shelved ones apart.
  int active_count() const;
  int unacked_count() const;
  // Whether the port has an alarm waiting for acknowledgement (the panel's title).
  bool port_unacked(int port) const;

 private:
  struct Slot {
    AlarmRow row;
    bool listed = false;
    // Chattering: the raises within the window, whether the condition is
    // there now, and since when it has been away.
    std::vector<Clock::time_point> raises;
    bool present = false;
    Clock::time_point quiet_since{};
    Shelf shelf;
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
    // offline: when the silence began, until it has lasted the delay.
    bool offline_pending = false;
    Clock::time_point offline_since{};
  };

  Clock::time_point now() const { return clock_ ? clock_() : Clock::now(); }
  void raise(PortWatch& w, int port, Kind kind, double value, double limit, Clock::time_point t);
  // A chattering alarm only notes that its condition went away, unless `force`.
  void clear(PortWatch& w, int port, Kind kind, Clock::time_point t, bool force = false);
  void end_clear(Slot& s, Clock::time_point t);
  // The kind's condition stands now (a chattering row between returns does not).
  static bool on(const PortWatch& w, Kind kind);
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
  std::vector<Clock::time_point> recent_;  // raises of the flood window, oldest first
};

}  // namespace tgf::alarm
