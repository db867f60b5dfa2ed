// A read-only Modbus TCP server of the readings (register_map.h has the map),
// a listener of the acquisition.
//
// The listener calls only fold the value into a register image under a short
// lock. The network runs on the server's own thread with non-blocking sockets:
// libmodbus answers the reads of function 04 while the server does the framing
// and the exceptions itself, at once, so that a client that floods, sends bad
// requests or garbage, stops halfway through a request or never reads its
// answers costs the others at most one turn. When every slot is taken a new
// client gets in by closing the one silent the longest.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "modbus_settings.h"
#include "reading.h"

namespace tgf {

struct ModbusServerOptions {
  int max_clients = 16;                              // beyond: the longest-silent client is closed
  std::chrono::milliseconds frame_timeout{2000};     // a request begun must be complete by then
  int frames_per_turn = 8;                           // answered per client before the next one's turn
  std::chrono::milliseconds log_every{60000};        // at most one line a kind of trouble this often
};

class ModbusServer : public AcquisitionListener {
 public:
  struct Stats {
    int clients = 0;             // connected now
    uint64_t requests = 0;       // answered, exceptions included
    uint64_t exceptions = 0;     // requests refused with an exception
    uint64_t dropped = 0;        // clients closed for garbage, a stalled request, or unread answers
    uint64_t evicted = 0;        // clients closed to make room for a new one
    uint64_t idle_closed = 0;    // clients closed after [modbus] idle_s without a request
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
  void on_port_figures(const PortFigures& figures) override;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tgf
