// The publisher against a real Mosquitto broker, checked by a subscriber.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "mosquitto_broker.h"
#include "mqtt_payload.h"
#include "mqtt_publisher.h"
#include "mqtt_subscriber.h"
#include "log_lines.h"

// Declared for posix_spawn, which passes the test's own environment to the child.
extern char** environ;

namespace tgf {
namespace {

using namespace std::chrono_literals;
using test::LogLines;
using test::MosquittoBroker;
using test::MqttMessage;
using test::MqttSubscriber;
using Messages = std::vector<MqttMessage>;

// Every topic the publisher under test uses starts with this prefix, and each subscription filter
// is built from it.
constexpr const char* kTopic = "tgftest/pc1";

// A reading whose total carries its sequence number, so order can be read back.
Reading reading(int port, int seq, std::string name = "1#进水") {
  Reading r;
  // The time is the current one, so the tests compare payloads with reading_json of the same
  // Reading rather than with fixed text.
  r.time = Clock::now();
  r.port = port;
  r.name = std::move(name);
  r.unit = "M3";
  r.flow_text = "252.2";
  r.flow = 252.2;
  // The sequence sits in the integer part of the total: seq 42 gives "42.46", which sequence()
  // reads back as 42.
  r.total_text = std::to_string(seq) + ".46";
  r.total = seq + 0.46;
  r.state = "ok";
  return r;
}

// The sequence numbers of the readings received, in arrival order.
std::vector<int> sequence(const Messages& ms) {
  std::vector<int> out;
  for (const auto& m : ms) {
    // Only reading topics count; status and state messages are skipped.
    if (m.topic.find("/reading") == std::string::npos) continue;
    const auto at = m.payload.find("\"total\":");
    // 8 is the length of "\"total\":". atoi stops at the decimal point, and a null total reads as
    // 0.
    if (at != std::string::npos) out.push_back(std::atoi(m.payload.c_str() + at + 8));
  }
  return out;
}

int readings_in(const Messages& ms) { return static_cast<int>(sequence(ms).size()); }

// Counts each sequence number once, so QoS 1 redeliveries do not raise the total.
int distinct_readings_in(const Messages& ms) {
  const std::vector<int> seq = sequence(ms);
  return static_cast<int>(std::set<int>(seq.begin(), seq.end()).size());
}

std::vector<std::string> payloads_on(const Messages& ms, const std::string& topic) {
  std::vector<std::string> out;
  for (const auto& m : ms)
    if (m.topic == topic) out.push_back(m.payload);
  return out;
}

// Each number in [first, last] arrives, their first arrivals in order, and a
// number arrives twice only when it is below `resent_below` (a message in flight
// when the connection broke, which QoS 1 may deliver again).
void expect_in_order_without_loss(const std::vector<int>& got, int first, int last, int resent_below) {
  // Example: got {0,1,2,1,3} with first 0, last 3 and resent_below 2 passes, because the repeated
  // 1 is below 2. A repeated 2 would fail, and so would a missing 3 or first arrivals out of
  // order.
  std::vector<int> firsts;
  std::set<int> seen;
  for (int n : got) {
    if (seen.insert(n).second) firsts.push_back(n);
    else EXPECT_LT(n, resent_below) << "duplicate of " << n;
  }
  std::vector<int> expected;
  for (int n = first; n <= last; ++n) expected.push_back(n);
  EXPECT_EQ(firsts, expected);
}

class MqttPublisherTest : public ::testing::Test {
 protected:
  void start_broker(MosquittoBroker::Options options = {}) {
    // Each test gets its own broker, and a start error fails the test with the broker's message.
    broker_ = std::make_unique<MosquittoBroker>(options);
    const std::string error = broker_->start();
    ASSERT_TRUE(error.empty()) << error;
  }

