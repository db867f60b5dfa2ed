// The plant's wiring on a station, against a real broker: a publishing
// station killed, and its meters' views reach the feed greyed with the time.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mosquitto_broker.h"
#include "mqtt_publisher.h"
#include "plant_subscriber.h"
#include "station_feed.h"
#include "station_plant.h"

namespace {

using namespace std::chrono_literals;

// The station's thread is this one: a core application for its events.
class CoreApp : public ::testing::Environment {
 public:
  // Creates the one QCoreApplication before any test runs. argc and argv are static because
  // QCoreApplication keeps references to them for its whole life, and locals would leave those
  // references dangling.
  void SetUp() override {
    static int argc = 1;
    static char name[] = "tgf_test";
    static char* argv[] = {name, nullptr};
    app_ = new QCoreApplication(argc, argv);
  }
  // gtest tears down global environments after the last test, so the application is deleted once,
  // when every test is done.
  void TearDown() override { delete app_; }

 private:
  QCoreApplication* app_ = nullptr;
};
// Registering at namespace scope runs during static initialisation, so SetUp happens before the
// first test; gtest takes ownership of the environment.
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new CoreApp);

// Collects log lines handed to callbacks. Every member locks mu_, so lines can be added while the
// test thread reads them.
class LogLines {
 public:
  void add(const std::string& l) {
    std::lock_guard lock(mu_);
    lines_.push_back(l);
  }
  // Matches a substring, so a caller can look for a line without its time prefix.
  bool has(const std::string& part) const {
    std::lock_guard lock(mu_);
    for (const auto& l : lines_)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  // Joins every line with a newline, for use as an assertion message.
  std::string all() const {
    std::lock_guard lock(mu_);
    std::string s;
    for (const auto& l : lines_) s += l + "\n";
    return s;
  }

 private:
  // mutable so that the const readers can lock it.
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// A station in a child process is killed, so only the broker's will can mark it offline. A second
// publisher then stops in order. Both must reach the feed as greyed views, while this PC's own
// prefix never becomes a remote station.
TEST(StationPlant, AKilledOrStoppedStationsMetersReachTheFeedGreyed) {
  tgf::test::MosquittoBroker broker;
  // start returns an empty string on success and an error text otherwise, so a failed assertion
  // prints the reason.
  ASSERT_EQ(broker.start(), "");
  tgf::StationFeed feed;
  LogLines any, station_lines;
  tgf::StationPlant::Options o;
  o.settings.enabled = true;
  o.settings.host = "127.0.0.1";
  o.settings.port = broker.port();
  o.settings.topics = {"plant/+"};
  o.settings.client_id = "test-plant-view";
  // Messages under this prefix come from the own publisher set up below; the last checks expect no
  // remote station or view for it.
  o.own_prefix = "plant/pc1";
  o.feed = &feed;
  // Two collectors keep the plant's general log apart from the station lines that the online and
  // offline checks search.
  o.log_any_thread = [&](const std::string& l) { any.add(l); };
  o.line = [&](const std::string& l) { station_lines.add(l); };
  tgf::StationPlant plant(std::move(o));
  plant.start();
  // This PC's own publisher: its meters are local, never a remote station.
  tgf::MqttSettings own;
  own.enabled = true;
  own.host = "127.0.0.1";
  own.port = broker.port();
  own.topic = "plant/pc1";
  own.client_id = "test-plant-own";
  tgf::MqttPublisher own_pub(own, {});
  own_pub.start();
  // An online state for port 5 gives the plant something under its own prefix; the last checks
  // expect no view of plant/pc1 port 5.
  own_pub.on_port_state({tgf::Clock::now(), 5, "", tgf::PortState::online});

  // The station runs in its own process so that SIGKILL can end it without any orderly offline
  // message.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child gets the broker port and its topic prefix as arguments; execl needs a null char
    // pointer to end the list.
    execl(TGF_BIN_DIR "/tgf_publish_child", "tgf_publish_child", std::to_string(broker.port()).c_str(),
          "plant/pc2", static_cast<char*>(nullptr));
    // Reached only if execl fails; _exit skips the exit handlers and gtest state inherited through
    // fork.
    _exit(127);
  }
  // Every remote view taken from the feed, in arrival order, so that latest can search backwards
  // for the newest one.
  std::vector<tgf::PortView> seen;
  // Runs Qt events on this thread and drains the feed's remote views into seen. It then checks
  // done every 20 ms until done holds or limit passes, and returns false on timeout.
  auto pump_until = [&](const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      QCoreApplication::processEvents();
      for (tgf::PortView& v : feed.take().remote) seen.push_back(std::move(v));
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };
  // Scans from the back so the newest view of that station and port wins, or returns nullptr if
  // there is none. The pointer points into seen and goes stale once pump_until pushes more.
  auto latest = [&](const std::string& station, int port) -> const tgf::PortView* {
    for (auto it = seen.rbegin(); it != seen.rend(); ++it)
      if (it->station == station && it->port == port) return &*it;
    return nullptr;
  };
  EXPECT_TRUE(pump_until([&] { return latest("plant/pc2", 1) != nullptr; }, 20s)) << any.all() << station_lines.all();
  EXPECT_TRUE(station_lines.has("站点 plant/pc2 上线")) << station_lines.all();
  ASSERT_TRUE(latest("plant/pc2", 1));
  EXPECT_FALSE(latest("plant/pc2", 1)->station_offline);

  // SIGKILL gives the child no chance to publish offline itself; waitpid reaps it so no zombie is
  // left.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(pump_until(
      [&] {
        const tgf::PortView* v = latest("plant/pc2", 1);
        return v && v->station_offline;
      },
      20s))
      << station_lines.all();
  const tgf::PortView* v = latest("plant/pc2", 1);
  ASSERT_TRUE(v);
  // The real time is unknown, so only the length of station_since is compared with a timestamp of
  // the expected format.
  EXPECT_EQ(v->station_since.size(), std::string("2026-12-13 10:04:05").size()) << v->station_since;
  EXPECT_TRUE(station_lines.has("站点 plant/pc2 离线")) << station_lines.all();
  EXPECT_TRUE(plant.views().station_offline("plant/pc2"));

  // An orderly stop says "offline" itself: greyed the same way.
  tgf::MqttSettings m;
  m.enabled = true;
  m.host = "127.0.0.1";
  m.port = broker.port();
  m.topic = "plant/pc3";
  m.client_id = "test-plant-orderly";
  tgf::MqttPublisher pub(m, {});
  pub.start();
  pub.on_port_state({tgf::Clock::now(), 7, "", tgf::PortState::online});
  ASSERT_TRUE(pump_until([&] { return latest("plant/pc3", 7) != nullptr; }, 20s)) << station_lines.all();
  EXPECT_FALSE(latest("plant/pc3", 7)->station_offline);
  // This publisher lives in the test's own process, so its stop, not a will, drives the offline
  // view that follows.
  pub.stop();
  EXPECT_TRUE(pump_until(
      [&] {
        const tgf::PortView* w = latest("plant/pc3", 7);
        return w && w->station_offline;
      },
      20s))
      << station_lines.all();
  EXPECT_TRUE(station_lines.has("站点 plant/pc3 离线")) << station_lines.all();
  // Long after its state went out, this PC's own prefix is still no remote station.
  EXPECT_FALSE(plant.views().station_known("plant/pc1"));
  // Not even port 5, announced online at the start, ever reached the feed under the own prefix.
  EXPECT_EQ(latest("plant/pc1", 5), nullptr);
}


