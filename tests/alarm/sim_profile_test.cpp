// The simulator's meters whose flow and total change over time, asked
// through a real pseudo-terminal as a serial port would be.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "sim.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// The -1 defaults are what a failed ask returns, so they fall outside every probe's non-negative
// range.
struct Values {
  double total = -1;
  double flow = -1;
};

// Writes the address byte and decodes the 8-byte reply (full scale >= 10000:
// the flow as an integer, the total with two fraction digits).
Values ask(int fd) {
  // A single 0x01 byte is the request; the meter answers with eight bytes.
  EXPECT_EQ(::write(fd, "\x01", 1), 1);
  uint8_t r[8];
  size_t got = 0;
  // The whole reply must arrive within one second.
  const auto until = Steady::now() + 1s;
  while (got < 8 && Steady::now() < until) {
    pollfd p{fd, POLLIN, 0};
    // Polling in 100 ms steps lets the loop check its deadline. A read may return only part of the
    // reply, so the bytes are collected until there are eight.
    if (poll(&p, 1, 100) == 1) {
      const ssize_t n = ::read(fd, r + got, 8 - got);
      if (n > 0) got += static_cast<size_t>(n);
    }
  }
  if (got != 8) {
    ADD_FAILURE() << "no whole reply";
    return {};
  }
  Values v;
  v.total = 0;
  // The first six bytes are packed BCD with the high nibble first: twelve digits, read as an
  // integer and then divided by 100. For example, bytes 00 00 00 00 01 23 give 123 and so 1.23.
  for (int i = 0; i < 6; ++i) v.total = v.total * 100 + (r[i] >> 4) * 10 + (r[i] & 0x0F);
  v.total /= 100;
  // The flow is a 16-bit little-endian integer with the low byte first.
  v.flow = r[6] | r[7] << 8;
  return v;
}

// Each probe sets the profile clock to at_ms and expects flow and total within inclusive bounds.
struct Probe {
  int at_ms;  // from the meter's start
  double flow_lo, flow_hi;
  double total_lo, total_hi;
};

struct ProfileCase {
  const char* name;
  const char* fields;  // as given on the command line
  std::vector<Probe> probes;
};