  MqttSettings settings(int qos = 1) const {
    MqttSettings s;
    s.enabled = true;
    s.host = "127.0.0.1";
    // Without a broker a free loopback port is used, so the settings are still complete for tests
    // that never reach one.
    s.port = broker_ ? broker_->port() : test::free_loopback_port();
    s.topic = kTopic;
    s.client_id = "tgf-test-publisher";
    s.qos = qos;
    return s;
  }

  // Makes the broker keep sessions and queued messages across its restart; it is used together
  // with a subscriber whose session is not clean.
  static MosquittoBroker::Options persistent() {
    MosquittoBroker::Options o;
    o.persistence = true;
    return o;
  }

  // Short back-off, so that the tests do not wait for the program's seconds.
  static MqttPublisherOptions quick() {
    MqttPublisherOptions o;
    // Retries come between 100 and 400 ms apart, so an outage of two seconds sees several
    // attempts.
    o.retry_min = 100ms;
    o.retry_max = 400ms;
    return o;
  }

  std::unique_ptr<MqttSubscriber> subscribe(const std::string& filter, std::string id = {}, bool clean = true) {
    // The subscriber always uses QoS 1. A fixed id with clean set to false keeps its session on a
    // persistent broker while it reconnects.
    auto sub = std::make_unique<MqttSubscriber>(broker_->port(), filter, 1, std::move(id), clean);
    const std::string error = sub->start();
    EXPECT_TRUE(error.empty()) << error;
    return sub;
  }

  bool wait_connected(const MqttPublisher& p) {
    // Polls up to 3000 times, every 10 ms, for about 30 seconds.
    for (int i = 0; i < 3000 && !p.stats().connected; ++i) std::this_thread::sleep_for(10ms);
    return p.stats().connected;
  }

