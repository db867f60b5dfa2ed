// A read-only Modbus TCP server of the readings (register_map.h has the map),
// a listener of the acquisition.
//
// The listener calls only fold the value into a register image under a short
// lock. The network runs on the server's own thread with non-blocking sockets:
// libmodbus answers the requests (function 04, and the standard exceptions for
// the rest) while the server does the framing itself, so that a client that
// floods, sends garbage, stops halfway through a request or never reads its
// answers costs the others at most one turn and is then disconnected.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "modbus_settings.h"
#include "reading.h"

namespace tgf {

struct ModbusServerOptions {
  int max_clients = 16;                              // beyond: accepted and closed at once
  std::chrono::milliseconds frame_timeout{2000};     // a request begun must be complete by then
  std::chrono::milliseconds idle_timeout{300000};    // a client silent this long is closed
  int frames_per_turn = 8;                           // answered per client before the next one's turn
};

class ModbusServer : public AcquisitionListener {
 public:
  struct Stats {
    int clients = 0;             // connected now
    uint64_t requests = 0;       // answered, exceptions included
    uint64_t exceptions = 0;
    uint64_t refused = 0;        // connections over max_clients
    uint64_t dropped = 0;        // clients closed for garbage, a stalled request, or unread answers
  };

  // Does not listen yet. `log` is called on the server's thread and on the
  // caller's of start().
  ModbusServer(ModbusSettings settings, LogSink log, ModbusServerOptions options = {});
  ~ModbusServer() override;  // stop()
  ModbusServer(const ModbusServer&) = delete;
  ModbusServer& operator=(const ModbusServer&) = delete;

  // Binds and starts the server's thread. False (with one log line naming the
  // address and the reason) when it cannot listen; nothing happens when the
  // settings have the server off.
  bool start();
  // Closes every client and the listening socket; waits for the thread. Safe twice.
  void stop();

  // The TCP port listened on (the configured one, or the one the system chose
  // for port 0); 0 before start().
  int bound_port() const;

  // What the scan knows and the readings do not tell: whether a port is polled
  // at all, and whether its definition line failed. A port that reports a
  // reading or a state counts as polled.
  void set_port_polled(int port, bool polled);
  void set_definition_bad(int port, bool bad);

  Stats stats() const;

  void on_reading(const Reading& reading) override;
  void on_port_state(const PortStateChange& change) override;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tgf
