/*
 * Wraps a libmosquitto client whose loop thread, started by start(), runs three callbacks that
 * reach the object through the `this` pointer given to mosquitto_new. The connect callback
 * subscribes after each successful connect. The subscribe callback counts confirmations. The
 * message callback copies each message into on_message. One mutex guards the count, the kept
 * messages and the confirmations. One condition variable wakes both start(), which waits for the
 * first confirmation, and wait_for(), which waits for new messages. use_tls belongs before
 * start().
 */
#include "mqtt_subscriber.h"

#include <algorithm>
#include <mosquitto.h>

namespace tgf::test {

MqttSubscriber::MqttSubscriber(int port, std::string filter, int qos, std::string client_id, bool clean)
    : port_(port), filter_(std::move(filter)), qos_(qos) {
  mosquitto_lib_init();
  // An empty id passes nullptr so the library makes one up; with clean false that makes
  // mosquitto_new fail, and every method then checks for the null mosq_.
  mosq_ = mosquitto_new(client_id.empty() ? nullptr : client_id.c_str(), clean, this);
  if (!mosq_) return;
  // One second between retries, never growing, so a restarted broker is rejoined quickly.
  mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
  mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int rc) {
    auto* s = static_cast<MqttSubscriber*>(self);
    // Subscribing here rather than in start() subscribes again on every reconnect; a refused
    // connect (rc nonzero) subscribes nothing.
    if (rc == 0) mosquitto_subscribe(m, nullptr, s->filter_.c_str(), s->qos_);
  });
  mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
    auto* s = static_cast<MqttSubscriber*>(self);
    std::lock_guard lock(s->mu_);
    ++s->subscribed_;
    s->cv_.notify_all();
  });
  mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
    // The payload is copied by length, so zero bytes inside it survive, and nothing points into
    // the library's message after the callback.
    static_cast<MqttSubscriber*>(self)->on_message(
        {m->topic, std::string(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen)),
         m->retain});
  });
}

MqttSubscriber::~MqttSubscriber() {
  if (!mosq_) return;
  mosquitto_disconnect(mosq_);
  // Disconnecting first lets the loop thread end by itself; loop_stop without force then joins it
  // before destroy frees the client that thread uses.
  mosquitto_loop_stop(mosq_, false);
  mosquitto_destroy(mosq_);
}

void MqttSubscriber::use_tls(const std::string& ca_file) {
  if (mosq_) mosquitto_tls_set(mosq_, ca_file.c_str(), nullptr, nullptr, nullptr, nullptr);
}

std::string MqttSubscriber::start(std::chrono::seconds timeout) {
  if (!mosq_) return "mosquitto_new failed";
  int rc = mosquitto_connect(mosq_, "127.0.0.1", port_, 30);
  if (rc != MOSQ_ERR_SUCCESS) return std::string("subscriber connect: ") + mosquitto_strerror(rc);
  rc = mosquitto_loop_start(mosq_);
  if (rc != MOSQ_ERR_SUCCESS) return std::string("subscriber loop: ") + mosquitto_strerror(rc);
  std::unique_lock lock(mu_);
  // Any confirmation counts, including one after a reconnect; on timeout the loop keeps running
  // until the destructor.
  if (!cv_.wait_for(lock, timeout, [&] { return subscribed_ > 0; })) return "no SUBACK for " + filter_;
  return {};
}

void MqttSubscriber::on_message(const MqttMessage& m) {
  std::lock_guard lock(mu_);
  ++count_;
  // count_ grows even in count-only mode, so wait_for still wakes, though pred then sees no
  // messages.
  if (keep_) messages_.push_back(m);
  cv_.notify_all();
}

bool MqttSubscriber::wait_for(const std::function<bool(const std::vector<MqttMessage>&)>& pred,
                              std::chrono::seconds timeout) {
  // The predicate may parse every message: asked on a copy, outside the lock,
  // and only when messages came, so that a burst of thousands does not hold up
  // their delivery (asked for each message it took minutes under ThreadSanitizer).
  const auto end = std::chrono::steady_clock::now() + timeout;
  std::size_t seen = 0;
  bool first = true;
  for (;;) {
    std::vector<MqttMessage> copy;
    {
      std::unique_lock lock(mu_);
      // The 50 ms cap makes the deadline checked even when nothing arrives; `first` makes the
      // first round ask pred at once about messages that came before the call.
      cv_.wait_until(lock, std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)),
                     [&] { return first || count_ != seen; });
      // Recomputed because wait_until may end on its timeout; with nothing new and the deadline
      // past, pred is asked once more on messages_ itself, under the lock.
      const bool fresh = first || count_ != seen;
      first = false;
      seen = count_;
      if (fresh) copy = messages_;
      else if (std::chrono::steady_clock::now() >= end) return pred(messages_);
      else continue;
    }
    if (pred(copy)) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
  }
}

std::vector<MqttMessage> MqttSubscriber::messages() const {
  std::lock_guard lock(mu_);
  return messages_;
}

std::size_t MqttSubscriber::count() const {
  std::lock_guard lock(mu_);
  return count_;
}

}  // namespace tgf::test
