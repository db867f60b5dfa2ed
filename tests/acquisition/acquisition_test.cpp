// The acquisition on its own (no widget) against simulated meters: what it
// reports to its host and to listeners, the miss rule, vanished devices, and
// the poll timer's spacing after a late tick.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "acquisition.h"
#include "cls_dev.h"
#include "fixed_clock.h"
#include "qt_wait.h"
#include "gbk.h"
#include "sim.h"

using namespace std::chrono_literals;
using tgf::Acquisition;
using tgf::PortState;

namespace {
// The acquisition needs an event loop but no widget.
class CoreAppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "tgf_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QCoreApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QCoreApplication> app_;
};
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new CoreAppEnvironment);

// The worked example: total 123.45678, flow 1.234 at full scale 50.
const std::vector<uint8_t> kReply = {0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0xD2, 0x04};

struct RecordingView : tgf::AcquisitionView {
  std::vector<std::string> lines;  // UTF-8
  std::vector<int> opened, offline, replies;
  std::vector<std::pair<int, bool>> presence;
  std::string status0;
  void log_line(const std::string& gbk) override { lines.push_back(tgf::gbk_to_utf8(gbk)); }
  void scan_summary(const std::string& gbk) override {
    status0 = tgf::gbk_to_utf8(gbk);
  }
  void port_opened(int p) override { opened.push_back(p); }
  void reply_received(int p) override { replies.push_back(p); }
  void port_offline(int p) override { offline.push_back(p); }
  void port_presence_changed(int p, bool gone) override { presence.emplace_back(p, gone); }
};

struct RecordingListener : tgf::AcquisitionListener {
  std::vector<int> requests;
  std::vector<tgf::Reading> readings;
  std::vector<std::pair<int, int>> bad;  // port, bytes
  std::vector<tgf::PortStateChange> states;
  std::vector<int> valueless;
  void on_request(int port, tgf::Clock::time_point) override { requests.push_back(port); }
  void on_reply_without_value(int port, tgf::Clock::time_point) override { valueless.push_back(port); }
  void on_reading(const tgf::Reading& r) override { readings.push_back(r); }
  void on_bad_reply(int port, tgf::Clock::time_point, int bytes) override { bad.emplace_back(port, bytes); }
  void on_port_state(const tgf::PortStateChange& c) override { states.push_back(c); }
  std::vector<PortState> states_of(int port) const {
    std::vector<PortState> out;
    for (const auto& c : states)
      if (c.port == port) out.push_back(c.state);
    return out;
  }
};

class AcquisitionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ports_ = dir_.filePath("ports").toStdString();
    QDir().mkpath(QString::fromStdString(ports_));
    setenv("TGFMON_PORTS", ports_.c_str(), 1);
    setenv("TGFMON_PORT_DEFAULTS", "0", 1);
    sim_ = std::make_unique<tgfsim::Simulator>(ports_);
    fix_clock_at_14_03_27();
  }
  void TearDown() override {
    if (core_) {
      core_->close_ports();
      core_.reset();
    }
    sim_.reset();
    tgf::set_time_source({});
  }

  void definitions(const std::string& utf8) {
    QFile f(dir_.filePath("tgfmon.cfg"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(tgf::utf8_to_gbk(utf8)));
  }

  Acquisition& start_core(int period_ms = 1000) {
    sim_->start();
    core_ = std::make_unique<Acquisition>(&view_);
    core_->add_listener(&listener_);
    core_->set_line_settings(12, 3, 0);
    core_->scan_ports(dir_.filePath("tgfmon.cfg").toStdString(), 0);
    core_->set_period_text(std::to_string(period_ms));
    return *core_;
  }

  static bool wait_until(const std::function<bool()>& pred, int ms = 3000) { return wait_until_events(pred, ms); }

  static tgfsim::MeterConfig meter(int port) {
    tgfsim::MeterConfig m;
    m.port = port;
    m.address = 1;
    m.full_scale = 50;
    m.fixed_reply = kReply;
    return m;
  }

  QTemporaryDir dir_;
  std::string ports_;
  std::unique_ptr<tgfsim::Simulator> sim_;
  RecordingView view_;
  RecordingListener listener_;
  std::unique_ptr<Acquisition> core_;
};

