#include "mqtt_publisher.h"

#include <mosquitto.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mqtt_errors.h"
#include "mqtt_payload.h"

namespace tgf {
namespace {

using Steady = std::chrono::steady_clock;

// A turn of the network loop: how long a new reading may wait before it is
// handed to the connection when nothing else wakes the loop.
constexpr int kLoopTurnMs = 20;
// After the flush on stop: time for the status "offline" and the disconnect.
constexpr auto kCloseGrace = std::chrono::milliseconds(1000);

std::string seconds(std::chrono::milliseconds d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, d.count() % 1000 ? "%.1f" : "%.0f", static_cast<double>(d.count()) / 1000);
  return buf;
}

void init_library() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

}  // namespace

class MqttPublisher::Impl {
 public:
  Impl(MqttSettings settings, LogSink log, MqttPublisherOptions options)
      : s_(std::move(settings)), log_(std::move(log)), o_(options), status_topic_(status_topic(s_.topic)) {
    if (o_.queue_limit == 0) o_.queue_limit = 1;
    if (o_.in_flight == 0) o_.in_flight = 1;
    // The library's set-up is not thread-safe: done on the creating thread,
    // where a program also makes its other clients.
    init_library();
  }

  void start() {
    std::lock_guard lock(mu_);
    if (!s_.enabled || started_ || stopping_) return;
    started_ = true;
    thread_ = std::thread([this] { run(); });
  }

