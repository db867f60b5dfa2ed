// Readings that wait on disk while the broker is away, against a real
// Mosquitto: an outage, a restart of the publisher during it, a broker that
// refuses the login, a backlog that cannot be used; and Home Assistant's
// retained configs, cleared for ports no longer polled.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QJsonDocument>
#include <QJsonObject>

#include "ha_discovery.h"
#include "log_lines.h"
#include "mqtt_backlog.h"
#include "mosquitto_broker.h"
#include "mqtt_payload.h"
#include "mqtt_publisher.h"
#include "mqtt_subscriber.h"

namespace tgf {
namespace {

using namespace std::chrono_literals;
using test::LogLines;
using test::MosquittoBroker;
using test::MqttMessage;
using test::MqttSubscriber;
using Messages = std::vector<MqttMessage>;
namespace fs = std::filesystem;

// A JSON text as an object; a parse error fails the test.
QJsonObject json_object(const std::string& text) {
  // EXPECT rather than ASSERT lets the helper still return: on an error QJsonDocument::object()
  // yields an empty object, and the comparison that follows fails as well.
  QJsonParseError err;
  const QJsonDocument d = QJsonDocument::fromJson(QByteArray::fromStdString(text), &err);
  EXPECT_EQ(err.error, QJsonParseError::NoError) << err.errorString().toStdString() << ": " << text;
  EXPECT_TRUE(d.isObject()) << text;
  return d.object();
}

// Base topic of every publisher here: readings go to kTopic/comN/reading, and the discovery
// configs refer to kTopic/status and kTopic/comN/state.
constexpr const char* kTopic = "tgftest/sf";

// Offered readings, each with its own time an hour ago plus its number in
// tenths of a second, so a payload names its reading and its order.
class Offered {
 public:
  // Each call builds a reading for port, stamped base_ plus n tenths of a second, and records its
  // reading_json payload under that port, so of(port) lists payloads in the order offered; make(2,
  // 15) gives time base_ + 1.5 s and total text "15.25".
  Reading make(int port, int n) {
    Reading r;
    r.time = base_ + std::chrono::milliseconds(100 * n);
    r.port = port;
    r.name = "表" + std::to_string(port);
    r.unit = "M3";
    r.flow_text = "12.5";
    r.flow = 12.5;
    r.total_text = std::to_string(n) + ".25";
    r.total = n + 0.25;
    r.state = "ok";
    by_port_[port].push_back(reading_json(r));
    return r;
  }
  // operator[] inserts an empty list for a port never offered, hence not const.
  const std::vector<std::string>& of(int port) { return by_port_[port]; }
  std::size_t total() const {
    std::size_t n = 0;
    for (const auto& [p, v] : by_port_) n += v.size();
    return n;
  }