TEST_F(AcquisitionTest, AnAcceptedReplyReachesListenersDecodedWithNameAndUnitInUtf8) {
  sim_->add(meter(3));
  tgfsim::MeterConfig shorty = meter(4);
  shorty.fault = tgfsim::Fault::short_reply;
  sim_->add(shorty);
  definitions("[com]\r\ncom3=1,50,M3,1#进水,8\r\ncom4=1,50,M3,2#回水,8\r\n");
  Acquisition& core = start_core();
  EXPECT_EQ(view_.opened, (std::vector<int>{3, 4}));
  EXPECT_EQ(view_.status0, "打开2个串口");

  core.poll_all();
  ASSERT_TRUE(wait_until([&] { return view_.replies.size() == 2; }));
  EXPECT_EQ(listener_.requests, (std::vector<int>{3, 4}));

  ASSERT_EQ(listener_.readings.size(), 1u);
  const tgf::Reading& r = listener_.readings[0];
  EXPECT_EQ(r.port, 3);
  EXPECT_EQ(r.name, "1#进水");
  EXPECT_EQ(r.unit, "M3");
  EXPECT_EQ(r.flow_text, "1.234");
  EXPECT_DOUBLE_EQ(r.flow, 1.234);
  EXPECT_EQ(r.total_text, "123.45678");
  EXPECT_DOUBLE_EQ(r.total, 123.45678);
  EXPECT_EQ(r.state, "ok");
  EXPECT_EQ(r.loss, 0.0);

  // The 7-byte block is not a reading, but it is an answer: the port is not
  // offline, and since none of its replies was a reading it is "bad".
  ASSERT_EQ(listener_.bad.size(), 1u);
  EXPECT_EQ(listener_.bad[0], std::make_pair(4, 7));
  EXPECT_EQ(listener_.states_of(3), std::vector<PortState>{PortState::online});
  EXPECT_EQ(listener_.states_of(4), std::vector<PortState>{PortState::bad});
  EXPECT_EQ(core.total_received, 15);
}

TEST_F(AcquisitionTest, ABadDefinitionLineIsTrafficButNeverAReading) {
  sim_->add(meter(3));
  definitions("[com]\r\ncom3=1,5O0,M3,3#蒸汽,8\r\n");
  Acquisition& core = start_core();
  EXPECT_TRUE(core.definition_bad[3]);
  EXPECT_FALSE(core.definition_bad[4]);
  ASSERT_FALSE(view_.lines.empty());
  EXPECT_EQ(view_.lines[0].rfind("com3 定义有误（1,5O0,M3,3#蒸汽,8）：", 0), 0u) << view_.lines[0];

  core.poll_all();
  ASSERT_TRUE(wait_until([&] { return view_.replies.size() == 1; }));
  EXPECT_TRUE(listener_.readings.empty());  // decoded with full scale 1: 100x off
  EXPECT_EQ(listener_.valueless, std::vector<int>{3});  // but an answer, not a miss
  EXPECT_EQ(listener_.states_of(3), std::vector<PortState>{PortState::online});
}

TEST_F(AcquisitionTest, TheMissRuleReportsOfflineOnceAndOnlineWhenTheMeterAnswersAgain) {
  tgfsim::MeterConfig m = meter(2);
  sim_->add(m);
  definitions("[com]\r\ncom2=1,50\r\n");
  Acquisition& core = start_core();

  core.poll_all();
  ASSERT_TRUE(wait_until([&] { return view_.replies.size() == 1; }));
  for (int i = 0; i < 2; ++i) core.miss_tick();
  EXPECT_TRUE(view_.offline.empty());
  core.miss_tick();  // the third tick without a block
  core.miss_tick();
  EXPECT_EQ(view_.offline, (std::vector<int>{2, 2}));  // painted at every tick
  EXPECT_EQ(listener_.states_of(2), (std::vector<PortState>{PortState::online, PortState::offline}));
  // The log says so once, with the time, as the traffic lines are written.
  auto count = [&](const std::string& utf8) {
    return std::count(view_.lines.begin(), view_.lines.end(), utf8);
  };
  EXPECT_EQ(count("[14:03:27]:com2 脱机"), 1);

  core.poll_all();
  ASSERT_TRUE(wait_until([&] { return view_.replies.size() == 2; }));
  EXPECT_EQ(listener_.states_of(2),
            (std::vector<PortState>{PortState::online, PortState::offline, PortState::online}));
  EXPECT_EQ(count("[14:03:27]:com2 恢复"), 1);
  EXPECT_EQ(view_.lines.back(), "[14:03:27]:com2 恢复");
}