  void stop(std::chrono::milliseconds flush) {
    {
      std::lock_guard lock(mu_);
      if (!stopping_) {
        stopping_ = true;
        flush_deadline_ = Steady::now() + flush;
      }
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  Stats stats() const {
    Stats st;
    st.connected = connected_;
    st.published = published_;
    st.acknowledged = acknowledged_;
    std::lock_guard lock(mu_);
    st.queued = queue_.size();
    st.dropped = dropped_;
    return st;
  }

  void push(const Reading& r) {
    if (!s_.enabled) return;
    Reading copy = r;  // outside the lock, which the network thread also takes
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      if (queue_.size() >= o_.queue_limit) {
        queue_.pop_front();
        ++dropped_;
        wake = !overflow_noticed_;
        overflow_noticed_ = true;
      }
      queue_.push_back(std::move(copy));
    }
    if (wake) cv_.notify_all();  // the log line need not wait for the next retry
  }

  void set_state(const PortStateChange& c) {
    if (!s_.enabled) return;
    std::lock_guard lock(mu_);
    if (stopping_) return;
    states_[c.port] = c.state;
    dirty_.insert(c.port);
  }

 private:
  // One message taken from the queue or the state table.
  struct Outgoing {
    std::string topic;
    std::string payload;
    bool retain = false;
    bool is_state = false;
    int port = 0;
    Reading reading;
  };

  void log(const std::string& line) {
    if (log_) log_(line);
  }

  std::string where() const { return s_.host + ":" + std::to_string(s_.port); }

  bool stop_requested() {
    std::lock_guard lock(mu_);
    return stopping_;
  }

  // ---- network thread ----

  void run() {
    if (make_client()) connect_loop();
    if (mosq_) mosquitto_destroy(mosq_);
    mosq_ = nullptr;
    connected_ = false;
  }

  bool make_client() {
    mosq_ = mosquitto_new(s_.client_id.c_str(), true, this);
    if (!mosq_) {
      const int rc = errno == ENOMEM ? MOSQ_ERR_NOMEM : MOSQ_ERR_INVAL;
      log("MQTT：无法以 client_id“" + s_.client_id + "”创建客户端：" + mqtt_error_text(rc) + "，不发布读数");
      return false;
    }
    return configure();
  }

  // After a failed TLS handshake the library keeps the session object of the
  // attempt; a new client starts clean. What the old one still held goes back
  // to the queue.
  bool renew_client() {
    requeue_in_flight([](const Sent&) { return true; });
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
    return make_client();
  }

  bool configure() {
    // Only this thread calls the library; threaded mode makes a publish queue
    // its packet for the loop instead of writing it from inside the call.
    mosquitto_threaded_set(mosq_, true);
    mosquitto_int_option(mosq_, MOSQ_OPT_SEND_MAXIMUM, static_cast<int>(o_.in_flight));
    mosquitto_connect_callback_set(mosq_, [](mosquitto*, void* self, int rc) {
      static_cast<Impl*>(self)->connected(rc);
    });
    mosquitto_disconnect_callback_set(mosq_, [](mosquitto*, void* self, int) {
      static_cast<Impl*>(self)->disconnected();
    });
    mosquitto_publish_callback_set(mosq_, [](mosquitto*, void* self, int mid) {
      static_cast<Impl*>(self)->acknowledged(mid);
    });
    int rc = MOSQ_ERR_SUCCESS;
    if (!s_.username.empty()) {
      rc = mosquitto_username_pw_set(mosq_, s_.username.c_str(), s_.password ? s_.password->c_str() : nullptr);
      if (rc != MOSQ_ERR_SUCCESS) {
        log("MQTT：用户名或密码不可用：" + mqtt_error_text(rc) + "，不发布读数");
        return false;
      }
    }
    if (!s_.tls_ca.empty()) {
      rc = mosquitto_tls_set(mosq_, s_.tls_ca.c_str(), nullptr, nullptr, nullptr, nullptr);
      if (rc != MOSQ_ERR_SUCCESS) {
        log("MQTT：CA 证书文件“" + s_.tls_ca + "”不可用：" + mqtt_error_text(rc) + "，不发布读数");
        return false;
      }
    }
    static constexpr char kOffline[] = "offline";
    rc = mosquitto_will_set(mosq_, status_topic_.c_str(), sizeof kOffline - 1, kOffline, s_.qos, true);
    if (rc != MOSQ_ERR_SUCCESS) {
      log("MQTT：主题“" + status_topic_ + "”不可用：" + mqtt_error_text(rc) + "，不发布读数");
      return false;
    }
    return true;
  }

  void connect_loop() {
    auto delay = o_.retry_min;
    bool first = true;
    while (!stop_requested()) {
      connack_ = 0;
      accepted_ = false;
      int rc = first ? mosquitto_connect_async(mosq_, s_.host.c_str(), s_.port, o_.keepalive_s)
                     : mosquitto_reconnect_async(mosq_);
      int err = errno;
      first = false;
      if (rc == MOSQ_ERR_SUCCESS) {
        rc = serve(err);
        if (rc == MOSQ_ERR_SUCCESS) return;  // stopped
      }
      const bool was_up = accepted_;
      const std::string why = mqtt_failure_text(rc, err, connack_);
      if (was_up) {
        log("MQTT：与 broker " + where() + " 的连接断开：" + why + "；读数暂存待发，稍后重连");
        last_failure_ = why;
        delay = o_.retry_min;
      } else if (why != last_failure_) {
        // Repeated failures for one reason make one line, not one per attempt.
        log("MQTT：无法连接 broker " + where() + "：" + why + "；稍后重试（间隔最长 " + seconds(o_.retry_max) + " 秒）");
        last_failure_ = why;
      }
      if (rc == MOSQ_ERR_TLS) {
        if (!renew_client()) return;
        first = true;
      }
      wait_retry(delay);
      delay = std::min(delay * 2, o_.retry_max);
    }
  }

  // Runs the connection until it ends (its result and errno) or the publisher
  // stops (MOSQ_ERR_SUCCESS).
  int serve(int& err) {
    for (;;) {
      const int rc = mosquitto_loop(mosq_, kLoopTurnMs, 1);
      err = errno;
      if (rc != MOSQ_ERR_SUCCESS) {
        lost();
        return rc;
      }
      if (!up_ && connect_failed(err)) {
        lost();
        return MOSQ_ERR_ERRNO;
      }
      report_overflow();
      if (stop_requested()) {
        if (up_) close_orderly();
        return MOSQ_ERR_SUCCESS;
      }
      pump();
    }
  }

  // With TLS the library starts the handshake before the TCP connect has
  // finished and does not notice when the connect fails: it would turn at full
  // speed until the keep-alive ran out. The kernel knows: a socket that is
  // neither connecting nor connected has failed (its error, when the
  // handshake's read has not taken it already, into err; else 0).
  bool connect_failed(int& err) const {
    const int fd = mosquitto_socket(mosq_);
    tcp_info info{};
    socklen_t len = sizeof info;
    if (fd < 0 || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return false;
    if (info.tcpi_state == TCP_SYN_SENT || info.tcpi_state == TCP_ESTABLISHED) return false;
    int error = 0;
    len = sizeof error;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
    err = error;
    return true;
  }

  void wait_retry(std::chrono::milliseconds delay) {
    const auto until = Steady::now() + delay;
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait_until(lock, until, [&] { return stopping_ || (overflow_noticed_ && !overflow_logged_); });
      if (stopping_ || Steady::now() >= until) return;
      lock.unlock();
      report_overflow();
      lock.lock();
    }
  }

  void report_overflow() {
    {
      std::lock_guard lock(mu_);
      if (!overflow_noticed_ || overflow_logged_) return;
      overflow_logged_ = true;
    }
    log("MQTT：待发队列已满（" + std::to_string(o_.queue_limit) + " 条），开始丢弃最早的读数");
  }

  // Hands queued messages to the connection while the window of unacknowledged
  // ones has room. States go first: each is only the port's latest word.
  void pump() {
    while (up_ && inflight_.size() < o_.in_flight) {
      Outgoing m;
      {
        std::lock_guard lock(mu_);
        if (!dirty_.empty()) {
          m.is_state = true;
          m.port = *dirty_.begin();
          dirty_.erase(dirty_.begin());
          m.payload = port_state_name(states_[m.port]);
        } else if (!queue_.empty()) {
          m.reading = std::move(queue_.front());
          queue_.pop_front();
        } else {
          break;
        }
      }
      if (m.is_state) {
        m.topic = state_topic(s_.topic, m.port);
        m.retain = true;
      } else {
        m.topic = reading_topic(s_.topic, m.reading.port);
        m.payload = reading_json(m.reading);
      }
      const int rc = send(m.topic, m.payload, m.retain, m.is_state ? nullptr : &m.reading);
      if (rc == MOSQ_ERR_NO_CONN) {
        put_back(std::move(m));
        return;
      }
      if (rc != MOSQ_ERR_SUCCESS && !publish_error_logged_) {
        publish_error_logged_ = true;
        log("MQTT：无法发布到“" + m.topic + "”：" + mqtt_error_text(rc) + "，该条丢弃");
      }
    }
    report_drained();
  }

  // A queue that overflowed while connected (a broker slower than the meters)
  // and has emptied again: say how many readings went.
  void report_drained() {
    uint64_t dropped;
    {
      std::lock_guard lock(mu_);
      if (!up_ || !overflow_noticed_ || !queue_.empty()) return;
      dropped = dropped_ - dropped_reported_;
      dropped_reported_ = dropped_;
      overflow_noticed_ = overflow_logged_ = false;
    }
    log("MQTT：待发队列已恢复，丢弃了最早的 " + std::to_string(dropped) + " 条读数");
  }

  // A reading is kept until the broker has it, for the case that the library
  // drops it (QoS 0 on a broken socket, a client renewed).
  int send(const std::string& topic, const std::string& payload, bool retain, Reading* reading) {
    int mid = 0;
    const int rc = mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                     payload.data(), s_.qos, retain);
    if (rc != MOSQ_ERR_SUCCESS) return rc;
    const bool early = early_acks_.erase(mid) > 0;
    if (!early) {
      Sent& sent = inflight_[mid];
      sent.qos = s_.qos;
      sent.order = ++send_order_;
      if (reading) sent.reading = std::move(*reading);
    }
    ++published_;
    if (early) ++acknowledged_;
    return rc;
  }