 private:
  // Fixed once at construction, so every reading's time lies about an hour in the past and two
  // calls with the same n share a time.
  Clock::time_point base_ = Clock::now() - 1h;
  std::map<int, std::vector<std::string>> by_port_;
};

// Per port, the payloads received, each once (QoS 1 may repeat one that was
// in flight when a connection broke), in order of first arrival.
std::map<int, std::vector<std::string>> received(const Messages& ms) {
  // The duplicate check keys on the whole payload across all ports; offered payloads differ in
  // time or port, so only a real repeat is skipped.
  std::map<int, std::vector<std::string>> out;
  std::set<std::string> seen;
  for (const auto& m : ms) {
    // The port is read from the digits after "/com": for "tgftest/sf/com12/reading", at points at
    // "/com" and atoi from at + 4 gives 12, stopping at the slash. Topics lacking "/com" or
    // "/reading", such as discovery configs, are skipped.
    const auto at = m.topic.find("/com");
    if (at == std::string::npos || m.topic.find("/reading") == std::string::npos) continue;
    if (!seen.insert(m.payload).second) continue;
    out[std::atoi(m.topic.c_str() + at + 4)].push_back(m.payload);
  }
  return out;
}

// Distinct reading payloads over all ports: the number the waits compare with offered_.total().
std::size_t distinct(const Messages& ms) {
  std::size_t n = 0;
  for (const auto& [p, v] : received(ms)) n += v.size();
  return n;
}

// The elements of `all` that are in `part`, in the order of `all`.
std::vector<std::string> only(const std::vector<std::string>& all, const std::vector<std::string>& part) {
  // Checks the relative order of one group inside received payloads that hold others interleaved:
  // if the result equals part, part arrived in order. Example: all = [a, x, b, y], part = [a, b]
  // gives [a, b].
  const std::set<std::string> keep(part.begin(), part.end());
  std::vector<std::string> out;
  for (const auto& s : all)
    if (keep.count(s)) out.push_back(s);
  return out;
}

// Per test: a temporary directory for the backlog file, a Mosquitto broker, a log capture and the
// offered readings; the broker keeps sessions by default, so a stop and start keeps what a
// persistent subscriber has not yet received.
class StoreForwardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "tgf-store-forward-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Makes a new broker object; afterwards a test stops and restarts it through broker_, since
  // settings() and historian() have already read broker_->port().
  void start_broker(MosquittoBroker::Options o = persistent()) {
    broker_ = std::make_unique<MosquittoBroker>(o);
    const std::string error = broker_->start();
    ASSERT_TRUE(error.empty()) << error;
  }
  static MosquittoBroker::Options persistent() {
    MosquittoBroker::Options o;
    o.persistence = true;
    return o;
  }
  // Reads broker_->port(), so start_broker must come first.
  MqttSettings settings(int qos = 1) const {
    MqttSettings s;
    s.enabled = true;
    s.host = "127.0.0.1";
    s.port = broker_->port();
    s.topic = kTopic;
    s.client_id = "tgf-sf-publisher";
    s.qos = qos;
    return s;
  }
  // Retry bounds of 100 to 400 ms let reconnects after a broker restart fit inside the waits;
  // every publisher of a test shares the one backlog file.
  MqttPublisherOptions options() const {
    MqttPublisherOptions o;
    o.retry_min = 100ms;
    o.retry_max = 400ms;
    o.backlog_file = backlog_file();
    return o;
  }
  std::string backlog_file() const { return dir_ + "/tgfmon-backlog.db"; }

  // A historian's subscription: persistent, QoS 1, so the broker keeps what
  // arrives while the subscriber itself reconnects.
  std::unique_ptr<MqttSubscriber> historian(const std::string& filter = std::string(kTopic) + "/+/reading") {
    auto sub = std::make_unique<MqttSubscriber>(broker_->port(), filter, 1, "tgf-sf-historian", false);
    const std::string error = sub->start();
    EXPECT_TRUE(error.empty()) << error;
    return sub;
  }

