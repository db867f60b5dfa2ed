/*
 * Receives other stations' messages from an MQTT broker on a thread of its own and hands them to
 * the caller in batches. start launches run, which makes a libmosquitto client with a persistent
 * session, connects with doubling back-off and, once accepted, subscribes to the filters of each
 * prefix. Each delivered message goes through receive, which parses it, tracks known stations
 * under a cap and queues it in the inbox under mu_. The caller drains the inbox with take,
 * prompted by wake when it turns non-empty. tick runs on each loop turn to forget silent stations
 * and write refusal summaries, and stop sets stopping_, cuts short any back-off wait and joins the
 * thread.
 */
#include "plant_subscriber.h"

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "mqtt_client.h"
#include "mqtt_errors.h"

namespace tgf {
namespace {

using Steady = std::chrono::steady_clock;
// Each mosquitto_loop call waits at most this long, which also bounds how late a tick runs or a
// stop is noticed.
constexpr int kLoopTurnMs = 50;
// How often the network thread looks for silent stations.
constexpr auto kForgetScan = std::chrono::seconds(60);

// At most `n` characters of UTF-8 text, never cut inside one.
std::string shown(std::string_view s, std::size_t n) {
  std::size_t chars = 0, at = 0;
  for (; at < s.size(); ++at) {
    // A lead byte is counted as it is passed, and the loop stops at lead byte number n + 1: for n
    // = 2, "abc" stops at index 2 and gives "ab…".
    if ((static_cast<unsigned char>(s[at]) & 0xC0) != 0x80 && chars++ == n) break;
  }
  return std::string(s.substr(0, at)) + (at < s.size() ? "…" : "");
}
// The broker keeps a persistent session's queue only for QoS 1 and 2.
constexpr int kQos = 1;

}  // namespace

class PlantSubscriber::Impl {
 public:
  Impl(PlantSettings s, std::string own, LogSink log, std::function<void()> wake, PlantSubscriberOptions o)
      : s_(std::move(s)), own_(std::move(own)), log_(std::move(log)), wake_(std::move(wake)), o_(o) {
    // A limit of zero is raised to one so a message can ever be queued. max_age is backlog_days
    // days, at least one: 7 gives 168 hours.
    if (o_.inbox_limit == 0) o_.inbox_limit = 1;
    if (!o_.clock) o_.clock = [] { return Clock::now(); };
    limits_.max_age = std::chrono::hours(24) * std::max(1, s_.backlog_days);
    mqtt_init_library();
  }

  void start() {
    std::lock_guard lock(mu_);
    // Does nothing when disabled or already started, and nothing after stop, since stopping_ is
    // never cleared.
    if (!s_.enabled || started_ || stopping_) return;
    started_ = true;
    thread_ = std::thread([this] { run(); });
  }

