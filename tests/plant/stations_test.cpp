// The plant as it runs: two stations (`tgfmon --headless`, each with its own
// simulated meters on pseudo-terminals) publish to a real Mosquitto, and a
// third `--headless` with [plant] and no port keeps their readings. One
// station is killed, the other stops in order; the historian logs both.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../e2e/program_run.h"
#include "gbk.h"
#include "history_db.h"
#include "mosquitto_broker.h"
#include "mqtt_subscriber.h"
#include "sim.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tgf::test::slurp;

struct Program {
  fs::path dir;  // cfg/ (settings, history), ports/, out.txt, err.txt
  pid_t pid = -1;
  std::string out() const { return slurp(dir / "out.txt"); }
  std::string err() const { return slurp(dir / "err.txt"); }
};

class PlantStations : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tgf-plant-" + std::to_string(getpid()));
    fs::remove_all(root_);
    ASSERT_EQ(broker_.start(), "");
  }
  void TearDown() override {
    for (Program* p : {&a_, &b_, &hist_}) {
      if (p->pid > 0) {
        kill(p->pid, SIGKILL);
        waitpid(p->pid, nullptr, 0);
      }
    }
    sims_.clear();
    fs::remove_all(root_);
  }

  // A folder with its settings; `meters`: (port, reply bytes) simulated in its port folder.
  Program make(const std::string& name, const std::string& ini, const std::string& cfg,
               const std::vector<std::pair<int, std::vector<uint8_t>>>& meters) {
    Program p;
    p.dir = root_ / name;
    fs::create_directories(p.dir / "cfg");
    fs::create_directories(p.dir / "ports");
    std::ofstream(p.dir / "cfg" / "tgfmon.ini", std::ios::binary) << tgf::utf8_to_gbk(ini);
    std::ofstream(p.dir / "cfg" / "tgfmon.cfg", std::ios::binary) << tgf::utf8_to_gbk(cfg);
    if (!meters.empty()) {
      auto sim = std::make_unique<tgfsim::Simulator>((p.dir / "ports").string());
      for (const auto& [port, reply] : meters) {
        tgfsim::MeterConfig m;
        m.port = port;
        m.address = 1;
        m.full_scale = 50;
        m.fixed_reply = reply;
        sim->add(m);
      }
      sim->start();
      sims_.push_back(std::move(sim));
    }
    return p;
  }

  void run(Program& p) {
    p.pid = fork();
    ASSERT_GE(p.pid, 0);
    if (p.pid == 0) {
      const int out = open((p.dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open((p.dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(err, 2);
      setenv("TGFMON_PORTS", (p.dir / "ports").c_str(), 1);
      setenv("TGFMON_PORT_DEFAULTS", "0", 1);
      unsetenv("DISPLAY");
      unsetenv("QT_QPA_PLATFORM");
      std::string exe = TGF_BIN_DIR "/tgfmon";
      std::string headless = "--headless", config = "--config", folder = (p.dir / "cfg").string();
      char* argv[] = {exe.data(), headless.data(), config.data(), folder.data(), nullptr};
      execv(exe.c_str(), argv);
      _exit(127);
    }
  }

  static bool wait_for(const Program& p, const std::string& needle, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (p.out().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  std::string station_ini(const std::string& topic, const std::string& id) {
    return "[system]\r\nfresh=100\r\n[mqtt]\r\nenabled=1\r\nhost=127.0.0.1\r\nport=" +
           std::to_string(broker_.port()) + "\r\ntopic=" + topic + "\r\nclient_id=" + id + "\r\nkeepalive=5\r\n";
  }

  fs::path root_;
  tgf::test::MosquittoBroker broker_;
  std::vector<std::unique_ptr<tgfsim::Simulator>> sims_;
  Program a_, b_, hist_;
};

TEST_F(PlantStations, TheHistorianKeepsBothStationsAndLogsOneKilledAndOneStopped) {
  // Total 123.45678, flow 1.234 on pc1; total 9.87654, flow 10.000 on pc2.
  const std::vector<uint8_t> one = {0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0xD2, 0x04};
  const std::vector<uint8_t> two = {0x00, 0x00, 0x00, 0x98, 0x76, 0x54, 0x10, 0x27};
  a_ = make("a", station_ini("plant/pc1", "st-pc1"), "[com]\r\ncom41=1,50,M3,1#进水,8\r\ncom42=1,50,M3,2#,8\r\n",
            {{41, one}, {42, one}});
  b_ = make("b", station_ini("plant/pc2", "st-pc2"), "[com]\r\ncom41=1,50,M3,回水,8\r\n", {{41, two}});
  hist_ = make("hist",
               "[system]\r\nfresh=1000\r\n[plant]\r\nenabled=1\r\nhost=127.0.0.1\r\nport=" +
                   std::to_string(broker_.port()) + "\r\ntopics=plant/+\r\nclient_id=hist-1\r\n",
               "", {});
  run(hist_);
  ASSERT_TRUE(wait_for(hist_, "全厂视图：已连接 broker", 10s)) << hist_.out() << hist_.err();
  EXPECT_EQ(hist_.err().find("没有可用串口！"), std::string::npos) << hist_.err();
  // Beside the historian, a subscriber of our own counts the readings on
  // their way to it.
  tgf::test::MqttSubscriber readings(broker_.port(), "plant/+/+/reading");
  ASSERT_EQ(readings.start(), "");
  run(a_);
  run(b_);
  ASSERT_TRUE(wait_for(hist_, "站点 plant/pc1 上线", 15s)) << hist_.out() << a_.out();
  ASSERT_TRUE(wait_for(hist_, "站点 plant/pc2 上线", 15s)) << hist_.out() << b_.out();
  // Well over ten readings of every meter, however slowly a loaded machine
  // lets them flow.
  const bool flowed = readings.wait_for(
      [](const std::vector<tgf::test::MqttMessage>& got) {
        for (const char* topic : {"plant/pc1/com41/reading", "plant/pc1/com42/reading", "plant/pc2/com41/reading"}) {
          if (std::count_if(got.begin(), got.end(), [&](const auto& m) { return m.topic == topic; }) < 12) return false;
        }
        return true;
      },
      90s);
  ASSERT_TRUE(flowed) << readings.count() << " readings\n" << hist_.out();

  // A crash: the broker sends pc1's will.
  kill(a_.pid, SIGKILL);
  waitpid(a_.pid, nullptr, 0);
  a_.pid = -1;
  EXPECT_TRUE(wait_for(hist_, "站点 plant/pc1 离线", 15s)) << hist_.out();
  // An orderly stop says so itself.
  kill(b_.pid, SIGTERM);
  EXPECT_EQ(tgf::test::wait_exit(b_.pid, 10s), 0) << b_.err();
  b_.pid = -1;
  EXPECT_TRUE(wait_for(hist_, "站点 plant/pc2 离线", 15s)) << hist_.out();
  const std::string out = hist_.out();
  EXPECT_EQ(out.find("无法识别"), std::string::npos) << out;

  kill(hist_.pid, SIGTERM);
  ASSERT_EQ(tgf::test::wait_exit(hist_.pid, 10s), 0) << hist_.err();
  hist_.pid = -1;

  tgf::history::HistoryDb db((hist_.dir / "cfg" / "tgfmon-history.db").string(), tgf::history::HistoryDb::Mode::read);
  struct Want {
    std::string station;
    int port;
    std::string name;
    double flow, total;
  };
  for (const Want& w : {Want{"plant/pc1", 41, "1#进水", 1.234, 123.45678}, Want{"plant/pc1", 42, "2#", 1.234, 123.45678},
                        Want{"plant/pc2", 41, "回水", 10.0, 9.87654}}) {
    const auto rows = db.minutes_with_open(w.station, w.port, 0, std::int64_t{1} << 40);
    ASSERT_FALSE(rows.empty()) << w.station << " com" << w.port;
    int replies = 0;
    for (const auto& r : rows) {
      EXPECT_EQ(r.name, w.name) << w.station;
      EXPECT_EQ(r.unit, "M3") << w.station;
      if (!r.has_flow()) continue;
      EXPECT_DOUBLE_EQ(r.flow_min, w.flow) << w.station << " com" << w.port;
      EXPECT_DOUBLE_EQ(r.flow_max, w.flow) << w.station << " com" << w.port;
      EXPECT_DOUBLE_EQ(r.total_last, w.total) << w.station << " com" << w.port;
      replies += r.replies;
    }
    // The historian kept every reading the subscriber saw before the stations went.
    EXPECT_GT(replies, 10) << w.station << " com" << w.port;
  }
  // The historian polls nothing of its own: every meter it knows is another station's.
  const auto meters = db.meters();
  EXPECT_EQ(meters.size(), 3u);
  for (const auto& m : meters) EXPECT_FALSE(m.station.empty()) << m.port;
}

}  // namespace
