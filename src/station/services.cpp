#include "services.h"

#include "acquisition.h"
#include "history_store.h"
#include "mqtt_publisher.h"
#include "mqtt_settings.h"
#include "profile.h"
#include "settings_keys.h"

namespace tgf {

int read_history_days(const std::string& ini_path) {
  const int days = ProfileFile(ini_path).read_int(keys::section, "history_days", 90);
  return days >= 0 ? days : 90;
}

Services::Services(Acquisition& core, const std::string& ini_path, const std::string& folder) : core_(core) {
  const LogSink log = [&core](const std::string& utf8) { core.post_log_line(utf8); };

  if (const int days = read_history_days(ini_path); days > 0) {
    history::HistoryOptions h;
    h.folder = folder;
    h.history_days = days;
    h.log = log;
    history_ = std::make_unique<history::HistoryStore>(std::move(h));
    core_.add_listener(history_.get());
  }

  MqttSettings m = read_mqtt_settings(ini_path, log);
  if (m.enabled) {
    publisher_ = std::make_unique<MqttPublisher>(std::move(m), log);
    core_.add_listener(publisher_.get());
    publisher_->start();
  }
}

Services::~Services() {
  if (publisher_) {
    core_.remove_listener(publisher_.get());
    publisher_->stop();
  }
  if (history_) {
    core_.remove_listener(history_.get());
    history_->stop();
  }
}

}  // namespace tgf