  void stop() {
    {
      std::lock_guard lock(mu_);
      // stopping_ is set under mu_ before the notify, so the back-off wait's predicate cannot miss
      // it. join is skipped when no thread runs, so a second stop does nothing.
      stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  std::vector<PlantMessage> take() {
    std::vector<PlantMessage> out;
    std::lock_guard lock(mu_);
    // Swapping leaves the inbox empty, so the next queued message makes receive call wake again.
    out.swap(inbox_);
    return out;
  }

  Stats stats() const {
    Stats st;
    // The atomics are read without the lock; the counts guarded by mu_ are read together under it.
    st.connected = connected_;
    st.received = received_;
    st.bad = bad_;
    std::lock_guard lock(mu_);
    st.refused = refused_;
    st.dropped = dropped_;
    st.stations = stations_.size();
    return st;
  }

  void receive(std::string_view topic, std::string_view payload) {
    const Clock::time_point now = o_.clock();
    const std::string station = station_of_topic(topic);
    // Messages under this station's own prefix are dropped before parsing and counted nowhere.
    if (!own_.empty() && station == own_) return;
    std::string why;
    PlantRefusal reason = PlantRefusal::malformed;
    auto m = parse_plant_message(topic, payload, now, &why, limits_, &reason);
    if (!m) {
      refused(reason, topic, why, now);
      return;
    }
    std::vector<std::string> forgotten;
    bool wake = false, full = false;
    {
      std::lock_guard lock(mu_);
      const bool was_empty = inbox_.empty();
      auto it = stations_.find(m->station);
      if (it == stations_.end()) {
        // A new station over the cap first triggers a forget scan, and it is refused as
        // station_cap only if no slot came free. A known station's last-heard time is updated even
        // when its message is then dropped for a full inbox.
        if (stations_.size() >= static_cast<std::size_t>(std::max(1, s_.max_stations))) forget_silent(now, forgotten);
        if (stations_.size() < static_cast<std::size_t>(std::max(1, s_.max_stations))) {
          stations_.emplace(m->station, now);
        } else {
          why = "站点数已达 [plant] max_stations=" + std::to_string(s_.max_stations) + "，新站点 " +
                shown(m->station, 64) + " 不予接收";
          m.reset();
        }
      } else {
        it->second = now;
      }
      if (m) {
        if (inbox_.size() >= o_.inbox_limit) {
          // dropped_ counts every lost message, but a line is logged only for the first drop since
          // a message was last queued, so a long overflow costs one line.
          full = ++dropped_ == 1 || !overflow_logged_;
          overflow_logged_ = true;
        } else {
          inbox_.push_back(std::move(*m));
          overflow_logged_ = false;
        }
      }
      // wake fires only on the move from empty to non-empty, and forget messages queued above
      // count toward it.
      wake = was_empty && !inbox_.empty();
    }
    // Logging and wake run after the lock is released, because mu_ is not recursive and a sink or
    // wake that called take or stats would block on it.
    for (const std::string& name : forgotten) log_forgotten(name);
    if (!m) {
      refused(PlantRefusal::station_cap, topic, why, now);
    } else {
      ++received_;
    }
    if (full) log("全厂视图：待处理的消息已达 " + std::to_string(o_.inbox_limit) + " 条，新到的消息被丢弃");
    if (wake && wake_) wake_();
  }

  void tick() {
    const Clock::time_point now = o_.clock();
    std::vector<std::string> forgotten;
    bool wake = false;
    std::string line;
    {
      std::lock_guard lock(mu_);
      // The scan runs on the first call, then every kForgetScan, and at once if the clock went
      // back before last_scan_.
      if (!scanned_ || now - last_scan_ >= kForgetScan || now < last_scan_) {
        scanned_ = true;
        last_scan_ = now;
        const bool was_empty = inbox_.empty();
        forget_silent(now, forgotten);
        wake = was_empty && !forgotten.empty();
      }
      // A summary left pending since the last refusal is flushed here, so it appears even if no
      // further refusal arrives.
      if (pending_ > 0 && log_due(now)) line = summary(now);
    }
    for (const std::string& name : forgotten) log_forgotten(name);
    if (!line.empty()) log(line);
    if (wake && wake_) wake_();
  }

 private:
  void log(const std::string& line) {
    if (log_) log_(line);
  }

  // Under mu_: drops every station silent for forget_days, and tells the
  // views through the inbox (past its limit: a forget must not be lost).
  void forget_silent(Clock::time_point now, std::vector<std::string>& out) {
    // A forget_days below one is treated as one day.
    const auto silence = std::chrono::hours(24) * std::max(1, s_.forget_days);
    for (auto it = stations_.begin(); it != stations_.end();) {
      if (now - it->second >= silence) {
        PlantMessage f;
        f.kind = PlantMessage::Kind::forget;
        f.station = it->first;
        f.arrived = now;
        inbox_.push_back(std::move(f));
        out.push_back(it->first);
        it = stations_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void log_forgotten(const std::string& name) {
    log("全厂视图：站点 " + name + " 已 " + std::to_string(s_.forget_days) +
        " 天没有消息，不再保留（[plant] forget_days）");
  }

  bool log_due(Clock::time_point now) const {
    // Due at first, then once per log_every, or at once if the clock went back before last_log_.
    return !ever_logged_ || now - last_log_ >= o_.log_every || now < last_log_;
  }

  // Under mu_: the line for the refusals counted since the last one.
  std::string summary(Clock::time_point now) {
    std::string counts;
    for (int r = 0; r < kPlantRefusals; ++r) {
      if (pending_by_[r] == 0) continue;
      // Kinds with a count appear in enum order, as in "格式无效 3 条，时间超前 1 条".
      counts += (counts.empty() ? "" : "，") + std::string(plant_refusal_text(static_cast<PlantRefusal>(r))) + " " +
                std::to_string(pending_by_[r]) + " 条";
    }
    std::string line = "全厂视图：拒绝了 " + std::to_string(pending_) + " 条消息（" + counts + "）；最近一条：主题 " +
                       last_topic_ + "：" + last_why_;
    if (pending_by_[static_cast<int>(PlantRefusal::station_cap)] > 0)
      line += "。站点数已达上限，可缩小 [plant] topics 或调高 [plant] max_stations";
    line += "；一分钟内的其余拒绝只计数";
    pending_ = 0;
    pending_by_.fill(0);
    ever_logged_ = true;
    last_log_ = now;
    return line;
  }

  // A sender of nonsense, or ten thousand of them, costs one line a minute.
  void refused(PlantRefusal reason, std::string_view topic, const std::string& why, Clock::time_point now) {
    // bad_ counts every refusal for stats, refused_ keeps per-kind totals, and pending_ counts
    // only those since the last line.
    ++bad_;
    std::string line;
    {
      std::lock_guard lock(mu_);
      ++refused_[static_cast<int>(reason)];
      ++pending_;
      ++pending_by_[static_cast<int>(reason)];
      last_topic_ = shown(topic, 120);
      last_why_ = why;
      if (log_due(now)) line = summary(now);
    }
    if (!line.empty()) log(line);
  }

  std::string where() const { return s_.host + ":" + std::to_string(s_.port); }

  bool stop_requested() {
    std::lock_guard lock(mu_);
    return stopping_;
  }

  void run() {
    if (make_client()) connect_loop();
    // The client is destroyed on every way out of the loop, including a failed make_client.
    if (mosq_) mosquitto_destroy(mosq_);
    mosq_ = nullptr;
    connected_ = false;
  }

  bool make_client() {
    // Passing false for clean_session with a fixed client id asks the broker to keep the session,
    // and its QoS 1 queue, across reconnects.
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
    // Used after a TLS error: a fresh client replaces the old one, and connect_loop then connects
    // from scratch with connect_async.
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
    return make_client();
  }

  void connected(int rc) {
    if (rc != 0) {
      // A refused CONNACK code is kept for mqtt_failure_text, and up_ stays false.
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
    // Clearing the last failure lets the next failure be logged even when it repeats the one
    // before this connection.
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
      // errno is saved straight after the call, before anything else can change it.
      int err = errno;
      first = false;
      if (rc == MOSQ_ERR_SUCCESS) {
        rc = serve(err);
        if (rc == MOSQ_ERR_SUCCESS) return;  // stopped
      }
      const std::string why = mqtt_failure_text(rc, err, connack_);
      // After an accepted connection drops, the back-off restarts at retry_min. A failure whose
      // text matches the last one is logged only once.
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
      // Doubles up to retry_max: with retry_min 1 s and retry_max 60 s the waits run 1, 2, 4, …,
      // 32, 60, 60 s.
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
      // While up_ is false, a true mqtt_connect_failed ends this attempt as MOSQ_ERR_ERRNO.
      if (!up_ && mqtt_connect_failed(mosq_, err)) {
        connected_ = false;
        return MOSQ_ERR_ERRNO;
      }
      tick();
      if (stop_requested()) {
        if (up_) {
          // On stop the client disconnects and keeps looping for up to 500 ms so the disconnect
          // can go out, ending early once the disconnect callback clears up_.
          mosquitto_disconnect(mosq_);
          const auto until = Steady::now() + std::chrono::milliseconds(500);
          while (up_ && Steady::now() < until && mosquitto_loop(mosq_, kLoopTurnMs, 1) == MOSQ_ERR_SUCCESS) {
          }
        }
        up_ = connected_ = false;
        // A MOSQ_ERR_SUCCESS from serve means only that a stop was requested.
        return MOSQ_ERR_SUCCESS;
      }
    }
  }

  const PlantSettings s_;
  const std::string own_;
  const LogSink log_;
  const std::function<void()> wake_;
  PlantSubscriberOptions o_;
  PlantLimits limits_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<PlantMessage> inbox_;  // guarded by mu_
  uint64_t dropped_ = 0;
  bool overflow_logged_ = false;
  // Its size is what max_stations caps; entries leave only through forget_silent.
  std::unordered_map<std::string, Clock::time_point> stations_;  // kept stations: when last heard
  bool scanned_ = false;
  Clock::time_point last_scan_{};
  std::array<uint64_t, kPlantRefusals> refused_{};
  // Refusals since the last line, and the latest of them.
  uint64_t pending_ = 0;
  std::array<uint64_t, kPlantRefusals> pending_by_{};
  std::string last_topic_, last_why_;
  bool ever_logged_ = false;
  Clock::time_point last_log_{};
  bool started_ = false;
  bool stopping_ = false;

  // Written by the network thread and read by stats from other threads.
  std::atomic<bool> connected_{false};
  std::atomic<uint64_t> received_{0};
  std::atomic<uint64_t> bad_{0};
  std::thread thread_;

  // Network thread only.
  mosquitto* mosq_ = nullptr;
  // up_ is cleared by the disconnect callback; accepted_ records whether this attempt got a
  // successful CONNACK.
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
void PlantSubscriber::tick() { impl_->tick(); }

std::vector<std::string> PlantSubscriber::filters(const std::string& prefix) {
  // '+' matches exactly one level, so the port is a single level. With the prefix "+", readings
  // arrive on "+/+/reading" and each station is a single level.
  return {prefix + "/status", prefix + "/+/reading", prefix + "/+/state", prefix + "/+/alarm"};
}

}  // namespace tgf