  void put_back(Outgoing&& m) {
    std::lock_guard lock(mu_);
    if (m.is_state) {
      dirty_.insert(m.port);
      return;
    }
    queue_.push_front(std::move(m.reading));
    if (queue_.size() > o_.queue_limit) {
      queue_.pop_front();
      ++dropped_;
    }
  }

  // Callbacks, run inside mosquitto_loop on this thread.
  void connected(int rc) {
    if (rc != 0) {
      connack_ = rc;
      return;
    }
    up_ = accepted_ = true;
    uint64_t dropped;
    {
      // QoS 0 packets not yet written went with the old socket and get no
      // callback; QoS 1 and 2 ones the library sends again.
      requeue_in_flight([](const Sent& sent) { return sent.qos == 0; });
      connected_ = true;
      std::lock_guard lock(mu_);
      for (const auto& [port, state] : states_) dirty_.insert(port);
      dropped = dropped_ - dropped_reported_;
      dropped_reported_ = dropped_;
      overflow_noticed_ = overflow_logged_ = false;
    }
    std::string line = (ever_up_ ? "MQTT：已重新连接 broker " : "MQTT：已连接 broker ") + where() + "，主题 " + s_.topic;
    if (dropped > 0) line += "；队列满时丢弃了最早的 " + std::to_string(dropped) + " 条读数";
    log(line);
    ever_up_ = true;
    last_failure_.clear();
    static constexpr char kOnline[] = "online";
    send(status_topic_, kOnline, true, nullptr);
  }

