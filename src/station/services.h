// What listens to the acquisition besides its host: the readings history, the
// MQTT publisher (with its backlog on disk) and the Modbus TCP server, made
// from the settings file and registered with the acquisition, in the window
// and in the service alike.
#pragma once

#include <memory>
#include <string>

namespace tgf {

class Acquisition;
class ModbusServer;
class MqttPublisher;
namespace history {
class HistoryStore;
}

class Services {
 public:
  // Reads section [mqtt] and `history_days` of [system] from `ini_path`, opens
  // the history in `folder` and starts the publisher when it is switched on.
  // Their log lines (from their own threads) reach the acquisition's log on
  // its thread.
  // `live_hour`: the history keeps the last hour a point a second for a chart.
  Services(Acquisition& core, const std::string& ini_path, const std::string& folder, bool live_hour = true);
  // Unregisters both, sends what the publisher still holds (briefly), writes
  // the open minutes. Call after the acquisition's ports are closed.
  ~Services();
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  // Null when history_days is 0 (history switched off).
  history::HistoryStore* history() { return history_.get(); }
  MqttPublisher* publisher() { return publisher_.get(); }
  ModbusServer* modbus() { return modbus_.get(); }
  // After the scan: which ports are polled, their names and units, and which
  // definitions failed (Home Assistant's devices, the Modbus state word).
  void ports_scanned(const Acquisition& core);

 private:
  Acquisition& core_;
  std::unique_ptr<history::HistoryStore> history_;
  std::unique_ptr<MqttPublisher> publisher_;
  std::unique_ptr<ModbusServer> modbus_;
};

// history_days of [system]: the days of history kept (default 90; 0 switches
// the history off; a value that is not a whole number gives the default).
int read_history_days(const std::string& ini_path);

}  // namespace tgf
