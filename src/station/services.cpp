/*
 * Reads the history, MQTT and Modbus settings and builds each service that is switched on,
 * registering it with the acquisition as a listener. ports_scanned then tells them which ports are
 * open, and the destructor unregisters and stops each in turn.
 */
#include "services.h"

#include "acquisition.h"
#include "cls_dev.h"
#include "gbk.h"
#include "history_store.h"
#include "modbus_server.h"
#include "modbus_settings.h"
#include "mqtt_publisher.h"
#include "mqtt_settings.h"
#include "profile.h"
#include "settings_keys.h"

namespace tgf {

// A negative value gives 90, as a missing key does; zero is returned as it is.
int read_history_days(const std::string& ini_path) {
  const int days = ProfileFile(ini_path).read_int(keys::section, "history_days", 90);
  return days >= 0 ? days : 90;
}

Services::Services(Acquisition& core, const std::string& ini_path, const std::string& folder, bool live_hour)
    : core_(core) {
  // Captures the acquisition by reference: every service's log line goes through its
  // post_log_line.
  const LogSink log = [&core](const std::string& utf8) { core.post_log_line(utf8); };

  if (const int days = read_history_days(ini_path); days > 0) {
    history::HistoryOptions h;
    h.folder = folder;
    h.history_days = days;
    h.log = log;
    h.live_hour = live_hour;
    history_ = std::make_unique<history::HistoryStore>(std::move(h));
    core_.add_listener(history_.get());
  }

  MqttSettings m = read_mqtt_settings(ini_path, log);
  if (m.enabled) {
    MqttPublisherOptions o;
    // Readings the broker cannot take wait on disk beside the history.
    o.backlog_file = folder + "/tgfmon-backlog.db";
    o.keepalive_s = m.keepalive;
    publisher_ = std::make_unique<MqttPublisher>(std::move(m), log, std::move(o));
    core_.add_listener(publisher_.get());
    publisher_->start();
  }

  ModbusSettings b = read_modbus_settings(ini_path, log);
  if (b.enabled) {
    // A server that fails to start is dropped, so modbus() returns null and it never becomes a
    // listener.
    modbus_ = std::make_unique<ModbusServer>(std::move(b), log);
    // A port taken by another program is logged by the server; polling goes on.
    if (modbus_->start())
      core_.add_listener(modbus_.get());
    else
      modbus_.reset();
  }
}

void Services::ports_scanned(const Acquisition& core) {
  std::vector<PolledPort> polled;
  // All 256 slots are visited: the Modbus server hears of every port, open or not, while the
  // publisher gets only the open ones with UTF-8 names and units.
  for (int p = 0; p < 256; ++p) {
    const CTgfDev* dev = core.devs[p].get();
    const bool open = dev && dev->opened;
    if (modbus_) {
      modbus_->set_port_polled(p, open);
      // A definition counts as bad only on an open port.
      modbus_->set_definition_bad(p, open && core.definition_bad[p]);
    }
    if (open) polled.push_back(PolledPort{p, gbk_to_utf8(dev->name), gbk_to_utf8(dev->unit)});
  }
  if (publisher_) publisher_->set_polled_ports(polled);
}

Services::~Services() {
  // Each service leaves the listeners before it is stopped, in the reverse of the order they were
  // made.
  if (modbus_) {
    core_.remove_listener(modbus_.get());
    modbus_->stop();
  }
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