// Each test gets a temporary folder for the simulator, removed in TearDown.
class SimProfile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tgf_alarm_sim_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(SimProfile, FlowAndTotalFollowTheirChangesOverTime) {
  // Full scale 50000: a flow of 36000 is 10 units a second. The meter's
  // profile runs on the test's clock, so each probe sees exactly its moment.
  // The total counts the flow of the last look until the next one.
  const ProfileCase cases[] = {
      {"a step of the flow at a given second", "fs=50000,var=0,flow=1000,step_at=0.4,step_flow=2000",
       {{50, 1000, 1000, 0.01, 0.01}, {399, 1000, 1000, 0.11, 0.11}, {700, 2000, 2000, 0.19, 0.19}}},
      {"a ramp to a flow over a second, then steady", "fs=50000,var=0,flow=0,ramp_to=3600,ramp_s=1",
       {{500, 1800, 1800, 0, 0}, {1000, 3600, 3600, 0.25, 0.25}, {1300, 3600, 3600, 0.55, 0.55}}},
      {"a total that falls back once", "fs=50000,var=0,flow=0,total=1000,back_at=0.3,back_by=400",
       {{50, 0, 0, 1000, 1000}, {299, 0, 0, 1000, 1000}, {300, 0, 0, 600, 600}, {800, 0, 0, 600, 600}}},
      {"a total that stands still while the flow goes on", "fs=50000,var=0,flow=36000,stall_at=0.3",
       {{100, 36000, 36000, 1, 1}, {299, 36000, 36000, 2.99, 2.99}, {500, 36000, 36000, 3, 3},
        {900, 36000, 36000, 3, 3}}},
  };
  // Each case uses a new simulator on its own port, starting at 40.
  int port = 40;
  for (const ProfileCase& c : cases) {
    SCOPED_TRACE(c.name);
    tgfsim::MeterConfig m;
    std::string error;
    ASSERT_TRUE(tgfsim::parse_meter("port=" + std::to_string(port) + "," + c.fields, m, error)) << error;
    // profile_clock returns now_ms / 1000 as seconds. The shared counter lets the test move the
    // meter's time by itself. In the step case a flow of 1000 is 1000 / 3600 units a second: at
    // 399 ms that gives 0.111, shown as 0.11, and adding 0.301 s more at that flow gives 0.19 at
    // 700 ms.
    auto now_ms = std::make_shared<std::atomic<int>>(0);
    m.profile_clock = [now_ms] { return now_ms->load() / 1000.0; };
    tgfsim::Simulator sim(dir_);
    sim.start();
    sim.add(m);
    // The simulator's link end is opened read-write, without becoming the controlling terminal and
    // without blocking, so ask's poll loop does the waiting.
    const int fd = ::open(sim.link_path(port).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    // Raw mode turns off echo, line buffering and byte translation, so every reply byte arrives as
    // sent.
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
    for (const Probe& p : c.probes) {
      now_ms->store(p.at_ms);
      const Values v = ask(fd);
      EXPECT_GE(v.flow, p.flow_lo) << "at " << p.at_ms << " ms";
      EXPECT_LE(v.flow, p.flow_hi) << "at " << p.at_ms << " ms";
      // The reply carries the total to two decimals.
      EXPECT_GE(v.total, p.total_lo - 0.005) << "at " << p.at_ms << " ms";
      EXPECT_LE(v.total, p.total_hi + 0.005) << "at " << p.at_ms << " ms";
    }
    ::close(fd);
    ++port;
  }
}

// The new profile keys parse alongside the older ones such as addr, fs, flow and fault.
TEST(SimProfileOptions, NewFieldsParseBesideTheOldOnesAndBadOnesAreNamed) {
  tgfsim::MeterConfig m;
  std::string error;
  ASSERT_TRUE(tgfsim::parse_meter(
      "port=5,addr=2,fs=100,flow=40,fault=noise,ramp_to=80,ramp_s=60,step_at=30,step_flow=70,back_at=90,"
      "back_by=5.5,stall_at=120",
      m, error))
      << error;
  EXPECT_EQ(m.address, 2);
  EXPECT_EQ(m.fault, tgfsim::Fault::noise);
  EXPECT_EQ(m.ramp_to, 80);
  EXPECT_EQ(m.ramp_s, 60);
  EXPECT_EQ(m.step_at_s, 30);
  EXPECT_EQ(m.step_flow, 70);
  EXPECT_EQ(m.back_at_s, 90);
  EXPECT_EQ(m.back_by, 5.5);
  EXPECT_EQ(m.stall_at_s, 120);
  // Parsing "port=5" into the same config sets all four profile fields negative again. A negative
  // value means that change is off.
  ASSERT_TRUE(tgfsim::parse_meter("port=5", m, error));
  EXPECT_LT(m.ramp_to, 0) << "no change unless asked";
  EXPECT_LT(m.step_at_s, 0);
  EXPECT_LT(m.back_at_s, 0);
  EXPECT_LT(m.stall_at_s, 0);

  // Each bad value is negative, not a number, out of range, NaN or empty. The error names the key
  // in quotes.
  const char* bad[] = {"ramp_to=-1", "ramp_s=x", "step_at=1e99", "step_flow=2e9", "back_at=-0.5", "back_by=nan",
                       "stall_at="};
  for (const char* b : bad) {
    EXPECT_FALSE(tgfsim::parse_meter(std::string("port=5,") + b, m, error)) << b;
    // The key is the text before '='.
    const std::string key = std::string(b).substr(0, std::string(b).find('='));
    EXPECT_NE(error.find("\"" + key + "\""), std::string::npos) << b << ": " << error;
  }
}

// profile_flow takes the config, the base flow (20) and the time in seconds. The ramp runs
// linearly from 20 to 100 over 10 s, so 5 s gives 60, and it holds at 100 afterwards.
TEST(SimProfileOptions, ProfileFlowAtItsMoments) {
  tgfsim::MeterConfig m;
  m.ramp_to = 100;
  m.ramp_s = 10;
  const struct {
    double s, flow;
  } ramp[] = {{0, 20}, {5, 60}, {10, 100}, {50, 100}};
  for (const auto& c : ramp) EXPECT_DOUBLE_EQ(tgfsim::profile_flow(m, 20, c.s), c.flow) << "ramp at " << c.s;
  m.step_at_s = 7;
  m.step_flow = 3;
  // Just before the step the ramp still applies: 20 + 80 × 0.69 = 75.2.
  EXPECT_DOUBLE_EQ(tgfsim::profile_flow(m, 20, 6.9), 75.2) << "the ramp until the step";
  EXPECT_DOUBLE_EQ(tgfsim::profile_flow(m, 20, 7), 3) << "the step wins from its second on";
  tgfsim::MeterConfig plain;
  // A config with no profile returns the base flow at any time.
  EXPECT_DOUBLE_EQ(tgfsim::profile_flow(plain, 20, 1000), 20);
}

}  // namespace
