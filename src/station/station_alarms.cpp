#include "station_alarms.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "alarm_text.h"
#include "profile.h"

namespace tgf {

StationAlarms::StationAlarms(Options o) : o_(std::move(o)), engine_(*this) {
  std::vector<std::string> problems;
  engine_.configure(alarm::read_settings(ProfileText(o_.cfg_bytes), &problems));
  for (const std::string& p : problems)
    if (o_.log) o_.log(p);
  if (o_.history_days > 0) {
    alarm::JournalOptions j;
    j.folder = o_.folder;
    j.history_days = o_.history_days;
    j.log = o_.log_from_any_thread;
    journal_ = std::make_unique<alarm::AlarmJournal>(std::move(j));
    // Before the engine hears of any meter: what an earlier run left open is
    // closed, so that a condition still there opens the only row of its kind.
    for (const alarm::ShelvedKind& s : journal_->settle_at_start(Clock::now()))
      engine_.restore_shelf(s.port, s.kind, s.shelf);
  }
}

StationAlarms::~StationAlarms() { stop(); }

void StationAlarms::stop() {
  if (journal_) journal_->stop();
}

bool StationAlarms::acknowledge(std::uint64_t id, const std::string& operator_name) {
  return engine_.acknowledge(id, operator_name, Clock::now());
}

int StationAlarms::acknowledge_all(const std::string& operator_name) {
  return engine_.acknowledge_all(operator_name, Clock::now());
}

bool StationAlarms::shelve(int port, alarm::Kind kind, int minutes, const std::string& reason,
                           const std::string& operator_name) {
  return engine_.shelve(port, kind, std::chrono::minutes(minutes), reason, operator_name, Clock::now());
}

bool StationAlarms::unshelve(int port, alarm::Kind kind, const std::string& operator_name) {
  return engine_.unshelve(port, kind, operator_name, Clock::now());
}

void StationAlarms::on_alarm(const alarm::AlarmEvent& e) {
  if (const std::string line = alarm::log_line(e); o_.log && !line.empty()) o_.log(line);
  if (journal_) journal_->on_alarm(e);
  if (o_.changed) o_.changed(e);
}

std::string login_name() {
  // The account, not a variable anyone may set: the journal says who acknowledged.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name) return pw->pw_name;
  if (const char* u = std::getenv("USER")) return u;
  return std::to_string(getuid());
}

}  // namespace tgf
