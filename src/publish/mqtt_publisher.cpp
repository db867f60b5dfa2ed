#include "mqtt_publisher.h"

#include <mosquitto.h>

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

#include "ha_discovery.h"
#include "mqtt_backlog.h"
#include "mqtt_client.h"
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
// While the broker is away, queued readings go to disk at least this often.
constexpr auto kSpillEvery = std::chrono::milliseconds(200);
// Unfinished QoS 2 messages the broker accepts from one client (Mosquitto's default).
constexpr std::size_t kQos2Window = 20;
// Backlog entries read from disk at a time.
constexpr std::size_t kBacklogBatch = 256;

int64_t epoch_ms(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::string seconds(std::chrono::milliseconds d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, d.count() % 1000 ? "%.1f" : "%.0f", static_cast<double>(d.count()) / 1000);
  return buf;
}


}  // namespace

class MqttPublisher::Impl {
 public:
  Impl(MqttSettings settings, LogSink log, MqttPublisherOptions options)
      : s_(std::move(settings)), log_(std::move(log)), o_(options), status_topic_(status_topic(s_.topic)) {
    if (o_.queue_limit == 0) o_.queue_limit = 1;
    if (o_.in_flight == 0) o_.in_flight = 1;
    // A QoS 2 message stays open at the broker until its release; Mosquitto
    // holds at most 20 of a client so (max_inflight_messages) and drops a
    // client that sends more. QoS 1 is answered at once and is not bound so.
    if (s_.qos == 2) o_.in_flight = std::min<std::size_t>(o_.in_flight, kQos2Window);
    if (o_.spill_at == 0) o_.spill_at = 1;
    if (o_.backlog_share < 1) o_.backlog_share = 1;
    // The library's set-up is not thread-safe: done on the creating thread,
    // where a program also makes its other clients.
    mqtt_init_library();
    // Opened here so that readings arriving before start() are numbered after
    // those already waiting; its lines are logged by the network thread.
    if (s_.enabled && !o_.backlog_file.empty()) open_backlog();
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
    st.backlog = backlog_count_;
    st.backlog_dropped = backlog_dropped_;
    std::lock_guard lock(mu_);
    st.queued = queue_.size();
    st.dropped = dropped_;
    return st;
  }