  // Polls every 10 ms and returns false once the timeout has passed with pred still false, leaving
  // the failure to the caller's assertion.
  static bool wait_until(const std::function<bool()>& pred, std::chrono::seconds timeout = 30s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  std::string dir_;
  std::unique_ptr<MosquittoBroker> broker_;
  LogLines log_;
  Offered offered_;
};

class StoreForwardQos : public StoreForwardTest, public ::testing::WithParamInterface<int> {};

// 30 readings go out live; with the broker down, 600 more (n 10 to 209 on three ports) must all
// reach the backlog file with none left in memory; after the restart the backlog drains while 90
// more live readings arrive, 720 in all.
TEST_P(StoreForwardQos, OutageReadingsWaitOnDiskAndArriveInOrderWithTheirOwnTimes) {
  start_broker();
  auto sub = historian();
  MqttPublisher pub(settings(GetParam()), log_.sink(), options());
  pub.start();
  ASSERT_TRUE(log_.wait_for("已连接 broker")) << log_.all();
  for (int n = 0; n < 10; ++n)
    for (int port : {1, 2, 3}) pub.on_reading(offered_.make(port, n));
  ASSERT_TRUE(sub->wait_for([](const Messages& ms) { return distinct(ms) == 30; })) << log_.all();

  broker_->stop();
  ASSERT_TRUE(log_.wait_for("连接断开")) << log_.all();
  for (int n = 10; n < 210; ++n)
    for (int port : {1, 2, 3}) pub.on_reading(offered_.make(port, n));
  ASSERT_TRUE(wait_until([&] { return pub.stats().backlog == 600; }))
      << pub.stats().backlog << " on disk, " << pub.stats().queued << " queued\n" << log_.all();
  EXPECT_EQ(pub.stats().queued, 0u);
  EXPECT_GT(fs::file_size(backlog_file()), 0u);
  std::vector<std::string> outage[4];
  // Indices 10 to 209 of each port's list are the outage readings; element 0 of the array is
  // unused so ports index it directly.
  for (int port : {1, 2, 3}) outage[port].assign(offered_.of(port).begin() + 10, offered_.of(port).end());

  ASSERT_EQ(broker_->start(), "");
  // The restart must produce the line announcing that the 600 backlogged readings are being sent.
  ASSERT_TRUE(log_.wait_for("补发积压的 600 条")) << log_.all();
  // New readings keep flowing while the backlog drains.
  for (int n = 210; n < 240; ++n) {
    for (int port : {1, 2, 3}) pub.on_reading(offered_.make(port, n));
    // The pause spreads the live readings across the drain, so they interleave with backlog sends.
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(sub->wait_for([&](const Messages& ms) { return distinct(ms) == offered_.total(); }, 60s))
      << distinct(sub->messages()) << " of " << offered_.total() << "\n" << log_.all();
  ASSERT_TRUE(log_.wait_for("积压补发完毕，600 条")) << log_.all();
  EXPECT_EQ(pub.stats().backlog, 0u);
  EXPECT_EQ(pub.stats().dropped, 0u);

  // Backlog and live readings may interleave, so only the count per port and the order within each
  // group are checked.
  const auto got = received(sub->messages());
  for (int port : {1, 2, 3}) {
    const std::vector<std::string> live(offered_.of(port).begin() + 210, offered_.of(port).end());
    EXPECT_EQ(got.at(port).size(), offered_.of(port).size()) << "com" << port;
    EXPECT_EQ(only(got.at(port), outage[port]), outage[port]) << "backlog out of order, com" << port;
    EXPECT_EQ(only(got.at(port), live), live) << "live readings out of order, com" << port;
  }
  // One stop must give exactly one disconnect line, however many reconnect attempts fail.
  EXPECT_EQ(log_.count("连接断开"), 1) << log_.all();
}

INSTANTIATE_TEST_SUITE_P(Qos, StoreForwardQos, ::testing::Values(1, 2));

// The broker goes again while the backlog drains: what it had not
// acknowledged is still on disk and goes out after the next connect.
TEST_F(StoreForwardTest, ASecondOutageDuringTheDrainLosesNothing) {
  start_broker();
  auto sub = historian();
  MqttPublisher pub(settings(), log_.sink(), options());
  pub.start();
  ASSERT_TRUE(log_.wait_for("已连接 broker")) << log_.all();
  broker_->stop();
  ASSERT_TRUE(log_.wait_for("连接断开")) << log_.all();
  // 20,000 readings on two ports; every 2000th round waits for the memory queue to fall below
  // 5000, so its bound is never reached and nothing is dropped for it.
  for (int n = 0; n < 10000; ++n) {
    for (int port : {1, 2}) pub.on_reading(offered_.make(port, n));
    if (n % 2000 == 0) wait_until([&] { return pub.stats().queued < 5000; });  // the queue holds 10,000
  }
  ASSERT_TRUE(wait_until([&] { return pub.stats().backlog == 20000; })) << log_.all();
  ASSERT_EQ(broker_->start(), "");
  // As soon as the broker has acknowledged some of the backlog.
  ASSERT_TRUE(wait_until([&] { return pub.stats().backlog < 19000; }, 60s)) << log_.all();
  broker_->stop();
  const uint64_t left = pub.stats().backlog;
  EXPECT_GT(left, 0u) << "the drain ended before the second outage: make the backlog longer";
  ASSERT_EQ(broker_->start(), "");
  ASSERT_TRUE(sub->wait_for([&](const Messages& ms) { return distinct(ms) == offered_.total(); }, 120s))
      << distinct(sub->messages()) << " of " << offered_.total() << "\n" << log_.all();
  const auto got = received(sub->messages());
  // Every reading here went through the backlog, so each port's list must equal the offered list
  // exactly, order included, after duplicates are removed.
  for (int port : {1, 2}) EXPECT_EQ(got.at(port), offered_.of(port)) << "com" << port;
  ASSERT_TRUE(wait_until([&] { return pub.stats().backlog == 0; })) << log_.all();
  // One disconnect line per stop.
  EXPECT_EQ(log_.count("连接断开"), 2) << log_.all();
}

// The broker stops before any publisher exists, so the first publisher never connects and its 200
// readings can leave only through the backlog file the second publisher reopens.
TEST_F(StoreForwardTest, RestartDuringTheOutageLosesNothing) {
  start_broker();
  auto sub = historian();
  broker_->stop();
  {
    MqttPublisher first(settings(), log_.sink(), options());
    first.start();
    for (int n = 0; n < 100; ++n)
      for (int port : {4, 5}) first.on_reading(offered_.make(port, n));
    first.stop();
  }
  // The one-second wait confirms that nothing of the first run reached the broker.
  EXPECT_FALSE(log_.wait_for("已连接", 1s));
  LogLines second_log;
  MqttPublisher second(settings(), second_log.sink(), options());
  // Readings of the new run come after the old ones, even before start().
  for (int n = 100; n < 150; ++n)
    for (int port : {4, 5}) second.on_reading(offered_.make(port, n));
  // Before start, the second publisher already holds 100 readings; the first run's 200 must still
  // come before them on each port.
  second.start();
  ASSERT_TRUE(second_log.wait_for("上次未发出的 200 条")) << second_log.all() << log_.all();
  ASSERT_EQ(broker_->start(), "");
  ASSERT_TRUE(sub->wait_for([&](const Messages& ms) { return distinct(ms) == offered_.total(); }, 60s))
      << distinct(sub->messages()) << " of " << offered_.total() << "\n" << second_log.all();
  const auto got = received(sub->messages());
  // Exact order per port: first run's 100 per port, then the second run's 50.
  for (int port : {4, 5}) EXPECT_EQ(got.at(port), offered_.of(port)) << "com" << port;
  ASSERT_TRUE(wait_until([&] { return second.stats().backlog == 0; })) << second_log.all();
}

// The broker accepts user tgf only with password "right"; later its password becomes "wrong", so
// the same settings are accepted without restarting the publisher.
TEST_F(StoreForwardTest, RefusedLoginKeepsReadingsOnDiskUntilAccepted) {
  MosquittoBroker::Options o = persistent();
  o.user = "tgf";
  o.password = "right";
  start_broker(o);
  MqttSettings s = settings();
  s.username = "tgf";
  s.password = "wrong";
  MqttPublisher pub(s, log_.sink(), options());
  pub.start();
  for (int n = 0; n < 50; ++n) pub.on_reading(offered_.make(6, n));
  ASSERT_TRUE(log_.wait_for("拒绝登录")) << log_.all();
  ASSERT_TRUE(wait_until([&] { return pub.stats().backlog == 50; })) << log_.all();
  std::this_thread::sleep_for(1s);  // several refused attempts
  EXPECT_EQ(log_.count("拒绝登录"), 1) << "one line for repeated refusals\n" << log_.all();

  ASSERT_EQ(broker_->change_password("wrong"), "");
  ASSERT_TRUE(log_.wait_for("积压补发完毕，50 条")) << log_.all();
  EXPECT_EQ(pub.stats().backlog, 0u);
  EXPECT_GE(pub.stats().acknowledged, 50u);
}

// Two unusable backlog files, 4096 'Z' bytes in place of the file and a path whose folder does not
// exist; each must log its line once while all 20 live readings still arrive.
TEST_F(StoreForwardTest, AnUnusableBacklogIsOneLineAndLiveReadingsGoOn) {
  struct Case {
    const char* what;
    std::string file;
    bool damaged;
    const char* line;
  };
  const Case cases[] = {
      {"damaged file", dir_ + "/tgfmon-backlog.db", true, "已损坏"},
      {"folder missing", dir_ + "/gone/tgfmon-backlog.db", false, "无法使用待发积压文件"},
  };
  start_broker();
  for (const Case& c : cases) {
    // Only the damaged case writes a file; the other's folder is never created.
    if (c.damaged) std::ofstream(c.file, std::ios::binary) << std::string(4096, 'Z');
    LogLines log;
    MqttPublisherOptions o = options();
    o.backlog_file = c.file;
    // A new subscriber per case, on com7 only, so its count covers this case's readings.
    auto sub = std::make_unique<MqttSubscriber>(broker_->port(), std::string(kTopic) + "/com7/reading", 1);
    ASSERT_EQ(sub->start(), "");
    MqttPublisher pub(settings(), log.sink(), o);
    pub.start();
    ASSERT_TRUE(log.wait_for("已连接 broker")) << log.all();
    // A local Offered keeps each case's readings apart from offered_.
    Offered offered;
    for (int n = 0; n < 20; ++n) pub.on_reading(offered.make(7, n));
    ASSERT_TRUE(sub->wait_for([](const Messages& ms) { return distinct(ms) == 20; })) << c.what << "\n" << log.all();
    EXPECT_EQ(log.count(c.line), 1) << c.what << "\n" << log.all();
    // Ends this publisher before the next case starts one with the same client id and settings.
    pub.stop();
  }
}

// A full disk, as the process sees it: a file size limit. The readings stay
// in memory meanwhile, one line says so, and they reach the disk and then the
// broker once there is room again.
TEST_F(StoreForwardTest, AFullDiskKeepsReadingsInMemoryWithOneLineUntilThereIsRoom) {
  start_broker();
  auto sub = historian();
  MqttPublisher pub(settings(), log_.sink(), options());
  pub.start();
  ASSERT_TRUE(log_.wait_for("已连接 broker")) << log_.all();
  broker_->stop();
  ASSERT_TRUE(log_.wait_for("连接断开")) << log_.all();

  // Saved so the limit is lifted again before any assertion below can end the test with it still
  // in place.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
  rlimit tight = old;
  // The limit is the backlog file's current size plus 4096 bytes, so appending the 500 readings
  // soon fails.
  tight.rlim_cur = fs::file_size(backlog_file()) + 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  for (int n = 0; n < 500; ++n) pub.on_reading(offered_.make(8, n));
  const bool failed = log_.wait_for("无法写入待发积压文件", 10s);
  std::this_thread::sleep_for(500ms);  // several more attempts
  // Taken while still limited: queued plus backlog must be all 500, so none were dropped while the
  // disk was full.
  const auto waiting = pub.stats();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  signal(SIGXFSZ, SIG_DFL);
  ASSERT_TRUE(failed) << log_.all();
  EXPECT_EQ(log_.count("无法写入待发积压文件"), 1) << log_.all();
  EXPECT_EQ(waiting.queued + waiting.backlog, 500u);

  // Nothing tells the publisher the limit is gone; it must notice on its own, log that the file is
  // writable again, and move all 500 to disk before the broker returns.
  ASSERT_TRUE(log_.wait_for("又可写入")) << log_.all();
  ASSERT_TRUE(wait_until([&] { return pub.stats().backlog == 500; })) << log_.all();
  ASSERT_EQ(broker_->start(), "");
  ASSERT_TRUE(sub->wait_for([&](const Messages& ms) { return distinct(ms) == 500; }, 60s)) << log_.all();
  // All 500 went through the backlog, so the order must match exactly.
  EXPECT_EQ(received(sub->messages()).at(8), offered_.of(8));
}

// A run that dropped readings for the bound and ended before it could say so
// (killed, as the backlog's own test shows the count survives): the next run
// names the count once, and the run after that does not repeat it.
TEST_F(StoreForwardTest, ReadingsAnEarlierRunDroppedForTheBoundAreReportedOnce) {
  // A backlog opened directly with the bounds {7, 1u << 20} takes 8000 entries in batches of 500;
  // take_dropped gives how many it dropped for its bound, and ASSERT_GT requires at least one.
  uint64_t dropped = 0;
  {
    MqttBacklog earlier(backlog_file(), {7, 1u << 20});
    std::vector<std::string> notes;
    ASSERT_TRUE(earlier.open(notes)) << earlier.error();
    Offered offered;
    std::vector<BacklogEntry> batch;
    for (uint64_t seq = 1; seq <= 8000; ++seq) {
      const Reading r = offered.make(1, static_cast<int>(seq));
      batch.push_back(BacklogEntry{seq, 1, 0, reading_json(r)});
      if (batch.size() == 500) {
        ASSERT_TRUE(earlier.append(batch, 0)) << earlier.error();
        batch.clear();
      }
    }
    dropped = earlier.take_dropped();
    ASSERT_GT(dropped, 0u);
  }
  start_broker();
  MqttSettings s = settings();
  // The publisher's own bound is 1 for backlog_mb.
  s.backlog_mb = 1;
  // The expected line names exactly the count the earlier backlog dropped.
  const std::string line = "丢弃了最早的 " + std::to_string(dropped) + " 条";
  {
    LogLines log;
    MqttPublisher pub(s, log.sink(), options());
    pub.start();
    ASSERT_TRUE(log.wait_for("此前的运行中待发积压达到上限")) << log.all();
    EXPECT_EQ(log.count(line), 1) << log.all();
    pub.stop();
  }
  // A third run on the same file: waiting for the connect line gives the startup report its chance
  // before checking it is not repeated.
  LogLines log;
  MqttPublisher pub(s, log.sink(), options());
  pub.start();
  ASSERT_TRUE(log.wait_for("已连接 broker")) << log.all();
  EXPECT_EQ(log.count("此前的运行中"), 0) << log.all();
}

// With com3 and com5 polled the publisher sends four configs under prefix hatest, flow and total
// for each port; the reading from unpolled port 7 adds none. A later run polling com3 only must
// leave just com3's two retained.
TEST_F(StoreForwardTest, HomeAssistantConfigsAreRetainedAndClearedForPortsNoLongerPolled) {
  start_broker();
  MqttSettings s = settings();
  s.ha_discovery = true;
  s.ha_prefix = "hatest";
  const std::string node = ha_node_id(s.client_id);
  // com5 has an empty name, so its device name below is plain "com5", while com3's is
  // "com3-(1#进水)"; unit "M3" gives m³/h and m³, unit "L" gives L/min, flow divided by 60 and
  // rounded to 4 places, and L.
  const HaMeter com3{3, "1#进水", "M3"}, com5{5, "", "L"};
  {
    auto sub = std::make_unique<MqttSubscriber>(broker_->port(), "hatest/#", 1);
    ASSERT_EQ(sub->start(), "");
    MqttPublisher pub(s, log_.sink(), options());
    pub.set_polled_ports({{3, com3.name, com3.unit}, {5, com5.name, com5.unit}});
    pub.start();
    pub.on_reading(offered_.make(7, 0));  // not polled: not announced
    // The extra 300 ms lets any fifth message arrive, so the size check below would see it.
    ASSERT_TRUE(sub->wait_for([](const Messages& ms) { return ms.size() >= 4; })) << log_.all();
    std::this_thread::sleep_for(300ms);
    std::map<std::string, QJsonObject> got;
    // Keyed by topic: a config sent twice keeps only its last payload.
    for (const auto& m : sub->messages()) got[m.topic] = json_object(m.payload);
    // Home Assistant's MQTT sensor discovery, key by key as its documentation
    // names them; the order of the keys is free.
    const auto availability = [](int port) {
      // Two conditions joined by availability_mode all: the publisher's status topic and the
      // port's own state topic, whose template turns any value but online into offline.
      return R"j("availability":[{"topic":"tgftest/sf/status","payload_available":"online","payload_not_available":"offline"},)j"
             R"j({"topic":"tgftest/sf/com)j" + std::to_string(port) + R"j(/state","value_template":"{{ 'online' if value == 'online' else 'offline' }}",)j"
             R"j("payload_available":"online","payload_not_available":"offline"}],"availability_mode":"all")j";
    };
    const std::map<std::string, QJsonObject> want = {
        {"hatest/sensor/tgf-sf-publisher/com3_flow/config",
         json_object(R"j({"name":"瞬时流量","unique_id":"tgf-sf-publisher_com3_flow","state_topic":"tgftest/sf/com3/reading",)j"
                     R"j("value_template":"{{ value_json.flow }}","unit_of_measurement":"m³/h","device_class":"volume_flow_rate",)j"
                     R"j("state_class":"measurement",)j" + availability(3) +
                     R"j(,"device":{"identifiers":["tgf-sf-publisher_com3"],"name":"com3-(1#进水)","manufacturer":"tgfmon",)j"
                     R"j("model":"靶式流量计"}})j")},
        {"hatest/sensor/tgf-sf-publisher/com3_total/config",
         json_object(R"j({"name":"累计流量","unique_id":"tgf-sf-publisher_com3_total","state_topic":"tgftest/sf/com3/reading",)j"
                     R"j("value_template":"{{ value_json.total }}","unit_of_measurement":"m³","device_class":"water",)j"
                     R"j("state_class":"total_increasing",)j" + availability(3) +
                     R"j(,"device":{"identifiers":["tgf-sf-publisher_com3"],"name":"com3-(1#进水)","manufacturer":"tgfmon",)j"
                     R"j("model":"靶式流量计"}})j")},
        {"hatest/sensor/tgf-sf-publisher/com5_flow/config",
         json_object(R"j({"name":"瞬时流量","unique_id":"tgf-sf-publisher_com5_flow","state_topic":"tgftest/sf/com5/reading",)j"
                     R"j("value_template":"{{ (value_json.flow / 60) | round(4) }}","unit_of_measurement":"L/min",)j"
                     R"j("device_class":"volume_flow_rate","state_class":"measurement",)j" + availability(5) +
                     R"j(,"device":{"identifiers":["tgf-sf-publisher_com5"],"name":"com5","manufacturer":"tgfmon",)j"
                     R"j("model":"靶式流量计"}})j")},
        {"hatest/sensor/tgf-sf-publisher/com5_total/config",
         json_object(R"j({"name":"累计流量","unique_id":"tgf-sf-publisher_com5_total","state_topic":"tgftest/sf/com5/reading",)j"
                     R"j("value_template":"{{ value_json.total }}","unit_of_measurement":"L","device_class":"water",)j"
                     R"j("state_class":"total_increasing",)j" + availability(5) +
                     R"j(,"device":{"identifiers":["tgf-sf-publisher_com5"],"name":"com5","manufacturer":"tgfmon",)j"
                     R"j("model":"靶式流量计"}})j")},
    };
    // Here the node id equals the client id, as in every expected topic and unique_id.
    EXPECT_EQ(node, "tgf-sf-publisher");
    EXPECT_EQ(got.size(), want.size());
    for (const auto& [topic, config] : want) {
      ASSERT_TRUE(got.count(topic)) << topic;
      EXPECT_EQ(got.at(topic), config) << topic << "\n got:  " << QJsonDocument(got.at(topic)).toJson().toStdString()
                                      << "\n want: " << QJsonDocument(config).toJson().toStdString();
    }
  }
  // The next run polls com3 only: com5's configs go, com3's stay.
  MqttPublisher pub(s, log_.sink(), options());
  pub.set_polled_ports({{3, com3.name, com3.unit}});
  pub.start();
  // A new subscriber per attempt, since retained messages arrive when a subscription is made; the
  // loop ends once the broker's retained set is exactly com3's two configs.
  ASSERT_TRUE(wait_until([&] {
    auto late = std::make_unique<MqttSubscriber>(broker_->port(), "hatest/#", 1);
    if (!late->start().empty()) return false;
    std::this_thread::sleep_for(200ms);
    // Only what the broker keeps: the clears may also pass by live.
    std::set<std::string> topics;
    for (const auto& m : late->messages()) {
      // A retained message with an empty payload is a clear, not a kept config.
      if (m.retained && !m.payload.empty()) topics.insert(m.topic);
    }
    return topics == std::set<std::string>{"hatest/sensor/tgf-sf-publisher/com3_flow/config",
                                           "hatest/sensor/tgf-sf-publisher/com3_total/config"};
  })) << log_.all();
}

}  // namespace
}  // namespace tgf
