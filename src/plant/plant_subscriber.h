// Subscribes to the other stations of the plant on an MQTT broker: under each
// prefix of [plant] topics their readings, port states, alarm lists and
// statuses. Like the publisher it runs libmosquitto's loop on a network
// thread of its own and keeps reconnecting with back-off for as long as the
// program runs. Each message is read there (plant_message.h) within the
// limits of [plant]: at most max_stations stations at once, a station silent
// for forget_days forgotten (a `forget` message tells the views). A refused
// message is counted by its reason; refusals are logged at most once a minute.
// What was read waits in a bounded inbox that the station's thread takes
// whole when woken.
// Messages of this PC's own prefix are skipped: its meters are local already.
// The session is persistent (clean session off) so that a broker keeps what
// came while this PC was away, within its own bounds.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plant_message.h"
#include "plant_settings.h"

namespace tgf {

struct PlantSubscriberOptions {
  std::chrono::milliseconds retry_min{1000};
  std::chrono::milliseconds retry_max{30000};
  int keepalive_s = 30;
  std::size_t inbox_limit = 200000;  // messages waiting for the station; beyond, the newest are dropped
  std::chrono::seconds log_every{60};  // refusals: one line at most this often
  std::function<Clock::time_point()> clock;  // this PC's clock; the system clock when empty
};

class PlantSubscriber {
 public:
  struct Stats {
    bool connected = false;
    uint64_t received = 0;  // messages of other stations read
    uint64_t bad = 0;       // refused
    std::array<uint64_t, kPlantRefusals> refused{};  // by reason (PlantRefusal)
    uint64_t dropped = 0;   // lost to a full inbox
    std::size_t stations = 0;  // kept now
  };

  // `own_prefix`: this PC's [mqtt] topic (empty when it does not publish).
  // `log` and `wake` are called on the network thread; `wake` when the inbox
  // goes from empty to holding something, and must only arrange for take().
  PlantSubscriber(PlantSettings settings, std::string own_prefix, LogSink log, std::function<void()> wake,
                  PlantSubscriberOptions options = {});
  ~PlantSubscriber();  // stop()
  PlantSubscriber(const PlantSubscriber&) = delete;
  PlantSubscriber& operator=(const PlantSubscriber&) = delete;

  void start();  // nothing when [plant] is off
  void stop();   // disconnects and waits for the network thread; idempotent

  // Everything read since the last take, in arrival order.
  std::vector<PlantMessage> take();
  Stats stats() const;

  // The filters subscribed for a prefix: "<p>/status", "<p>/+/reading", …
  static std::vector<std::string> filters(const std::string& prefix);

  // Reads one message as the network thread does (tests, benchmarks): into
  // the inbox, or counted and logged as refused.
  void receive(std::string_view topic, std::string_view payload);
  // What the network thread does now and then: logs the refusals counted
  // since the last line once it is due, forgets silent stations.
  void tick();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tgf
