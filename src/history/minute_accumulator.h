// Folds the acquisition's events into one row per meter and minute: flow
// min/average/max, the totaliser at the minute's first and last reading,
// requests and replies, and the seconds the meter was offline. Single-threaded
// (the store's worker owns it). Times are UTC epoch milliseconds.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "history_rows.h"

namespace tgf::history {

// Meters are held by slot: slots 0-255 are this PC's ports, those above are
// other stations' meters, named by identify().
class MinuteAccumulator {
 public:
  static constexpr int kPorts = 256;
  // Local ports and other stations' meters together; events beyond are ignored.
  static constexpr int kMaxSlots = kPorts + 65536;

  // The station and port number a slot's rows carry (a slot above 255).
  void identify(int slot, const std::string& station, int port);
  int slots() const { return static_cast<int>(ports_.size()); }

  void request(int port, std::int64_t ms);
  void reading(int port, std::int64_t ms, double flow, double total, const std::string& total_text,
               const std::string& name, const std::string& unit);
  // A true reply whose value cannot be read (its definition did not convert):
  // the meter answered, so it is no miss, but no flow or total is kept.
  void reply_without_value(int port, std::int64_t ms);
  // A reading with the name and unit the port had last.
  void reading(int port, std::int64_t ms, double flow, double total, const std::string& total_text);
  // offline = true for offline or gone, false for online.
  void state(int port, std::int64_t ms, bool offline, const std::string& name);

  // Counts offline time up to `now_ms`, then hands over every minute that
  // ended at or before `close_ms` (the caller leaves late events a grace),
  // other stations' at or before `remote_close_ms` (their clocks differ).
  void close_before(std::int64_t now_ms, std::int64_t close_ms, std::vector<MinuteRow>& out);
  void close_before(std::int64_t now_ms, std::int64_t close_ms, std::int64_t remote_close_ms,
                    std::vector<MinuteRow>& out);
  // Counts offline time up to `now_ms` and hands over every open minute.
  void close_all(std::int64_t now_ms, std::vector<MinuteRow>& out);
  // The same for one slot, which then is blank: no meter, no offline time.
  void forget(int slot, std::int64_t now_ms, std::vector<MinuteRow>& out);
  // Copies of the port's open minutes, oldest first.
  void open_minutes(int port, std::vector<MinuteRow>& out) const;
  // Name and unit last seen for the port (empty when never seen).
  MeterInfo meter(int port) const;
  bool known(int port) const;

 private:
  struct Open {
    MinuteRow row;
    double flow_sum = 0;
    int valued = 0;  // replies that carried a flow
  };
  struct Port {
    std::map<std::int64_t, Open> open;  // by minute start (seconds)
    std::string name, unit;
    bool seen = false;
    std::int64_t offline_since = -1;  // ms, or -1 while online
    std::string station;  // empty: this PC's port, numbered by its slot
    int number = -1;
  };
  // Makes room for the slot; false when it is out of range.
  bool grow(int slot);
  bool valid(int slot) const { return slot >= 0 && slot < slots(); }

  Open& minute_of(int port, std::int64_t ms);
  void account_offline(int port, std::int64_t upto_ms);
  static MinuteRow finish(const Open& o);

  std::vector<Port> ports_ = std::vector<Port>(kPorts);
};

}  // namespace tgf::history