TEST_F(AcquisitionTest, AVanishedDeviceIsLoggedGoneAndBackAndItsWritesAreNotCountedAsSent) {
  sim_->add(meter(5));
  definitions("[com]\r\ncom5=1,50\r\n");
  Acquisition& core = start_core();
  core.poll_all();
  ASSERT_TRUE(wait_until([&] { return view_.replies.size() == 1; }));

  sim_->vanish(5, 0ms);  // away until come_back
  // The driver parks the port once it sees the hang-up; a pass then fails.
  ASSERT_TRUE(wait_until([&] {
    core.poll_all();
    return core.gone[5];
  }));
  const int64_t sent_while_gone = core.devs[5]->sent_bytes;
  for (int i = 0; i < 3; ++i) core.poll_all();
  EXPECT_EQ(core.devs[5]->sent_bytes, sent_while_gone);
  for (int i = 0; i < 3; ++i) core.miss_tick();
  EXPECT_EQ(listener_.states_of(5).back(), PortState::gone);

  sim_->come_back(5);
  ASSERT_TRUE(wait_until(
      [&] {
        core.poll_all();
        return view_.replies.size() >= 2;
      },
      5000));
  EXPECT_FALSE(core.gone[5]);
  std::vector<std::string> presence_lines;
  for (const auto& l : view_.lines)
    if (l.find("设备已") != std::string::npos) presence_lines.push_back(l);
  EXPECT_EQ(presence_lines, (std::vector<std::string>{"com5 设备已断开", "com5 设备已恢复"}));
  EXPECT_EQ(view_.presence, (std::vector<std::pair<int, bool>>{{5, true}, {5, false}}));
  EXPECT_EQ(listener_.states_of(5).back(), PortState::online);
}

TEST_F(AcquisitionTest, ALateTickIsNotFollowedByACatchUpPass) {
  sim_->add(meter(1));
  definitions("[com]\r\ncom1=1,50\r\n");
  Acquisition& core = start_core(40);
  // When each tick re-armed the timer, read from the timer itself: the next
  // tick's due time. How long the pass took, or how late the test's own slot
  // runs on a loaded machine, does not enter.
  std::vector<std::chrono::steady_clock::time_point> next_due;
  QObject::connect(core.poll_timer, &QTimer::timeout, [&] {
    // The reading is taken again if the thread was preempted within it.
    using Steady = std::chrono::steady_clock;
    Steady::time_point due;
    for (int tries = 0; tries < 20; ++tries) {
      const auto t0 = Steady::now();
      const auto left = std::chrono::milliseconds(core.poll_timer->remainingTime());
      const auto t1 = Steady::now();
      due = t0 + left;
      if (t1 - t0 < 200us) break;
    }
    next_due.push_back(due);
  });
  ASSERT_TRUE(core.start());
  ASSERT_TRUE(wait_until([&] { return next_due.size() >= 2; }));
  // The event loop is busy for 2.5 periods: the tick due meanwhile comes late.
  std::this_thread::sleep_for(100ms);
  const size_t before = next_due.size();
  ASSERT_TRUE(wait_until([&] { return next_due.size() >= before + 3; }));
  core.stop();
  // A catch-up tick would re-arm the timer less than a period after the late
  // one; the timer reports whole milliseconds, hence the 2 ms of slack.
  for (size_t i = 1; i < next_due.size(); ++i) {
    const auto gap = std::chrono::duration_cast<std::chrono::microseconds>(next_due[i] - next_due[i - 1]);
    EXPECT_GE(gap.count(), 38'000) << "tick " << i << " re-armed the timer " << gap.count()
                                   << " us after the one before";
  }
}

}  // namespace