  void push(const Reading& r) {
    if (!s_.enabled) return;
    Pending copy{0, r};  // outside the lock, which the network thread also takes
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
      copy.seq = ++next_seq_;
      if (s_.ha_discovery) learn_meter(r.port, r.name, r.unit);
      queue_.push_back(std::move(copy));
    }
    if (wake) cv_.notify_all();  // the log line need not wait for the next retry
  }

  void set_polled(const std::vector<PolledPort>& ports) {
    if (!s_.enabled || !s_.ha_discovery) return;
    std::lock_guard lock(mu_);
    polled_known_ = true;
    polled_.clear();
    for (const PolledPort& p : ports) {
      polled_.insert(p.port);
      learn_meter(p.port, p.name, p.unit.empty() && ha_meters_.count(p.port) ? ha_meters_[p.port].unit : p.unit);
    }
    for (auto it = ha_meters_.begin(); it != ha_meters_.end();) {
      if (polled_.count(it->first)) {
        ++it;
      } else {
        ha_dirty_.erase(it->first);
        it = ha_meters_.erase(it);
      }
    }
    for (int port : announced_) {
      if (!polled_.count(port)) ha_clear_.insert(port);
    }
  }

  void set_state(const PortStateChange& c) {
    if (!s_.enabled) return;
    std::lock_guard lock(mu_);
    if (stopping_) return;
    states_[c.port] = c.state;
    dirty_.insert(c.port);
  }

  void set_retained(const std::string& topic, std::string payload) {
    if (!s_.enabled) return;
    std::lock_guard lock(mu_);
    if (stopping_) return;
    retained_[topic] = std::move(payload);
    retained_dirty_.insert(topic);
  }

  const std::string& topic_prefix() const { return s_.topic; }

  void add_event(const std::string& topic, std::string payload) {
    if (!s_.enabled) return;
    std::lock_guard lock(mu_);
    if (stopping_) return;
    events_.emplace_back(topic, std::move(payload));
    // Events are few (alarms); a broker away for long keeps the latest.
    if (events_.size() > kEventLimit) events_.pop_front();
  }

 private:
  // A reading in the queue, numbered on arrival: the backlog keeps that order.
  struct Pending {
    uint64_t seq = 0;
    Reading reading;
  };

  // One message taken from the queue, the backlog or the state table.
  struct Outgoing {
    std::string topic;
    std::string payload;
    bool retain = false;
    bool is_state = false;
    bool is_extra = false;  // a retained topic of its own or an event
    int port = 0;
    std::optional<Pending> reading;  // a live reading
    uint64_t backlog_seq = 0;        // an entry of the backlog
  };

  // Mutex held. A meter Home Assistant should know, or know anew.
  void learn_meter(int port, const std::string& name, const std::string& unit) {
    if (polled_known_ && !polled_.count(port)) return;
    HaMeter& m = ha_meters_[port];
    if (m.port == port && m.name == name && m.unit == unit) return;
    m = HaMeter{port, name, unit};
    ha_dirty_.insert(port);
    ha_clear_.erase(port);
  }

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
    for (const std::string& line : backlog_notes_) log(line);
    backlog_notes_.clear();
    if (backlog_ && backlog_->count() > 0) {
      log("MQTT：上次未发出的 " + std::to_string(backlog_->count()) + " 条读数在待发积压中，连接 broker 后补发");
    }
    if (make_client()) connect_loop();
    if (mosq_) mosquitto_destroy(mosq_);
    mosq_ = nullptr;
    connected_ = false;
    save_unsent();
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
    std::string what;
    int rc = mqtt_set_login(mosq_, s_, what);
    if (rc != MOSQ_ERR_SUCCESS) {
      log("MQTT：" + what + "不可用：" + mqtt_error_text(rc) + "，不发布读数");
      return false;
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
        spill();
        log("MQTT：与 broker " + where() + " 的连接断开：" + why + "；" + waiting_text() + "，稍后重连");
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
      if (!up_ || queued() > o_.spill_at) spill();
      pump();
      settle_backlog();
    }
  }

  bool connect_failed(int& err) const { return mqtt_connect_failed(mosq_, err); }

  void wait_retry(std::chrono::milliseconds delay) {
    const auto until = Steady::now() + delay;
    std::unique_lock lock(mu_);
    for (;;) {
      // With a backlog the wait is cut into turns that move the queue to disk.
      const auto turn = backlog_ ? std::min(until, Steady::now() + kSpillEvery) : until;
      cv_.wait_until(lock, turn, [&] { return stopping_ || (overflow_noticed_ && !overflow_logged_); });
      if (stopping_ || Steady::now() >= until) return;
      lock.unlock();
      report_overflow();
      spill();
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
      if (announce_one()) continue;
      refill_backlog();  // disk reads outside the lock the acquisition's thread takes
      Outgoing m;
      {
        std::lock_guard lock(mu_);
        // Of every backlog_share messages while both wait, one is from the backlog.
        const bool backlog_turn = ++share_turn_ % static_cast<uint64_t>(o_.backlog_share) == 0;
        if (!dirty_.empty()) {
          m.is_state = true;
          m.port = *dirty_.begin();
          dirty_.erase(dirty_.begin());
          m.payload = port_state_name(states_[m.port]);
        } else if (!retained_dirty_.empty()) {
          m.is_extra = true;
          m.retain = true;
          m.topic = *retained_dirty_.begin();
          retained_dirty_.erase(retained_dirty_.begin());
          m.payload = retained_[m.topic];
        } else if (!events_.empty()) {
          m.is_extra = true;
          m.topic = std::move(events_.front().first);
          m.payload = std::move(events_.front().second);
          events_.pop_front();
        } else if (!queue_.empty() && !(backlog_turn && backlog_ready())) {
          m.reading = std::move(queue_.front());
          queue_.pop_front();
        } else if (!backlog_ready()) {
          break;
        }
      }
      if (m.is_extra) {
        // topic and payload are set
      } else if (m.is_state) {
        m.topic = state_topic(s_.topic, m.port);
        m.retain = true;
      } else if (m.reading) {
        m.topic = reading_topic(s_.topic, m.reading->reading.port);
        m.payload = reading_json(m.reading->reading);
      } else {
        BacklogEntry& e = backlog_buf_.front();
        m.topic = reading_topic(s_.topic, e.port);
        m.payload = std::move(e.payload);
        m.backlog_seq = e.seq;
        backlog_buf_.pop_front();
      }
      Sent sent;
      sent.reading = std::move(m.reading);
      sent.backlog_seq = m.backlog_seq;
      const int rc = send(m.topic, m.payload, m.retain, std::move(sent));
      if (rc == MOSQ_ERR_NO_CONN) {
        if (m.backlog_seq) {
          // Still on disk: read again after the reconnect.
          rewind_backlog();
          return;
        }
        m.reading = std::move(sent.reading);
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
  struct Sent;
  int send(const std::string& topic, const std::string& payload, bool retain, Sent&& what) {
    int mid = 0;
    const int rc = mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                     payload.data(), s_.qos, retain);
    if (rc != MOSQ_ERR_SUCCESS) return rc;
    const bool early = early_acks_.erase(mid) > 0;
    if (!early) {
      Sent& sent = inflight_[mid];
      sent = std::move(what);
      sent.qos = s_.qos;
      sent.order = ++send_order_;
      if (sent.backlog_seq) inflight_backlog_.insert(sent.backlog_seq);
    } else if (what.backlog_seq) {
      acked_backlog_.push_back(what.backlog_seq);
    }
    ++published_;
    if (early) ++acknowledged_;
    return rc;
  }
  int send(const std::string& topic, const std::string& payload, bool retain) {
    return send(topic, payload, retain, Sent{});
  }

  void put_back(Outgoing&& m) {
    std::lock_guard lock(mu_);
    if (m.is_state) {
      dirty_.insert(m.port);
      return;
    }
    if (m.is_extra) {
      if (m.retain)
        retained_dirty_.insert(m.topic);  // the latest payload of the topic goes
      else
        events_.emplace_front(std::move(m.topic), std::move(m.payload));
      return;
    }
    queue_.push_front(std::move(*m.reading));
    if (queue_.size() > o_.queue_limit) {
      queue_.pop_front();
      ++dropped_;
    }
  }

  // ---- the backlog ----

  void open_backlog() {
    MqttBacklog::Limits limits;
    limits.days = s_.backlog_days;
    limits.bytes = static_cast<uint64_t>(s_.backlog_mb) << 20;
    backlog_ = std::make_unique<MqttBacklog>(o_.backlog_file, limits);
    if (!backlog_->open(backlog_notes_)) {
      backlog_notes_.push_back("MQTT：无法使用待发积压文件 " + o_.backlog_file + "：" + backlog_->error() +
                               "；实时读数照常发布，broker 断开期间的读数只在内存中保留最近 " +
                               std::to_string(o_.queue_limit) + " 条");
      backlog_.reset();
      return;
    }
    next_seq_ = backlog_->max_seq();
    backlog_count_ = backlog_->count();
    if (s_.ha_discovery) backlog_->announced(announced_);
    // Drops the file counted and no line reported: a run that crashed, or
    // stopped before its backlog was sent.
    if (const uint64_t earlier = backlog_->earlier_dropped(); earlier > 0) {
      backlog_notes_.push_back("MQTT：此前的运行中待发积压达到上限（" + std::to_string(s_.backlog_days) + " 天 / " +
                               std::to_string(s_.backlog_mb) + " MB），丢弃了最早的 " + std::to_string(earlier) +
                               " 条读数");
      backlog_->clear_dropped();
    }
  }

  std::size_t queued() const {
    std::lock_guard lock(mu_);
    return queue_.size();
  }

  std::string waiting_text() const {
    const uint64_t n = queued() + inflight_.size() + (backlog_ ? backlog_->count() : 0);
    return backlog_ ? std::to_string(n) + " 条读数待发，新读数暂存到磁盘"
                    : std::to_string(n) + " 条读数待发，新读数暂存在内存（最多 " + std::to_string(o_.queue_limit) + " 条）";
  }

  // Moves the queued readings to the backlog. A write that fails keeps them in
  // the queue (bounded as without a backlog) and is tried again later.
  void spill() {
    if (!backlog_) return;
    std::deque<Pending> taken;
    {
      std::lock_guard lock(mu_);
      taken.swap(queue_);
    }
    if (taken.empty()) return;
    std::vector<BacklogEntry> entries;
    entries.reserve(taken.size());
    for (const Pending& p : taken) {
      entries.push_back(BacklogEntry{p.seq, p.reading.port, epoch_ms(p.reading.time), reading_json(p.reading)});
    }
    if (!store(entries)) {
      std::lock_guard lock(mu_);
      for (auto it = taken.rbegin(); it != taken.rend(); ++it) queue_.push_front(std::move(*it));
      while (queue_.size() > o_.queue_limit) {
        queue_.pop_front();
        ++dropped_;
      }
      return;
    }
    backlog_exhausted_ = false;
  }

  bool store(const std::vector<BacklogEntry>& entries) {
    if (!backlog_->append(entries, epoch_ms(Clock::now()))) {
      if (!backlog_failing_) {
        backlog_failing_ = true;
        log("MQTT：无法写入待发积压文件 " + backlog_->path() + "（" + backlog_->error() +
            "）；实时读数照常发布，待发读数暂留内存（最多 " + std::to_string(o_.queue_limit) + " 条），稍后重试写入");
      }
      std::vector<std::string> notes;
      if (backlog_->error().find("已损坏") != std::string::npos) {
        // Begins a new file aside the damaged one; the next spill writes there.
        backlog_ = std::make_unique<MqttBacklog>(o_.backlog_file, MqttBacklog::Limits{s_.backlog_days,
                                                 static_cast<uint64_t>(s_.backlog_mb) << 20});
        if (!backlog_->open(notes)) backlog_.reset();
        for (const auto& n : notes) log(n);
        inflight_backlog_.clear();
        rewind_backlog();
      }
      return false;
    }
    if (backlog_failing_) {
      backlog_failing_ = false;
      log("MQTT：待发积压文件 " + backlog_->path() + " 又可写入");
    }
    count_limits();
    return true;
  }

  void count_limits() {
    backlog_count_ = backlog_->count();
    const uint64_t gone = backlog_->take_dropped();
    if (gone == 0) return;
    backlog_dropped_ += gone;
    if (!backlog_limit_logged_) {
      backlog_limit_logged_ = true;
      log("MQTT：待发积压已达上限（" + std::to_string(s_.backlog_days) + " 天 / " + std::to_string(s_.backlog_mb) +
          " MB），开始丢弃最早的读数；补发完毕时报告丢弃的条数");
    }
  }

  // Reads from the start again (after a reconnect or a lost send); entries in
  // flight are skipped, the library sends those again itself.
  void rewind_backlog() {
    backlog_buf_.clear();
    backlog_cursor_ = 0;
    backlog_exhausted_ = false;
  }

  void refill_backlog() {
    if (!backlog_ || closing_ || !backlog_buf_.empty() || backlog_exhausted_) return;
    std::vector<BacklogEntry> batch;
    if (!backlog_->next(backlog_cursor_, kBacklogBatch, inflight_backlog_, batch)) {
      backlog_exhausted_ = true;  // tried again after the next spill or reconnect
      if (!backlog_failing_) {
        backlog_failing_ = true;
        log("MQTT：无法读取待发积压文件 " + backlog_->path() + "（" + backlog_->error() + "）；实时读数照常发布");
      }
      return;
    }
    if (batch.empty()) {
      backlog_exhausted_ = true;
      return;
    }
    backlog_cursor_ = batch.back().seq;
    for (auto& e : batch) backlog_buf_.push_back(std::move(e));
  }

  bool backlog_ready() const { return !closing_ && !backlog_buf_.empty(); }

  // Deletes what the broker acknowledged; says when the backlog is done.
  void settle_backlog() {
    if (!backlog_) return;
    if (!acked_backlog_.empty()) {
      if (!backlog_->remove(acked_backlog_) && !backlog_failing_) {
        backlog_failing_ = true;
        log("MQTT：无法从待发积压文件 " + backlog_->path() + " 删除已发出的读数（" + backlog_->error() +
            "）；重启后这些读数会再发一次");
      }
      acked_backlog_.clear();
      backlog_count_ = backlog_->count();
    }
    if (draining_ && up_ && backlog_->count() == 0 && inflight_backlog_.empty()) {
      draining_ = false;
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - drain_start_);
      std::string line = "MQTT：积压补发完毕，" + std::to_string(drain_count_) + " 条，用时 " + seconds(ms) + " 秒";
      const uint64_t gone = backlog_dropped_.load();
      if (gone > 0) line += "；积压达到上限时丢弃了最早的 " + std::to_string(gone) + " 条";
      log(line);
      backlog_->clear_dropped();
      backlog_limit_logged_ = false;
    }
  }

  // On the way out: what the broker has not acknowledged goes to the backlog,
  // in arrival order (entries from the backlog are still there).
  void save_unsent() {
    if (!backlog_) return;
    std::vector<Sent> live;
    for (auto& [mid, sent] : inflight_) {
      if (sent.reading) live.push_back(std::move(sent));
    }
    inflight_.clear();
    {
      std::lock_guard lock(mu_);
      for (Sent& sent : live) queue_.push_front(std::move(*sent.reading));
    }
    settle_backlog();
    const std::size_t n = queued();
    spill();
    if (n > 0 && queued() == 0) log("MQTT：" + std::to_string(n) + " 条未发出的读数已存入待发积压，下次启动后补发");
  }

  // ---- Home Assistant ----

  // Sends one port's two configs (or their removal). False when none waits.
  bool announce_one() {
    if (!s_.ha_discovery) return false;
    std::optional<HaMeter> meter;
    int clear = 0;
    {
      std::lock_guard lock(mu_);
      if (!ha_clear_.empty()) {
        clear = *ha_clear_.begin();
        ha_clear_.erase(ha_clear_.begin());
      } else if (!ha_dirty_.empty()) {
        const int port = *ha_dirty_.begin();
        ha_dirty_.erase(ha_dirty_.begin());
        meter = ha_meters_[port];
      } else {
        return false;
      }
    }
    const std::string node = ha_node_id(s_.client_id);
    const int port = clear ? clear : meter->port;
    int rc = MOSQ_ERR_SUCCESS;
    for (const char* kind : {"flow", "total"}) {
      const std::string topic = ha_config_topic(s_.ha_prefix, node, port, kind);
      const int r = send(topic, clear ? std::string() : ha_config_json(s_.topic, node, *meter, kind), true);
      if (r != MOSQ_ERR_SUCCESS) rc = r;
    }
    if (rc == MOSQ_ERR_NO_CONN) {
      std::lock_guard lock(mu_);
      (clear ? ha_clear_ : ha_dirty_).insert(port);  // again after the reconnect
      return false;
    }
    {
      std::lock_guard lock(mu_);
      if (clear) {
        announced_.erase(port);
      } else {
        announced_.insert(port);
      }
    }
    if (backlog_) backlog_->set_announced(port, !clear);
    return true;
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
      for (const auto& [topic, payload] : retained_) retained_dirty_.insert(topic);
      dropped = dropped_ - dropped_reported_;
      dropped_reported_ = dropped_;
      overflow_noticed_ = overflow_logged_ = false;
    }
    rewind_backlog();
    if (s_.ha_discovery) {
      std::lock_guard lock(mu_);
      for (const auto& [port, meter] : ha_meters_) ha_dirty_.insert(port);
      for (int port : announced_) {
        if (polled_known_ && !polled_.count(port)) ha_clear_.insert(port);
      }
    }
    std::string line = (ever_up_ ? "MQTT：已重新连接 broker " : "MQTT：已连接 broker ") + where() + "，主题 " + s_.topic;
    if (dropped > 0) line += "；队列满时丢弃了最早的 " + std::to_string(dropped) + " 条读数";
    if (backlog_ && backlog_->count() > 0) {
      draining_ = true;
      drain_start_ = Steady::now();
      drain_count_ = backlog_->count();
      line += "；补发积压的 " + std::to_string(backlog_->count()) + " 条读数（实时读数优先，积压至少占 1/" +
              std::to_string(o_.backlog_share) + "）";
    }
    log(line);
    ever_up_ = true;
    last_failure_.clear();
    static constexpr char kOnline[] = "online";
    send(status_topic_, kOnline, true);
  }

  // Puts the readings of the chosen unacknowledged messages back at the head of
  // the queue in the order they were sent; states and the status are sent again
  // at the next connect anyway.
  template <class Pred>
  void requeue_in_flight(Pred chosen) {
    std::vector<Sent> back;
    for (auto it = inflight_.begin(); it != inflight_.end();) {
      if (chosen(it->second)) {
        // A backlog entry is still on disk: the rewind reads it again.
        if (it->second.backlog_seq) inflight_backlog_.erase(it->second.backlog_seq);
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
    auto it = inflight_.find(mid);
    if (it == inflight_.end()) {
      early_acks_.insert(mid);
      return;
    }
    if (it->second.backlog_seq) {
      inflight_backlog_.erase(it->second.backlog_seq);
      acked_backlog_.push_back(it->second.backlog_seq);
    }
    inflight_.erase(it);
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
      return !queue_.empty() || !dirty_.empty() || !inflight_.empty() || !retained_dirty_.empty() ||
             !events_.empty();
    };
    // The backlog stays on disk for the next run: only what is queued is flushed.
    closing_ = true;
    while (up_ && pending() && Steady::now() < deadline) {
      pump();
      if (mosquitto_loop(mosq_, kLoopTurnMs, 1) != MOSQ_ERR_SUCCESS) lost();
      settle_backlog();
    }
    deadline = std::max(deadline, Steady::now()) + kCloseGrace;
    if (!up_) return;
    static constexpr char kOffline[] = "offline";
    if (send(status_topic_, kOffline, true) == MOSQ_ERR_SUCCESS) {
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
  std::deque<Pending> queue_;
  uint64_t next_seq_ = 0;
  // Home Assistant: the meters to announce, the ports to clear.
  std::map<int, HaMeter> ha_meters_;
  std::set<int> ha_dirty_;
  std::set<int> ha_clear_;
  std::set<int> announced_;  // configs sent (kept in the backlog file)
  std::set<int> polled_;
  bool polled_known_ = false;
  std::map<int, PortState> states_;
  std::set<int> dirty_;
  // Messages of other topics (the alarms): retained ones by topic, the latest
  // payload each; events in order.
  static constexpr std::size_t kEventLimit = 1000;
  std::map<std::string, std::string> retained_;
  std::set<std::string> retained_dirty_;
  std::deque<std::pair<std::string, std::string>> events_;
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
    std::optional<Pending> reading;  // a live reading
    uint64_t backlog_seq = 0;        // or an entry of the backlog
  };
  std::unordered_map<int, Sent> inflight_;  // by message id: not yet sent or acknowledged
  uint64_t send_order_ = 0;
  std::unordered_set<int> early_acks_;     // acknowledged before send() recorded them
  bool up_ = false;        // the broker accepted the login on the current socket
  bool accepted_ = false;  // ... at some time during the current attempt
  bool ever_up_ = false;
  int connack_ = 0;
  bool publish_error_logged_ = false;

  // The backlog (network thread; opened by the constructor).
  std::unique_ptr<MqttBacklog> backlog_;
  std::vector<std::string> backlog_notes_;  // lines from the open, logged at start
  std::deque<BacklogEntry> backlog_buf_;    // read from disk, not yet sent
  std::set<uint64_t> inflight_backlog_;     // sent, not yet acknowledged
  std::vector<uint64_t> acked_backlog_;     // acknowledged, still to delete
  uint64_t backlog_cursor_ = 0;             // the last seq read from disk
  bool backlog_exhausted_ = true;           // nothing beyond the cursor
  bool backlog_failing_ = false;            // the last write failed (logged once)
  bool backlog_limit_logged_ = false;
  bool closing_ = false;
  bool draining_ = false;
  Steady::time_point drain_start_;
  uint64_t drain_count_ = 0;
  uint64_t share_turn_ = 0;
  std::atomic<uint64_t> backlog_count_{0};
  std::atomic<uint64_t> backlog_dropped_{0};
  std::string last_failure_;
};

MqttPublisher::MqttPublisher(MqttSettings settings, LogSink log, MqttPublisherOptions options)
    : impl_(std::make_unique<Impl>(std::move(settings), std::move(log), options)) {}

MqttPublisher::~MqttPublisher() { stop(); }

void MqttPublisher::start() { impl_->start(); }

void MqttPublisher::stop(std::chrono::milliseconds flush) { impl_->stop(flush); }

MqttPublisher::Stats MqttPublisher::stats() const { return impl_->stats(); }

void MqttPublisher::set_polled_ports(const std::vector<PolledPort>& ports) { impl_->set_polled(ports); }

void MqttPublisher::set_retained(const std::string& topic, std::string payload) {
  impl_->set_retained(topic, std::move(payload));
}

void MqttPublisher::add_event(const std::string& topic, std::string payload) {
  impl_->add_event(topic, std::move(payload));
}

const std::string& MqttPublisher::topic_prefix() const { return impl_->topic_prefix(); }

void MqttPublisher::on_reading(const Reading& reading) { impl_->push(reading); }

void MqttPublisher::on_port_state(const PortStateChange& change) { impl_->set_state(change); }

}  // namespace tgf