// A broker that restarts: the subscriber connects again by itself, subscribes
// again, and what the station sends afterwards arrives.
TEST(PlantSubscriberBroker, ConnectsAgainAfterTheBrokerRestarted) {
  tgf::test::MosquittoBroker broker;
  ASSERT_EQ(broker.start(), "");
  LogLines lines;
  tgf::PlantSettings s;
  s.enabled = true;
  s.host = "127.0.0.1";
  s.port = broker.port();
  s.client_id = "test-plant-restart";
  tgf::PlantSubscriberOptions o;
  // Short retry settings keep the reconnect well inside the 20-second wait below.
  o.retry_min = 100ms;
  o.retry_max = 400ms;
  tgf::PlantSubscriber sub(s, "", [&](const std::string& l) { lines.add(l); }, {}, o);
  sub.start();

  tgf::MqttSettings m;
  m.enabled = true;
  m.host = "127.0.0.1";
  m.port = broker.port();
  m.topic = "pc3";
  m.client_id = "test-plant-restart-station";
  tgf::MqttPublisherOptions po;
  po.retry_min = 100ms;
  po.retry_max = 400ms;
  tgf::MqttPublisher pub(m, {}, po);
  pub.start();

  std::vector<tgf::PlantMessage> got;
  // Keeps everything taken from the subscriber in got, so a state that arrived before the call
  // still counts. Returns true once a port_state message for port 2 carries word.
  auto wait_state = [&](const std::string& word) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      for (auto& msg : sub.take()) got.push_back(std::move(msg));
      for (const auto& msg : got)
        if (msg.kind == tgf::PlantMessage::Kind::port_state && msg.port == 2 && msg.word == word) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };
  pub.on_port_state({tgf::Clock::now(), 2, "", tgf::PortState::online});
  ASSERT_TRUE(wait_state("online")) << lines.all();
  EXPECT_TRUE(lines.has("全厂视图：已连接 broker")) << lines.all();

  // Restarting the broker drops both connections. The test waits for the reconnect line before
  // publishing again, so the next state goes out only after the subscriber is back.
  broker.stop();
  ASSERT_EQ(broker.start(), "");
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!lines.has("全厂视图：已重新连接 broker") && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(lines.has("全厂视图：已重新连接 broker")) << lines.all();
  // Seeing gone after the restart shows the subscription was renewed, not just the connection.
  pub.on_port_state({tgf::Clock::now(), 2, "", tgf::PortState::gone});
  EXPECT_TRUE(wait_state("gone")) << lines.all();
  // No message taken during the whole run, reconnect included, was counted as bad.
  EXPECT_EQ(sub.stats().bad, 0u);
  pub.stop();
  sub.stop();
}

}  // namespace