  std::unique_ptr<MosquittoBroker> broker_;
  LogLines log_;
};

// Runs the test below once for each QoS: 0, 1 and 2.
class MqttPublisherQos : public MqttPublisherTest, public ::testing::WithParamInterface<int> {};

TEST_P(MqttPublisherQos, ReadingsArriveWithTheirValuesNamesAndTopics) {
  start_broker();
  auto sub = subscribe(std::string(kTopic) + "/#");
  MqttPublisher pub(settings(GetParam()), log_.sink(), quick());
  pub.start();
  ASSERT_TRUE(wait_connected(pub)) << log_.all();

  const Reading a = reading(3, 1);
  const Reading b = reading(12, 2, "2#回水\"东\"");
  Reading c = reading(255, 3, "");
  // The total is not a plain decimal, so the payload must carry null.
  c.total_text = "1A2.34";  // a nibble above 9: not a number
  for (const auto& r : {a, b, c}) pub.on_reading(r);

  // The third reading counts even though its total is null, because sequence() reads it as 0.
  ASSERT_TRUE(sub->wait_for([](const Messages& ms) { return readings_in(ms) == 3; })) << log_.all();
  const Messages ms = sub->messages();
  // Each topic carries exactly one message, byte for byte the payload that reading_json gives for
  // the same Reading.
  EXPECT_EQ(payloads_on(ms, "tgftest/pc1/com3/reading"), std::vector<std::string>{reading_json(a)});
  EXPECT_EQ(payloads_on(ms, "tgftest/pc1/com12/reading"), std::vector<std::string>{reading_json(b)});
  EXPECT_EQ(payloads_on(ms, "tgftest/pc1/com255/reading"), std::vector<std::string>{reading_json(c)});
  const std::string pa = payloads_on(ms, "tgftest/pc1/com3/reading").at(0);
  EXPECT_NE(pa.find("\"name\":\"1#进水\",\"flow\":252.2,\"unit\":\"M3\",\"total\":1.46,"), std::string::npos) << pa;
  EXPECT_NE(payloads_on(ms, "tgftest/pc1/com12/reading").at(0).find("\"name\":\"2#回水\\\"东\\\"\""), std::string::npos);
  EXPECT_NE(payloads_on(ms, "tgftest/pc1/com255/reading").at(0).find("\"total\":null"), std::string::npos);
  // The status is published once, as online.
  EXPECT_EQ(payloads_on(ms, "tgftest/pc1/status"), std::vector<std::string>{"online"});
  // Exactly one connect line, naming the broker's host and port.
  EXPECT_EQ(log_.count("已连接 broker 127.0.0.1:" + std::to_string(broker_->port())), 1) << log_.all();
}

INSTANTIATE_TEST_SUITE_P(Qos, MqttPublisherQos, ::testing::Values(0, 1, 2));

TEST_F(MqttPublisherTest, PortStatesAreRetainedForALateSubscriber) {
  start_broker();
  auto early = subscribe(std::string(kTopic) + "/+/state");
  MqttPublisher pub(settings(), log_.sink(), quick());
  pub.start();
  // Sends a state change for one port; every change uses the same name.
  auto change = [&](int port, PortState s) {
    PortStateChange c;
    c.time = Clock::now();
    c.port = port;
    c.name = "表";
    c.state = s;
    pub.on_port_state(c);
  };
  change(3, PortState::offline);
  change(5, PortState::gone);
  change(7, PortState::offline);
  // Waits until the first three states are at the broker, so that com7's online replaces an
  // offline that is already retained.
  ASSERT_TRUE(early->wait_for([](const Messages& ms) { return ms.size() >= 3; })) << log_.all();
  change(7, PortState::online);
  ASSERT_TRUE(early->wait_for([](const Messages& ms) {
    return !payloads_on(ms, "tgftest/pc1/com7/state").empty() && payloads_on(ms, "tgftest/pc1/com7/state").back() == "online";
  }));

  auto late = subscribe(std::string(kTopic) + "/#");
  // A late subscriber gets only what the broker retained: the latest state for each port plus the
  // status, four messages in all.
  ASSERT_TRUE(late->wait_for([](const Messages& ms) { return ms.size() >= 4; }));
  std::set<std::pair<std::string, std::string>> retained;
  for (const auto& m : late->messages()) {
    // Every message reaching the late subscriber must carry the retained flag, so none of them was
    // sent live after it subscribed.
    EXPECT_TRUE(m.retained) << m.topic;
    retained.insert({m.topic, m.payload});
  }
  const std::set<std::pair<std::string, std::string>> expected = {
      {"tgftest/pc1/com3/state", "offline"},
      {"tgftest/pc1/com5/state", "gone"},
      {"tgftest/pc1/com7/state", "online"},
      {"tgftest/pc1/status", "online"},
  };
  EXPECT_EQ(retained, expected);
}

// A broker without persistence forgets retained messages when it restarts; the
// publisher tells it again what it knows.
TEST_F(MqttPublisherTest, StatesAreRetainedAgainAfterTheBrokerRestarted) {
  start_broker();
  MqttPublisher pub(settings(), log_.sink(), quick());
  pub.start();
  PortStateChange c;
  c.port = 3;
  c.state = PortState::gone;
  pub.on_port_state(c);
  // Polls the publisher's count of acknowledged messages for up to about 30 seconds.
  auto acknowledged = [&](uint64_t n) {
    for (int i = 0; i < 3000 && pub.stats().acknowledged < n; ++i) std::this_thread::sleep_for(10ms);
    return pub.stats().acknowledged >= n;
  };
  // Two acknowledgements: the online status and the one state.
  ASSERT_TRUE(acknowledged(2)) << "status and state\n" << log_.all();

  broker_->stop();
  ASSERT_EQ(broker_->start(), "");
  ASSERT_TRUE(log_.wait_for("已重新连接")) << log_.all();
  // Four in all: after reconnecting, the publisher sends the status and the state again to the
  // broker that forgot them.
  ASSERT_TRUE(acknowledged(4)) << log_.all();

  auto late = subscribe(std::string(kTopic) + "/#");
  ASSERT_TRUE(late->wait_for([](const Messages& ms) { return ms.size() >= 2; }));
  const Messages ms = late->messages();
  EXPECT_EQ(payloads_on(ms, "tgftest/pc1/com3/state"), std::vector<std::string>{"gone"});
  EXPECT_EQ(payloads_on(ms, "tgftest/pc1/status"), std::vector<std::string>{"online"});
  for (const auto& m : ms) EXPECT_TRUE(m.retained) << m.topic;
}

TEST_F(MqttPublisherTest, OrderlyStopSendsWhatIsQueuedThenStatusOffline) {
  start_broker();
  auto sub = subscribe(std::string(kTopic) + "/#");
  MqttPublisher pub(settings(), log_.sink(), quick());
  pub.start();
  ASSERT_TRUE(wait_connected(pub)) << log_.all();
  for (int i = 0; i < 500; ++i) pub.on_reading(reading(1 + i % 4, i));
  // Stops with a 10-second bound, so the 500 queued readings can be flushed before it goes
  // offline.
  pub.stop(10000ms);

  ASSERT_TRUE(sub->wait_for([](const Messages& ms) {
    const auto st = payloads_on(ms, "tgftest/pc1/status");
    return !st.empty() && st.back() == "offline";
  })) << log_.all();
  const Messages ms = sub->messages();
  // resent_below is 0: no reading may arrive twice on a connection that never broke.
  expect_in_order_without_loss(sequence(ms), 0, 499, 0);
  // The offline status is the last message, after every reading.
  EXPECT_EQ(ms.back().payload, "offline") << "status comes after the readings";
  EXPECT_EQ(pub.stats().dropped, 0u);

  auto late = subscribe(std::string(kTopic) + "/status");
  ASSERT_TRUE(late->wait_for([](const Messages& ms) { return !ms.empty(); }));
  // offline is retained, so a later subscriber learns that the publisher stopped.
  EXPECT_EQ(late->messages().front().payload, "offline");
  EXPECT_TRUE(late->messages().front().retained);
  // A reading after stop is ignored and must not crash.
  pub.on_reading(reading(1, 9999));  // after stop: ignored, no crash
}

TEST_F(MqttPublisherTest, KilledProgramLeavesTheWillOffline) {
  start_broker();
  auto sub = subscribe(std::string(kTopic) + "/#");
  // The child program, built next to the tests, publishes under the port and topic given on its
  // command line.
  const std::string child = std::string(TGF_BIN_DIR) + "/tgf_publish_child";
  std::string port = std::to_string(broker_->port()), topic = kTopic;
  char* argv[] = {const_cast<char*>(child.c_str()), port.data(), topic.data(), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, child.c_str(), nullptr, nullptr, argv, environ), 0) << child;
  // Waits until the child has announced itself online and published com1's state before killing
  // it, so any offline status can only be the will.
  const bool online = sub->wait_for([](const Messages& ms) {
    return payloads_on(ms, "tgftest/pc1/status") == std::vector<std::string>{"online"} &&
           !payloads_on(ms, "tgftest/pc1/com1/state").empty();
  });
  // SIGKILL gives the child no chance to send offline itself.
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(online) << "the child never came online";
  ASSERT_TRUE(sub->wait_for([](const Messages& ms) {
    // The broker delivers the will: online, then offline, and nothing else.
    return payloads_on(ms, "tgftest/pc1/status") == std::vector<std::string>{"online", "offline"};
  })) << "no last will";
  // Killing the child changes only the status; com1's retained state stays online.
  EXPECT_EQ(payloads_on(sub->messages(), "tgftest/pc1/com1/state"), std::vector<std::string>{"online"});
}

// The subscriber keeps a persistent session on a broker that saves it, so that
// nothing sent while either of them reconnects is missed by the test.
TEST_F(MqttPublisherTest, BrokerRestartQueuedReadingsArriveInOrder) {
  start_broker(persistent());
  // A fixed id with clean set to false: the broker keeps the subscriber's queue through its own
  // restart.
  auto sub = subscribe(std::string(kTopic) + "/+/reading", "tgf-test-subscriber", false);
  MqttPublisher pub(settings(), log_.sink(), quick());
  pub.start();
  ASSERT_TRUE(wait_connected(pub)) << log_.all();
  // A burst right before the stop: some readings are on the wire, some wait
  // for an acknowledgement, some are still queued when the broker goes.
  for (int i = 0; i < 2000; ++i) pub.on_reading(reading(2, i));
  broker_->stop();
  // Waits for the publisher's disconnect line before queueing more readings.
  ASSERT_TRUE(log_.wait_for("连接断开")) << log_.all();
  for (int i = 2000; i < 2100; ++i) pub.on_reading(reading(2, i));
  EXPECT_FALSE(pub.stats().connected);
  // At least the 100 readings taken during the outage wait in the queue.
  EXPECT_GE(pub.stats().queued, 100u);
  std::this_thread::sleep_for(2s);  // the outage: several attempts with back-off
  // The failed attempts during the 2-second outage are reported in one line, not one line per
  // attempt.
  EXPECT_EQ(log_.count("无法连接"), 1) << "one line for repeated failures\n" << log_.all();

  ASSERT_EQ(broker_->start(), "");
  // Readings taken while the publisher reconnects must still follow the earlier ones.
  for (int i = 2100; i < 2200; ++i) pub.on_reading(reading(2, i));
  ASSERT_TRUE(log_.wait_for("已重新连接")) << log_.all();
  // Counts distinct readings, because readings sent before the stop may arrive twice.
  ASSERT_TRUE(sub->wait_for([](const Messages& ms) { return distinct_readings_in(ms) >= 2200; }))
      << distinct_readings_in(sub->messages()) << " readings\n" << log_.all();
  // Only readings 0 to 1999, sent before the stop, may be delivered twice; the 200 sent after it
  // must each arrive once, in order.
  expect_in_order_without_loss(sequence(sub->messages()), 0, 2199, 2000);
  EXPECT_EQ(pub.stats().dropped, 0u);
  // One disconnect line for the whole outage.
  EXPECT_EQ(log_.count("连接断开"), 1) << log_.all();
}

TEST_F(MqttPublisherTest, FullQueueDropsTheOldestAndCountsThem) {
  start_broker(persistent());
  auto sub = subscribe(std::string(kTopic) + "/+/reading", "tgf-test-subscriber", false);
  // The subscription is saved before the broker stops, and the publisher then starts with no
  // broker at all.
  broker_->stop();

  MqttPublisher pub(settings(), log_.sink(), quick());
  pub.start();
  for (int i = 0; i < 10050; ++i) pub.on_reading(reading(9, i));
  MqttPublisher::Stats st = pub.stats();
  // With default options the queue holds 10000, so the 50 oldest of the 10050 readings (0 to 49)
  // are dropped.
  EXPECT_EQ(st.queued, 10000u);
  EXPECT_EQ(st.dropped, 50u);
  // The log names the limit when the queue fills.
  ASSERT_TRUE(log_.wait_for("待发队列已满（10000 条）")) << log_.all();

  ASSERT_EQ(broker_->start(), "");
  // The number of dropped readings is logged once the broker is back.
  ASSERT_TRUE(log_.wait_for("丢弃了最早的 50 条读数")) << log_.all();
  // Allows up to 120 s for 10000 readings to reach the persistent subscriber.
  ASSERT_TRUE(sub->wait_for([](const Messages& ms) { return readings_in(ms) >= 10000; }, 120s))
      << readings_in(sub->messages()) << " readings\n" << log_.all();
  // Exactly readings 50 to 10049 arrive, in order, none of them twice.
  expect_in_order_without_loss(sequence(sub->messages()), 50, 10049, 0);
  EXPECT_EQ(pub.stats().dropped, 50u);
}

// Connected, but the meters are faster than the broker: a small queue and one
// message in flight at a time make the burst overflow.
TEST_F(MqttPublisherTest, OverflowWhileConnectedIsCountedWhenTheQueueEmpties) {
  start_broker();
  auto sub = subscribe(std::string(kTopic) + "/+/reading");
  MqttPublisherOptions o = quick();
  // With ten queued and one in flight, a burst of 1000 overflows even while the broker is
  // connected.
  o.queue_limit = 10;
  o.in_flight = 1;
  MqttPublisher pub(settings(), log_.sink(), o);
  pub.start();
  ASSERT_TRUE(wait_connected(pub)) << log_.all();
  for (int i = 0; i < 1000; ++i) pub.on_reading(reading(6, i));

  // A slow machine may see the queue empty and fill again within the burst:
  // then several episodes, each with its lines, and their counts add up.
  auto logged_drops = [&] {
    uint64_t sum = 0;
    const std::string mark = "丢弃了最早的 ";
    for (const auto& line : log_.lines())
      if (auto at = line.find(mark); at != std::string::npos) sum += std::stoull(line.substr(at + mark.size()));
    return sum;
  };
  // Waits up to about 30 s for the queue to empty and for the logged drops to match the counter.
  for (int i = 0; i < 3000 && (pub.stats().queued > 0 || logged_drops() != pub.stats().dropped); ++i)
    std::this_thread::sleep_for(10ms);
  const uint64_t dropped = pub.stats().dropped;
  ASSERT_GT(dropped, 0u);
  EXPECT_EQ(logged_drops(), dropped) << log_.all();
  // At least one line saying the queue is full at its limit of 10, and at least one recovery line.
  EXPECT_GE(log_.count("待发队列已满（10 条）"), 1) << log_.all();
  EXPECT_GE(log_.count("待发队列已恢复"), 1) << log_.all();
  // Every reading that was not dropped must arrive: for example, 940 dropped leaves 60.
  const int kept = 1000 - static_cast<int>(dropped);
  ASSERT_TRUE(sub->wait_for([&](const Messages& ms) { return readings_in(ms) >= kept; })) << log_.all();
  // What survives is the newest, in order; what went is counted, not lost unseen.
  const std::vector<int> got = sequence(sub->messages());
  // No reading arrives twice, all arrive in order, and the last one is 999, so the oldest were
  // dropped and never the newest.
  EXPECT_EQ(static_cast<int>(got.size()), kept);
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  EXPECT_EQ(got.back(), 999);
}

TEST_F(MqttPublisherTest, UnknownHostIsLoggedAndReadingsStillQueue) {
  MqttSettings s = settings();
  // The reserved .invalid name never resolves, so the publisher never connects.
  s.host = "tgf-no-such-host.invalid";
  MqttPublisher pub(s, log_.sink(), quick());
  pub.start();
  // Readings still queue up to the limit of 10000, and the 50 oldest are dropped.
  for (int i = 0; i < 10050; ++i) pub.on_reading(reading(1, i));
  EXPECT_EQ(pub.stats().queued, 10000u);
  EXPECT_EQ(pub.stats().dropped, 50u);
  ASSERT_TRUE(log_.wait_for("找不到主机")) << log_.all();
  // The log names the host that could not be found.
  EXPECT_NE(log_.all().find("tgf-no-such-host.invalid"), std::string::npos) << log_.all();
  EXPECT_FALSE(pub.stats().connected);
  pub.stop();
}

TEST_F(MqttPublisherTest, RefusedLoginIsLoggedAndRetriedUntilAccepted) {
  MosquittoBroker::Options login;
  // The broker accepts only the user tgf with the password right.
  login.user = "tgf";
  login.password = "right";
  start_broker(login);
  MqttSettings s = settings();
  s.username = "tgf";
  s.password = "wrong";
  MqttPublisher pub(s, log_.sink(), quick());
  pub.start();
  for (int i = 0; i < 20; ++i) pub.on_reading(reading(4, i));
  ASSERT_TRUE(log_.wait_for("拒绝登录")) << log_.all();
  // While the login is refused, all 20 readings stay queued and none is published.
  EXPECT_EQ(pub.stats().queued, 20u);
  EXPECT_EQ(pub.stats().published, 0u);

  // The operator fixes the broker's side; the publisher's next retry gets in.
  ASSERT_EQ(broker_->change_password("wrong"), "");
  ASSERT_TRUE(log_.wait_for("已连接 broker")) << log_.all();
  for (int i = 0; i < 3000 && pub.stats().acknowledged < 21; ++i) std::this_thread::sleep_for(10ms);
  // 21 acknowledgements: the 20 queued readings and the online status.
  EXPECT_EQ(pub.stats().acknowledged, 21u) << "20 readings and the status";
  EXPECT_EQ(pub.stats().queued, 0u);
  // The repeated refusals before the change are logged only once.
  EXPECT_EQ(log_.count("拒绝登录"), 1) << log_.all();
}

// A CA and a certificate for 127.0.0.1 signed by it, made with openssl in the
// broker's folder: <name>-ca.pem, <name>-server.pem, <name>-server.key.
std::string make_certificates(const std::string& dir, const std::string& name) {
  // Returns an error text, or an empty string when all went well; the tests assert that it is
  // empty.
  if (access("/usr/bin/openssl", X_OK) != 0) return "/usr/bin/openssl is missing: apt-get install openssl";
  const std::string p = dir + "/" + name;
  std::ofstream(p + "-ext.cnf") << "subjectAltName=IP:127.0.0.1\n";
  // Three steps: a self-signed CA, then a server key with its signing request, then the server
  // certificate signed by the CA, each valid for two days.
  const std::vector<std::vector<std::string>> steps = {
      {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", p + "-ca.key", "-out", p + "-ca.pem", "-days", "2", "-subj", "/CN=tgf test CA " + name},
      {"/usr/bin/openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       p + "-server.key", "-out", p + "-server.csr", "-subj", "/CN=127.0.0.1"},
      {"/usr/bin/openssl", "x509", "-req", "-in", p + "-server.csr", "-CA", p + "-ca.pem", "-CAkey", p + "-ca.key",
       "-CAcreateserial", "-out", p + "-server.pem", "-days", "2", "-extfile", p + "-ext.cnf"},
  };
  // Stops at the first step that exits non-zero and names it in the error.
  for (const auto& step : steps)
    if (test::run_program(step) != 0) return "openssl " + step[1] + " failed for " + name;
  return {};
}

TEST_F(MqttPublisherTest, TlsBrokerCheckedAgainstTheConfiguredCa) {
  start_broker();  // only for its folder; restarted with TLS below
  const std::string dir = broker_->folder();
  ASSERT_EQ(make_certificates(dir, "plant"), "");
  broker_->stop();
  // The broker presents the certificate signed by the plant CA.
  broker_->set_tls(dir + "/plant-server.pem", dir + "/plant-server.key");
  ASSERT_EQ(broker_->start(), "") << "TLS listener";

  auto sub = std::make_unique<MqttSubscriber>(broker_->port(), std::string(kTopic) + "/+/reading");
  // The subscriber trusts the same CA that the publisher is given.
  sub->use_tls(dir + "/plant-ca.pem");
  ASSERT_EQ(sub->start(), "");
  MqttSettings s = settings();
  s.tls_ca = dir + "/plant-ca.pem";
  MqttPublisher pub(s, log_.sink(), quick());
  pub.start();
  pub.on_reading(reading(8, 42));
  // Exactly one reading, 42, arrives over TLS.
  ASSERT_TRUE(sub->wait_for([](const Messages& ms) { return sequence(ms) == std::vector<int>{42}; })) << log_.all();
}

// A broker whose certificate the CA does not vouch for is refused, and the
// publisher keeps trying: once the broker has a proper certificate, it gets in.
TEST_F(MqttPublisherTest, TlsCertificateRefusedIsLoggedAndRetried) {
  start_broker();
  const std::string dir = broker_->folder();
  ASSERT_EQ(make_certificates(dir, "plant"), "");
  ASSERT_EQ(make_certificates(dir, "stranger"), "");
  broker_->stop();
  // The broker presents a certificate from a CA the publisher does not trust.
  broker_->set_tls(dir + "/stranger-server.pem", dir + "/stranger-server.key");
  ASSERT_EQ(broker_->start(), "");

  MqttSettings s = settings();
  s.tls_ca = dir + "/plant-ca.pem";
  MqttPublisher pub(s, log_.sink(), quick());
  pub.start();
  pub.on_reading(reading(8, 1));
  // The handshake failure is logged with the word TLS, and the publisher stays disconnected.
  ASSERT_TRUE(log_.wait_for("TLS")) << log_.all();
  EXPECT_FALSE(pub.stats().connected);

  broker_->stop();
  // Now the broker's certificate chains to the configured CA, so the next retry succeeds.
  broker_->set_tls(dir + "/plant-server.pem", dir + "/plant-server.key");
  ASSERT_EQ(broker_->start(), "");
  ASSERT_TRUE(log_.wait_for("已连接 broker")) << log_.all();
  for (int i = 0; i < 3000 && pub.stats().acknowledged < 2; ++i) std::this_thread::sleep_for(10ms);
  // Two acknowledgements: the status and the reading queued during the refusals.
  EXPECT_EQ(pub.stats().acknowledged, 2u) << "the status and the reading";
}

// With TLS the library would not see a refused connect and wait for the
// keep-alive (busy all the while); the publisher sees it and says why.
TEST_F(MqttPublisherTest, TlsBrokerNotRunningIsLoggedAsSuch) {
  start_broker();
  const std::string dir = broker_->folder();
  ASSERT_EQ(make_certificates(dir, "plant"), "");
  // TLS is configured, but nothing listens on the port.
  broker_->stop();
  MqttSettings s = settings();
  s.tls_ca = dir + "/plant-ca.pem";
  MqttPublisher pub(s, log_.sink(), quick());
  pub.start();
  ASSERT_TRUE(log_.wait_for("无法连接")) << log_.all();
  // The refused connect is reported with the broker-not-running wording exactly once, and never as
  // a missing keep-alive answer.
  EXPECT_EQ(log_.count("broker 没有运行或端口不对"), 1) << log_.all();
  EXPECT_EQ(log_.count("没有应答"), 0) << log_.all();
}

TEST_F(MqttPublisherTest, PublishingOffDoesNothing) {
  start_broker();
  auto sub = subscribe("#");
  MqttSettings s = settings();
  // Publishing is disabled, so the publisher takes no reading.
  s.enabled = false;
  MqttPublisher pub(s, log_.sink(), quick());
  pub.start();
  pub.on_reading(reading(1, 1));
  EXPECT_EQ(pub.stats().queued, 0u);
  pub.stop();
  // A marker through the same broker: once it arrives, anything the publisher
  // had sent before would have arrived too.
  MqttSettings marker = settings();
  // The marker uses its own client id and prefix, so its messages can be told apart from anything
  // the disabled publisher sent.
  marker.client_id = "tgf-test-marker";
  marker.topic = "tgftest/marker";
  MqttPublisher other(marker, log_.sink(), quick());
  other.start();
  ASSERT_TRUE(sub->wait_for([](const Messages& ms) { return !ms.empty(); }));
  // Every message the # subscriber saw is under the marker prefix; anything from the disabled
  // publisher would have arrived before the marker.
  for (const auto& m : sub->messages()) EXPECT_EQ(m.topic.rfind("tgftest/marker/", 0), 0u) << m.topic;
}

}  // namespace
}  // namespace tgf
