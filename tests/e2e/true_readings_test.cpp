// Only true readings leave the port: the service against meters that glue
// replies at a pause, send nine bytes, or a flow no meter of that scale can
// have, beside one that answers well and one that goes away and comes back.
// What reaches the broker, the history file and the journal is checked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gbk.h"
#include "history_db.h"
#include "mosquitto_broker.h"
#include "mqtt_subscriber.h"
#include "sim.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

double json_number(const std::string& payload, const std::string& key) {
  const size_t at = payload.find("\"" + key + "\":");
  if (at == std::string::npos) return std::nan("");
  return std::strtod(payload.c_str() + at + key.size() + 3, nullptr);
}

class TrueReadings : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tgf-true-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "ports");
    fs::create_directories(dir_ / "cfg");
    setenv("TGFMON_PORTS", (dir_ / "ports").c_str(), 1);
    setenv("TGFMON_PORT_DEFAULTS", "0", 1);
    sim_ = std::make_unique<tgfsim::Simulator>((dir_ / "ports").string());
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    sim_.reset();
    fs::remove_all(dir_);
  }
  void write(const fs::path& p, const std::string& utf8) {
    std::ofstream(p, std::ios::binary) << tgf::utf8_to_gbk(utf8);
  }
  void start_service() {
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      const int out = open((dir_ / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      std::string exe = TGF_BIN_DIR "/tgfmon", a1 = "--headless", a2 = "--config", a3 = (dir_ / "cfg").string();
      char* argv[] = {exe.data(), a1.data(), a2.data(), a3.data(), nullptr};
      execv(exe.c_str(), argv);
      _exit(127);
    }
  }
  int stop_service() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  fs::path dir_;
  std::unique_ptr<tgfsim::Simulator> sim_;
  pid_t pid_ = -1;
};

TEST_F(TrueReadings, GluedLongAndOutOfRangeRepliesNeverLeaveThePort) {
  tgf::test::MosquittoBroker broker;
  ASSERT_EQ(broker.start(), "");
  tgf::test::MqttSubscriber sub(broker.port(), "t/#");
  ASSERT_EQ(sub.start(), "");

  constexpr double start_total = 3115596;
  tgfsim::MeterConfig glued;
  glued.port = 41;
  glued.total = start_total;
  glued.fault = tgfsim::Fault::split;
  glued.split_pause_ms = 150;  // longer than the poll period: a reply's tail meets the next one's head
  tgfsim::MeterConfig nine = glued;
  nine.port = 42;
  nine.fault = tgfsim::Fault::long_reply;
  tgfsim::MeterConfig wild = glued;
  wild.port = 43;
  wild.fault = tgfsim::Fault::none;
  wild.fixed_reply = {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0xFF, 0xFF};  // 65.535 at a full scale of 50
  tgfsim::MeterConfig good = wild;
  good.port = 44;
  good.fixed_reply.clear();
  tgfsim::MeterConfig misdefined = good;  // a true meter whose definition line is mistyped
  misdefined.port = 45;
  for (const auto& m : {glued, nine, wild, good, misdefined}) sim_->add(m);
  sim_->start();

  write(dir_ / "cfg" / "tgfmon.ini", "[system]\r\nfresh=100\r\n[mqtt]\r\nenabled=1\r\nhost=127.0.0.1\r\nport=" +
                                         std::to_string(broker.port()) + "\r\ntopic=t\r\n");
  std::string defs = "[com]\r\n";
  for (int p : {41, 42, 43, 44}) defs += "com" + std::to_string(p) + "=1,50,M3,m" + std::to_string(p) + ",8\r\n";
  defs += "com45=1,5O0,M3,蒸汽,8\r\n";
  write(dir_ / "cfg" / "tgfmon.cfg", defs);
  const auto began = std::chrono::steady_clock::now();
  start_service();

  auto state_of = [](const std::vector<tgf::test::MqttMessage>& ms, int port) {
    std::string last;
    for (const auto& m : ms)
      if (m.topic == "t/com" + std::to_string(port) + "/state") last = m.payload;
    return last;
  };
  // Every meter but the good one answers without ever giving a reading.
  EXPECT_TRUE(sub.wait_for([&](const auto& ms) {
    return state_of(ms, 41) == "bad" && state_of(ms, 42) == "bad" && state_of(ms, 43) == "bad" &&
           state_of(ms, 44) == "online";
  }, 20s)) << slurp(dir_ / "out.txt");
  std::this_thread::sleep_for(1500ms);
  // The meter goes away: the journal names it and the time, and again when it is back.
  sim_->vanish(44, 800ms);
  const std::string out_before = slurp(dir_ / "out.txt");
  for (int i = 0; i < 100 && slurp(dir_ / "out.txt").find("]:com44 恢复") == std::string::npos; ++i)
    std::this_thread::sleep_for(50ms);
  const double hours = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() / 3600.0;
  ASSERT_EQ(stop_service(), 0);

  int good_readings = 0;
  for (const auto& m : sub.messages()) {
    if (m.topic.ends_with("/reading") && m.topic != "t/com44/reading")
      ADD_FAILURE() << "a rejected or misdefined meter's reply was published: " << m.topic << " " << m.payload;
    if (m.topic != "t/com44/reading") continue;
    ++good_readings;
    // The true meter's total: from the start total, rising at most at the full scale.
    const double total = json_number(m.payload, "total");
    EXPECT_GE(total, start_total) << m.payload;
    EXPECT_LE(total, start_total + 50 * 1.2 * hours + 0.01) << m.payload;
  }
  EXPECT_GT(good_readings, 10);

  const std::string out = slurp(dir_ / "out.txt");
  EXPECT_NE(out.find("]:com43 答复不可信（流量超出量程），不予采用"), std::string::npos) << out;
  EXPECT_NE(out.find("]:com44 脱机\n"), std::string::npos) << out;
  EXPECT_NE(out.find("]:com44 恢复\n"), std::string::npos) << out;
  EXPECT_LT(out.find("]:com44 脱机\n"), out.find("]:com44 恢复\n"));

  // The history stored the good meter's minutes only; the others' replies
  // are misses there.
  tgf::history::HistoryDb db((dir_ / "cfg" / "tgfmon-history.db").string(), tgf::history::HistoryDb::Mode::read);
  const auto max = std::numeric_limits<std::int64_t>::max();
  for (int p : {41, 42, 43}) {
    for (const auto& r : db.minutes(p, 0, max)) {
      EXPECT_EQ(r.replies, 0) << "com" << p;
      EXPECT_TRUE(std::isnan(r.total_last)) << "com" << p << " stored a total " << r.total_last;
    }
  }
  // The mistyped one answered every time: replies, not misses, and no value.
  int misdefined_replies = 0;
  for (const auto& r : db.minutes(45, 0, max)) {
    misdefined_replies += r.replies;
    EXPECT_FALSE(r.has_flow());
    EXPECT_TRUE(std::isnan(r.total_first) && std::isnan(r.total_last));
  }
  EXPECT_GT(misdefined_replies, 10);
  const auto rows = db.minutes(44, 0, max);
  ASSERT_FALSE(rows.empty());
  for (const auto& r : rows) {
    EXPECT_GE(r.total_first, start_total);
    EXPECT_LE(r.total_last, start_total + 50 * 1.2 * hours + 0.01);
  }
}

}  // namespace
