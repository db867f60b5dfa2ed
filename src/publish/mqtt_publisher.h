// Publishes the acquisition's readings and port states to an MQTT broker.
//
//   <topic>/com<N>/reading   every accepted reply, JSON (mqtt_payload.h)
//   <topic>/com<N>/state     retained "online" / "offline" / "gone"
//   <topic>/status           retained "online" while connected; "offline" as the
//                            last will and on an orderly stop
//
// The listener calls only put the value into the publisher's own queue and
// return: the network work (connecting, sending, back-off) runs on the
// publisher's network thread, which drives libmosquitto's loop itself. The
// library's own thread (mosquitto_loop_start) ends for good after a TLS or
// protocol error, and under TLS would turn at full speed on a refused connect
// until the keep-alive ran out; a program that runs for weeks must keep trying. While the broker is away readings wait in that
// queue, up to a bound; beyond it the oldest are dropped and counted. Port
// states are kept as the latest per port and sent again after every reconnect,
// so a broker that restarted without persistence learns them again.
//
// With a backlog file (MqttPublisherOptions::backlog_file) readings the broker
// cannot take at once wait on disk instead (mqtt_backlog.h): all of them while
// the broker is away, and the surplus while it is slower than the meters. When
// the broker is back the backlog goes out oldest first, each reading with its
// own time, while new readings keep flowing: live readings go first, and of
// every `backlog_share` messages handed to the connection while both wait, one
// is from the backlog; whatever the live ones leave of the window the backlog
// takes whole. A reading leaves the backlog only when the broker acknowledged
// it (QoS 1, 2) or it was written to the socket (QoS 0). On stop, what was not
// acknowledged goes to the backlog, so a restart during an outage loses
// nothing; one in flight at that moment may reach the broker twice.
//
// With [mqtt] ha_discovery the publisher announces each meter to Home
// Assistant (ha_discovery.h) after every connect, and clears the configs of
// ports no longer polled (the ports announced are kept in the backlog file).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mqtt_settings.h"
#include "reading.h"

namespace tgf {

struct MqttPublisherOptions {
  std::size_t queue_limit = 10000;               // readings waiting for the broker
  std::size_t in_flight = 100;                   // handed to the library, not yet acknowledged
  std::chrono::milliseconds retry_min{1000};     // first reconnect delay, doubled after each failure
  std::chrono::milliseconds retry_max{30000};
  int keepalive_s = 30;
  // The backlog's SQLite file (tgfmon-backlog.db beside the history); empty:
  // readings wait in memory only, up to queue_limit.
  std::string backlog_file;
  std::size_t spill_at = 2000;   // queued readings beyond which they go to disk while connected
  int backlog_share = 4;         // one message in this many is from the backlog while live ones wait
};

// A port the scan polls, for Home Assistant: name and unit from its definition line (UTF-8).
struct PolledPort {
  int port = 0;
  std::string name;
  std::string unit;
};

class MqttPublisher : public AcquisitionListener {
 public:
  struct Stats {
    bool connected = false;
    std::size_t queued = 0;      // readings waiting in the queue now
    uint64_t dropped = 0;        // readings dropped because the queue was full
    uint64_t published = 0;      // messages handed to the broker connection
    uint64_t acknowledged = 0;   // of those, sent (QoS 0) or acknowledged (QoS 1, 2)
    uint64_t backlog = 0;        // readings waiting on disk
    uint64_t backlog_dropped = 0;  // readings the backlog's bounds removed
  };

  // Does not connect yet. `log` gets one line per connect, disconnect, failed
  // connect (when the reason changes) and queue overflow. It is called on the
  // publisher's network thread, never on the caller's: post it to the GUI
  // thread (a queued signal or event) before touching widgets.
  MqttPublisher(MqttSettings settings, LogSink log, MqttPublisherOptions options = {});
  ~MqttPublisher() override;  // stop() with the default flush time
  MqttPublisher(const MqttPublisher&) = delete;
  MqttPublisher& operator=(const MqttPublisher&) = delete;

  // Starts the network thread, which connects and keeps reconnecting with
  // back-off; returns at once. Nothing happens when the settings have
  // publishing off.
  void start();

  // Orderly end: while connected, sends what is queued (for at most `flush`),
  // then the retained status "offline", then disconnects, so the broker does not
  // send the will. Waits for the network thread. Readings still queued when
  // `flush` runs out, or while the broker is away, go to the backlog; without
  // one they are lost. Safe to call twice.
  void stop(std::chrono::milliseconds flush = std::chrono::milliseconds(2000));

  Stats stats() const;

  // The ports the scan polls (called at every scan). With Home Assistant
  // discovery on, ports announced before and missing here get empty configs.
  // Until the first call, ports are learnt from their readings and none is cleared.
  void set_polled_ports(const std::vector<PolledPort>& ports);

  // A retained message of a topic of its own (a port's alarms): the latest
  // payload of each topic is sent, and sent again after a reconnect.
  void set_retained(const std::string& topic, std::string payload);
  // A message sent once, not retained (an alarm's raise, clear or ack), in
  // order; up to 1000 wait while the broker is away, then the oldest go.
  void add_event(const std::string& topic, std::string payload);
  // The settings' topic, under which every message goes.
  const std::string& topic_prefix() const;

  // AcquisitionListener, called on the acquisition's thread; they never wait on
  // the network.
  void on_reading(const Reading& reading) override;
  void on_port_state(const PortStateChange& change) override;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tgf
