// The alarms of the station: the engine judging what the acquisition reports,
// and where its events go — a line in the log (and the log files), a row in
// the journal, and a flag telling the station that the list changed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "alarm_engine.h"
#include "alarm_journal.h"

namespace tgf {

class StationAlarms : public alarm::AlarmSink {
 public:
  struct Options {
    std::string cfg_bytes;      // the definitions file as read at start: its [alarm] section
    std::string folder;         // the history's folder (the journal's file)
    int history_days = 90;      // 0: no journal
    std::function<void(const std::string& utf8)> log;  // on the station's thread
    std::function<void(const std::string& utf8)> log_from_any_thread;
    // Called with each event after the engine's list changed, on the station's thread.
    std::function<void(const alarm::AlarmEvent&)> changed;
  };
  explicit StationAlarms(Options o);
  ~StationAlarms() override;

  alarm::AlarmEngine& engine() { return engine_; }
  alarm::AlarmJournal* journal() { return journal_.get(); }
  // From the station's thread only; false when it no longer waits.
  bool acknowledge(std::uint64_t id, const std::string& operator_name);
  int acknowledge_all(const std::string& operator_name);
  bool shelve(int port, alarm::Kind kind, int minutes, const std::string& reason, const std::string& operator_name);
  bool unshelve(int port, alarm::Kind kind, const std::string& operator_name);
  void stop();

  void on_alarm(const alarm::AlarmEvent& e) override;

 private:
  Options o_;
  alarm::AlarmEngine engine_;
  std::unique_ptr<alarm::AlarmJournal> journal_;
};

// The login name of whoever runs the program, for an acknowledgement.
std::string login_name();

}  // namespace tgf
