// The station: everything that polls the meters and serves what they say,
// without any widget. It owns the settings and definitions files (read once at
// start, written by the save after its checks), the scan, the acquisition (the
// records, the wrapper, the poll cycle and the miss rule), the listeners
// (history, publishing) and the traffic log files, and shuts them down in
// order. It lives on a thread of its own (StationRunner); a face (the window,
// the service's output) learns what happens only through its feed.
#pragma once

#include <QObject>
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "acquisition.h"
#include "alarm_settings.h"
#include "port_view.h"
#include "qt_text.h"
#include "station_feed.h"

namespace tgf {

class Services;
class StationAlarms;
class StationPlant;
class TrafficLogFiles;
namespace history {
class HistoryStore;
}
namespace alarm {
class AlarmJournal;
struct AlarmEvent;
}

struct StationPaths {
  std::string ini;     // the settings file
  std::string cfg;     // the definitions file
};

// The settings page's values, UTF-8 (their defaults are the settings file's:
// see AcquisitionSettings).
struct SettingsForm {
  std::string fresh;
  std::string fs;
  int rate_index = 0;
  int len_index = 0;
  int odd_index = 0;
  bool ignore = false;
  std::string ports;
  bool quit = false;
  int ig_type = 0;
  bool autostart = false;
  std::string definitions;  // the definitions file's text, lines ended by '\n'
  // The alarm limits (the [alarm] section of the definitions file), as typed.
  std::vector<alarm::LimitRow> alarm_rows;
  bool alarm_offline = true;  // a silent meter raises 通讯中断
  bool alarm_beep = true;     // a new alarm beeps once
};

// What the face needs once the station has started.
struct StationStartup {
  SettingsForm settings;  // as read (definitions: the file's text)
  // The definitions file existed but could not be read: the reason. The save
  // then refuses, since it would replace lines nobody saw.
  std::string definitions_unreadable;
  int open_count = 0;
};

struct SaveOutcome {
  bool saved = false;
  std::string message;  // UTF-8: why not, or the confirmation
  // The definitions file's text as saved, when the alarm table wrote keys
  // into it (empty otherwise).
  std::string definitions;
};

class Station : public QObject, private AcquisitionView {
  Q_OBJECT
 public:
  // `traffic`: the face wants the request and reply lines (the window always;
  // the service only when asked, since making them is much of a reply's cost).
  explicit Station(bool traffic, QObject* parent = nullptr);
  ~Station() override;

  StationFeed& feed() { return feed_; }

  // Log files, settings, the port filter, the scan, the period, the listeners.
  StationStartup open(const StationPaths& paths);
  // For the service, before open(): when the scan opens no port and no plant
  // is to be heard, open() starts no listener, so a run that ends at once
  // leaves no history file and no broker session behind.
  void set_idle_without_ports(bool on) { idle_without_ports_ = on; }

  // --- commands (on the station's thread) -------------------------------------
  bool start();  // false (nothing done) without an open port
  void stop();
  bool polling() const;
  void poll_tick();
  void miss_tick();
  void reset_counters();
  void read_now(int port);
  SaveOutcome save(const SettingsForm& form);
  // The operator's acknowledgement of one alarm, or of every one waiting.
  bool acknowledge(std::uint64_t id, const std::string& operator_name);
  int acknowledge_all(const std::string& operator_name);
  // Shelving a port's kind for `minutes` with a reason, and ending it by hand.
  bool shelve(int port, alarm::Kind kind, int minutes, const std::string& reason, const std::string& operator_name);
  bool unshelve(int port, alarm::Kind kind, const std::string& operator_name);
  // The alarms' timed steps (offline delay, chattering's end, shelves running
  // out, the flood count); a timer of the station calls it every second.
  void tick_alarms();
  // Ports closed, listeners stopped (the history's minute written, the broker
  // told), the log files written out. Idempotent; the destructor calls it.
  void shutdown();

  // A line for the log from any thread (UTF-8).
  void post_log_line(const std::string& utf8) { core_->post_log_line(utf8); }

  // Null when the history is switched off. Its queries may be made from any
  // thread.
  history::HistoryStore* history();
  // The plant view ([plant]): null when it is off.
  StationPlant* plant() { return plant_.get(); }
  bool plant_enabled() const { return plant_ != nullptr; }
  // Null without a history. Its queries may be made from any thread.
  alarm::AlarmJournal* alarm_journal();
  // The acquisition, for tests and benchmarks on the station's thread.
  Acquisition& core() { return *core_; }
  int open_count() const { return core_->open_count; }
  int poll_period() const { return core_->poll_period; }

 private:
  // AcquisitionView, on this thread.
  void log_line(const std::string& gbk) override;
  void traffic_line(const std::string& gbk) override;
  bool wants_traffic() const override { return traffic_; }
  void scan_summary(const std::string& gbk) override;
  void totals_changed(const std::string& gbk) override;
  void port_opened(int port) override;
  void request_sent(int port) override;
  void reply_received(int port) override;
  void port_offline(int port) override;
  void port_presence_changed(int port, bool gone) override;

  // The view of a port brought up to date from its record and sent to the feed.
  void changed(int port);
  std::string read_definitions(StationStartup& out);

  bool traffic_;
  StationFeed feed_;
  Acquisition* core_;  // a child: goes to the station's thread with it
  std::unique_ptr<TrafficLogFiles> log_files_;
  std::unique_ptr<Services> services_;
  std::unique_ptr<StationAlarms> alarms_;
  std::unique_ptr<StationPlant> plant_;
  void start_plant();
  void start_alarms(const std::string& cfg_bytes);
  void alarms_changed(bool raised);
  void publish_alarm_rate(int raised);
  int alarm_rate_ = -1;  // the flood count last published
  void publish_alarm(const alarm::AlarmEvent& e);
  StationPaths paths_;
  DecodedText::Encoding definitions_encoding_ = DecodedText::gbk;
  std::string definitions_unreadable_;
  std::array<PortView, 256> views_;
  bool shut_ = false;
  bool idle_without_ports_ = false;
  // For the save's message: the settings the ports were opened with, those in
  // force now, and each port's definition line as read at start.
  SettingsForm started_, applied_;
  std::vector<std::string> started_definitions_;
  // The alarm table as the file had it: the save writes the section only
  // when the table changed, so that lines typed into the text stand.
  std::vector<alarm::LimitRow> alarm_rows_;
  bool alarm_offline_ = true, alarm_beep_ = true;
};

}  // namespace tgf
