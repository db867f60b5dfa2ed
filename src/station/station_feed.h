// The one way from the station's thread to a face (the window, the service's
// output): the latest view of each port that changed, the ports the scan
// opened, the log lines in order and the status texts, handed over in batches.
// The station adds; the face takes everything at once when told that
// something waits, so that hundreds of replies between two frames cost the
// face one turn.
#pragma once

#include <array>
#include <bitset>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "alarm_types.h"
#include "port_view.h"

namespace tgf {

// The current alarms as the window shows them.
struct AlarmFeed {
  std::vector<alarm::AlarmRow> rows;  // oldest raise first
  int active = 0;
  int unacked = 0;
  std::bitset<256> unacked_ports;  // ports whose panel title shows an alarm
  bool raised = false;             // a new alarm since the last batch (the beep)
  bool beep = true;                // the setting
  int raised_recently = 0;         // raised in the last ten minutes (above 10: a flood)
  std::vector<alarm::ShelvedKind> shelves;  // the kinds shelved now, listed apart
};

struct FeedBatch {
  std::vector<PortView> opened;  // in the order the scan opened them
  std::vector<PortView> ports;   // the latest view of each port that changed since the last batch
  // The latest view of each other station's meter that changed, keyed by
  // (station, port), in the order they first changed.
  std::vector<PortView> remote;
  std::vector<std::string> lines;  // UTF-8, in order
  // The latest texts of what the scan opened and of the byte totals.
  std::optional<std::string> scan_summary;
  std::optional<std::string> totals;
  std::optional<AlarmFeed> alarms;  // when the list changed
  bool empty() const;
};

class StationFeed {
 public:
  // `wake` is called on the adding thread when the feed goes from empty to
  // holding something; it must only arrange for take() to be called.
  explicit StationFeed(std::function<void()> wake = {});
  void set_wake(std::function<void()> wake);
  // Whether the face paints ports: a service that prints lines does not, and
  // then nobody makes views for it.
  void set_wants_ports(bool wants) { wants_ports_ = wants; }
  bool wants_ports() const { return wants_ports_; }

  void port_opened(const PortView& v);
  void port_changed(const PortView& v);
  // A meter of another station (v.station not empty).
  void remote_changed(const PortView& v);
  void line(std::string utf8);
  void scan_summary(std::string utf8);
  void totals(std::string utf8);
  void alarms(AlarmFeed a);

  FeedBatch take();

 private:
  void added(bool was_empty);
  bool empty_locked() const;

  std::function<void()> wake_;
  bool wants_ports_ = true;
  mutable std::mutex mutex_;
  std::vector<PortView> opened_;
  std::array<PortView, 256> ports_;
  std::bitset<256> changed_;
  std::vector<PortView> remote_;
  std::unordered_map<std::string, size_t> remote_index_;  // "station\0port" -> index in remote_
  std::vector<std::string> lines_;
  std::optional<std::string> scan_summary_, totals_;
  std::optional<AlarmFeed> alarms_;
};

}  // namespace tgf
