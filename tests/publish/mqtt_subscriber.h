// A subscriber for tests and benchmarks, on libmosquitto's own loop thread: it
// keeps what arrives and reconnects (and subscribes again) by itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;

namespace tgf::test {

struct MqttMessage {
  std::string topic;
  std::string payload;
  bool retained = false;
};

class MqttSubscriber {
 public:
  // A persistent session (clean = false) with a fixed id keeps its
  // subscription and receives what was sent while it was away.
  MqttSubscriber(int port, std::string filter, int qos = 1, std::string client_id = {}, bool clean = true);
  ~MqttSubscriber();
  MqttSubscriber(const MqttSubscriber&) = delete;
  MqttSubscriber& operator=(const MqttSubscriber&) = delete;

  // Speaks TLS, checking the broker against this CA file; before start().
  void use_tls(const std::string& ca_file);

  // Connects and waits until the broker confirmed the subscription. Empty on
  // success, else what went wrong.
  std::string start(std::chrono::seconds timeout = std::chrono::seconds(20));

  // Waits, polling, until pred holds for the messages so far; pred's last answer.
  bool wait_for(const std::function<bool(const std::vector<MqttMessage>&)>& pred,
                std::chrono::seconds timeout = std::chrono::seconds(30));

  std::vector<MqttMessage> messages() const;
  std::size_t count() const;
  // Keeps only the count (benchmarks).
  void count_only() { keep_ = false; }

 private:
  void on_message(const MqttMessage& m);

  int port_;
  std::string filter_;
  int qos_;
  mosquitto* mosq_ = nullptr;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<MqttMessage> messages_;
  std::size_t count_ = 0;
  int subscribed_ = 0;  // confirmations so far (one per connection)
  bool keep_ = true;
};

}  // namespace tgf::test
