#include "plant_subscriber.h"

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "mqtt_client.h"
#include "mqtt_errors.h"

namespace tgf {
namespace {

using Steady = std::chrono::steady_clock;
constexpr int kLoopTurnMs = 50;
// Stations whose refused messages were logged; beyond this many, no more lines.
constexpr std::size_t kMaxNamedStations = 4096;
// The broker keeps a persistent session's queue only for QoS 1 and 2.
constexpr int kQos = 1;

}  // namespace

class PlantSubscriber::Impl {
 public:
  Impl(PlantSettings s, std::string own, LogSink log, std::function<void()> wake, PlantSubscriberOptions o)
      : s_(std::move(s)), own_(std::move(own)), log_(std::move(log)), wake_(std::move(wake)), o_(o) {
    if (o_.inbox_limit == 0) o_.inbox_limit = 1;
    mqtt_init_library();
  }

  void start() {
    std::lock_guard lock(mu_);
    if (!s_.enabled || started_ || stopping_) return;
    started_ = true;
    thread_ = std::thread([this] { run(); });
  }

  void stop() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  std::vector<PlantMessage> take() {
    std::vector<PlantMessage> out;
    std::lock_guard lock(mu_);
    out.swap(inbox_);
    return out;
  }

  Stats stats() const {
    Stats st;
    st.connected = connected_;
    st.received = received_;
    st.bad = bad_;
    std::lock_guard lock(mu_);
    st.dropped = dropped_;
    return st;
  }

  void receive(std::string_view topic, std::string_view payload) {
    const std::string station = station_of_topic(topic);
    if (!own_.empty() && station == own_) return;
    std::string why;
    auto m = parse_plant_message(topic, payload, Clock::now(), &why);
    if (!m) {
      ++bad_;
      refused(station, topic, why);
      return;
    }
    ++received_;
    bool was_empty = false, full = false;
    {
      std::lock_guard lock(mu_);
      if (inbox_.size() >= o_.inbox_limit) {
        full = ++dropped_ == 1 || !overflow_logged_;
        overflow_logged_ = true;
      } else {
        was_empty = inbox_.empty();
        inbox_.push_back(std::move(*m));
        overflow_logged_ = false;
      }
    }
    if (full) log("全厂视图：待处理的消息已达 " + std::to_string(o_.inbox_limit) + " 条，新到的消息被丢弃");
    if (was_empty && wake_) wake_();
  }

 private:
  void log(const std::string& line) {
    if (log_) log_(line);
  }

  // One line per station: a station that sends nonsense every second must
  // not fill the journal.
  void refused(const std::string& station, std::string_view topic, const std::string& why) {
    std::string key = station;
    {
      std::lock_guard lock(mu_);
      if (logged_.size() >= kMaxNamedStations && !logged_.count(key)) return;
      if (!logged_.insert(key).second) return;
    }
    std::string shown(topic.substr(0, 200));
    log("全厂视图：站点 " + (station.empty() ? std::string("（未知）") : station) + " 的消息无法识别（主题 " +
        shown + "：" + why + "），已忽略；该站点此后的无效消息只计数");
  }

  std::string where() const { return s_.host + ":" + std::to_string(s_.port); }

  bool stop_requested() {
    std::lock_guard lock(mu_);
    return stopping_;
  }

  void run() {
    if (make_client()) connect_loop();
    if (mosq_) mosquitto_destroy(mosq_);
    mosq_ = nullptr;
    connected_ = false;
  }