  // Puts the readings of the chosen unacknowledged messages back at the head of
  // the queue in the order they were sent; states and the status are sent again
  // at the next connect anyway.
  template <class Pred>
  void requeue_in_flight(Pred chosen) {
    std::vector<Sent> back;
    for (auto it = inflight_.begin(); it != inflight_.end();) {
      if (chosen(it->second)) {
        if (it->second.reading) back.push_back(std::move(it->second));
        it = inflight_.erase(it);
      } else {
        ++it;
      }
    }
    early_acks_.clear();
    std::sort(back.begin(), back.end(), [](const Sent& a, const Sent& b) { return a.order > b.order; });
    std::lock_guard lock(mu_);
    for (Sent& sent : back) queue_.push_front(std::move(*sent.reading));
    while (queue_.size() > o_.queue_limit) {
      queue_.pop_front();
      ++dropped_;
    }
  }

  void disconnected() { lost(); }

  void lost() {
    up_ = false;
    connected_ = false;
  }

  void acknowledged(int mid) {
    if (inflight_.erase(mid) == 0) {
      early_acks_.insert(mid);
      return;
    }
    ++acknowledged_;
  }

  // Sends what is queued while time allows, then the status "offline", then
  // the disconnect that tells the broker to drop the will.
  void close_orderly() {
    Steady::time_point deadline;
    {
      std::lock_guard lock(mu_);
      deadline = flush_deadline_;
    }
    auto pending = [&] {
      std::lock_guard lock(mu_);
      return !queue_.empty() || !dirty_.empty() || !inflight_.empty();
    };
    while (up_ && pending() && Steady::now() < deadline) {
      pump();
      if (mosquitto_loop(mosq_, kLoopTurnMs, 1) != MOSQ_ERR_SUCCESS) lost();
    }
    deadline = std::max(deadline, Steady::now()) + kCloseGrace;
    if (!up_) return;
    static constexpr char kOffline[] = "offline";
    if (send(status_topic_, kOffline, true, nullptr) == MOSQ_ERR_SUCCESS) {
      while (up_ && !inflight_.empty() && Steady::now() < deadline) {
        if (mosquitto_loop(mosq_, kLoopTurnMs, 1) != MOSQ_ERR_SUCCESS) lost();
      }
    }
    if (!up_) return;
    mosquitto_disconnect(mosq_);
    while (up_ && Steady::now() < deadline) {
      if (mosquitto_loop(mosq_, kLoopTurnMs, 1) != MOSQ_ERR_SUCCESS) lost();
    }
  }

  const MqttSettings s_;
  const LogSink log_;
  MqttPublisherOptions o_;
  const std::string status_topic_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_.
  std::deque<Reading> queue_;
  std::map<int, PortState> states_;
  std::set<int> dirty_;
  uint64_t dropped_ = 0;
  bool started_ = false;
  bool stopping_ = false;
  bool overflow_noticed_ = false;
  bool overflow_logged_ = false;
  uint64_t dropped_reported_ = 0;
  Steady::time_point flush_deadline_;

  // Counters the network thread keeps without the lock.
  std::atomic<bool> connected_{false};
  std::atomic<uint64_t> published_{0};
  std::atomic<uint64_t> acknowledged_{0};

  std::thread thread_;

  // Network thread only.
  mosquitto* mosq_ = nullptr;
  struct Sent {
    int qos = 0;
    uint64_t order = 0;
    std::optional<Reading> reading;
  };
  std::unordered_map<int, Sent> inflight_;  // by message id: not yet sent or acknowledged
  uint64_t send_order_ = 0;
  std::unordered_set<int> early_acks_;     // acknowledged before send() recorded them
  bool up_ = false;        // the broker accepted the login on the current socket
  bool accepted_ = false;  // ... at some time during the current attempt
  bool ever_up_ = false;
  int connack_ = 0;
  bool publish_error_logged_ = false;
  std::string last_failure_;
};

MqttPublisher::MqttPublisher(MqttSettings settings, LogSink log, MqttPublisherOptions options)
    : impl_(std::make_unique<Impl>(std::move(settings), std::move(log), options)) {}

MqttPublisher::~MqttPublisher() { stop(); }

void MqttPublisher::start() { impl_->start(); }

void MqttPublisher::stop(std::chrono::milliseconds flush) { impl_->stop(flush); }

MqttPublisher::Stats MqttPublisher::stats() const { return impl_->stats(); }

void MqttPublisher::on_reading(const Reading& reading) { impl_->push(reading); }

void MqttPublisher::on_port_state(const PortStateChange& change) { impl_->set_state(change); }

}  // namespace tgf