  bool make_client() {
    mosq_ = mosquitto_new(s_.client_id.c_str(), false, this);
    if (!mosq_) {
      log("全厂视图：无法以 client_id“" + s_.client_id + "”创建客户端，不接收其他站点的读数");
      return false;
    }
    mosquitto_threaded_set(mosq_, true);
    mosquitto_connect_callback_set(mosq_, [](mosquitto*, void* self, int rc) { static_cast<Impl*>(self)->connected(rc); });
    mosquitto_disconnect_callback_set(mosq_, [](mosquitto*, void* self, int) { static_cast<Impl*>(self)->up_ = false; });
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* msg) {
      if (!msg || !msg->topic) return;
      static_cast<Impl*>(self)->receive(
          msg->topic, std::string_view(static_cast<const char*>(msg->payload), msg->payload ? static_cast<size_t>(msg->payloadlen) : 0));
    });
    std::string what;
    if (const int rc = mqtt_set_login(mosq_, s_, what); rc != MOSQ_ERR_SUCCESS) {
      log("全厂视图：" + what + "不可用：" + mqtt_error_text(rc) + "，不接收其他站点的读数");
      return false;
    }
    return true;
  }

  bool renew_client() {
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
    return make_client();
  }

  void connected(int rc) {
    if (rc != 0) {
      connack_ = rc;
      return;
    }
    up_ = accepted_ = true;
    connected_ = true;
    std::string list;
    for (const std::string& prefix : s_.topics) {
      for (const std::string& f : filters(prefix)) mosquitto_subscribe(mosq_, nullptr, f.c_str(), kQos);
      list += (list.empty() ? "" : ", ") + prefix;
    }
    log(std::string(ever_up_ ? "全厂视图：已重新连接 broker " : "全厂视图：已连接 broker ") + where() + "，站点 " + list);
    ever_up_ = true;
    last_failure_.clear();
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
      const std::string why = mqtt_failure_text(rc, err, connack_);
      if (accepted_) {
        log("全厂视图：与 broker " + where() + " 的连接断开：" + why + "；稍后重连");
        last_failure_ = why;
        delay = o_.retry_min;
      } else if (why != last_failure_) {
        log("全厂视图：无法连接 broker " + where() + "：" + why + "；稍后重试");
        last_failure_ = why;
      }
      if (rc == MOSQ_ERR_TLS) {
        if (!renew_client()) return;
        first = true;
      }
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, delay, [&] { return stopping_; });
      delay = std::min(delay * 2, o_.retry_max);
    }
  }

  int serve(int& err) {
    for (;;) {
      const int rc = mosquitto_loop(mosq_, kLoopTurnMs, 1);
      err = errno;
      if (rc != MOSQ_ERR_SUCCESS) {
        up_ = connected_ = false;
        return rc;
      }
      if (!up_ && mqtt_connect_failed(mosq_, err)) {
        connected_ = false;
        return MOSQ_ERR_ERRNO;
      }
      if (stop_requested()) {
        if (up_) {
          mosquitto_disconnect(mosq_);
          const auto until = Steady::now() + std::chrono::milliseconds(500);
          while (up_ && Steady::now() < until && mosquitto_loop(mosq_, kLoopTurnMs, 1) == MOSQ_ERR_SUCCESS) {
          }
        }
        up_ = connected_ = false;
        return MOSQ_ERR_SUCCESS;
      }
    }
  }

  const PlantSettings s_;
  const std::string own_;
  const LogSink log_;
  const std::function<void()> wake_;
  PlantSubscriberOptions o_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<PlantMessage> inbox_;  // guarded by mu_
  uint64_t dropped_ = 0;
  bool overflow_logged_ = false;
  std::unordered_set<std::string> logged_;
  bool started_ = false;
  bool stopping_ = false;

  std::atomic<bool> connected_{false};
  std::atomic<uint64_t> received_{0};
  std::atomic<uint64_t> bad_{0};
  std::thread thread_;

  // Network thread only.
  mosquitto* mosq_ = nullptr;
  bool up_ = false;
  bool accepted_ = false;
  bool ever_up_ = false;
  int connack_ = 0;
  std::string last_failure_;
};

PlantSubscriber::PlantSubscriber(PlantSettings settings, std::string own_prefix, LogSink log,
                                 std::function<void()> wake, PlantSubscriberOptions options)
    : impl_(std::make_unique<Impl>(std::move(settings), std::move(own_prefix), std::move(log), std::move(wake),
                                   options)) {}
PlantSubscriber::~PlantSubscriber() { stop(); }
void PlantSubscriber::start() { impl_->start(); }
void PlantSubscriber::stop() { impl_->stop(); }
std::vector<PlantMessage> PlantSubscriber::take() { return impl_->take(); }
PlantSubscriber::Stats PlantSubscriber::stats() const { return impl_->stats(); }
void PlantSubscriber::receive(std::string_view topic, std::string_view payload) { impl_->receive(topic, payload); }

std::vector<std::string> PlantSubscriber::filters(const std::string& prefix) {
  return {prefix + "/status", prefix + "/+/reading", prefix + "/+/state", prefix + "/+/alarm"};
}

}  // namespace tgf
