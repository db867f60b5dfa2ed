// The simulator's reply encoding, its option syntax and its meters' behaviour.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>

#include <cmath>
#include <thread>

#include "driver_fixture.h"

namespace tgftest {
namespace {

using ::testing::ElementsAreArray;

// Decimals drop by one at each power of ten of the full scale: four below 10, three from 10 up to
// 100, down to none at 10000 and above.
TEST(SimReply, DecimalsFollowTheFullScale) {
  const struct {
    double fs;
    int decimals;
  } cases[] = {{1, 4}, {9.99, 4}, {10, 3}, {50, 3}, {99.9, 3}, {100, 2}, {999, 2}, {1000, 1}, {9999, 1}, {10000, 0}, {1e6, 0}};
  for (const auto& c : cases) EXPECT_EQ(tgfsim::decimals_for(c.fs), c.decimals) << "full scale " << c.fs;
}

// By these cases, the first six bytes carry the total as packed BCD with two more fraction digits
// than decimals. The last two carry the flow times ten to the decimals, low byte first. A total
// past twelve digits wraps, and a flow too large for 16 bits is held at the maximum.
TEST(SimReply, TotalIsPackedBcdAndFlowLittleEndian) {
  const struct {
    double total, flow;
    int decimals;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {123.45678, 1.234, 3, {0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0xD2, 0x04}},
      {1.5, 0.5, 4, {0x00, 0x00, 0x01, 0x50, 0x00, 0x00, 0x88, 0x13}},
      {987654321.5, 300, 0, {0x09, 0x87, 0x65, 0x43, 0x21, 0x50, 0x2C, 0x01}},
      {1e10 + 2.25, 1, 0, {0x00, 0x00, 0x00, 0x00, 0x02, 0x25, 0x01, 0x00}},  // the counter rolls over
      {0, 99.0, 3, {0, 0, 0, 0, 0, 0, 0xFF, 0xFF}},                           // flow held at the top
  };
  for (const auto& c : cases) {
    EXPECT_THAT(tgfsim::encode_reply(c.total, c.flow, c.decimals), ElementsAreArray(c.bytes))
        << "total " << c.total << " flow " << c.flow;
  }
}

// reply= takes the reply as hex digits, here the sample reply. Each bad text's error must name
// what is at fault: a missing port, port 256, addr=0, an unknown fault or key, a three-digit
// reply, fs without a value, or whole=2.
TEST(SimOptions, SimulatorMeterOptionsParseOrSayWhatIsWrong) {
  tgfsim::MeterConfig m;
  std::string error;
  ASSERT_TRUE(tgfsim::parse_meter("port=4,text=RD,fs=1,fault=silent,delay=20,baud=2400", m, error)) << error;
  EXPECT_EQ(m.port, 4);
  EXPECT_EQ(m.address, 0);
  EXPECT_EQ(m.text, "RD");
  EXPECT_EQ(m.fault, tgfsim::Fault::silent);
  EXPECT_EQ(m.delay_ms, 20);
  EXPECT_EQ(m.pace_baud, 2400);
  EXPECT_FALSE(m.pace_whole);
  ASSERT_TRUE(tgfsim::parse_meter("port=4,baud=9600,whole=1", m, error)) << error;
  EXPECT_TRUE(m.pace_whole);
  ASSERT_TRUE(tgfsim::parse_meter("port=3,addr=1,reply=000012345678D204", m, error)) << error;
  EXPECT_THAT(m.fixed_reply, ElementsAreArray(sample_reply()));

  const struct {
    const char* text;
    const char* mentions;
  } bad[] = {{"addr=1", "port"},          {"port=256", "port"},   {"port=1,addr=0", "addr"},
             {"port=1,fault=odd", "fault"}, {"port=1,colour=red", "colour"}, {"port=1,reply=123", "reply"},
             {"port=1,fs", "fs"}, {"port=1,whole=2", "whole"}};
  for (const auto& b : bad) {
    EXPECT_FALSE(tgfsim::parse_meter(b.text, m, error)) << b.text;
    EXPECT_NE(error.find(b.mentions), std::string::npos) << b.text << ": " << error;
  }
}

// With address 0 and text "RD", three bytes led by 0x01 are not counted as a request within 100
// ms, while "RD" gets the sample reply.
TEST_F(DriverTest, TextRequestIsAnsweredAndOtherBytesAreNot) {
  auto m = meter(8);
  m.address = 0;
  m.text = "RD";
  add_meter(m);
  open_port(8);
  ASSERT_EQ(pcomm_write(8, "\x01XY", 3), 3);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(sim_->stats(8).requests, 0u);
  ASSERT_EQ(pcomm_write(8, "RD", 2), 2);
  EXPECT_THAT(next_block(8, 1), ElementsAreArray(sample_reply()));
  EXPECT_EQ(sim_->stats(8).requests, 1u);
}

// Total and flow as the reply carries them (decimals 0: total has 2 fraction digits).
double total_of(const std::vector<uint8_t>& r) {
  // Reads the first six bytes as twelve BCD digits, high nibble first, then divides by 100 for the
  // two fraction digits a reply has at decimals 0.
  double v = 0;
  for (int i = 0; i < 6; ++i) v = v * 100 + (r[static_cast<size_t>(i)] >> 4) * 10 + (r[static_cast<size_t>(i)] & 0x0F);
  return v / 100;
}

// Over the 0.3 s slept, at least 0.9 × 10 × 0.3 × 0.95 = 2.565 units must be added, and at most
// 10.5 a second of measured time plus 0.05 s. The flow, read low byte first, must be within 2.1 %
// of 36000.
TEST_F(DriverTest, TotalGrowsWithTheFlowOverTime) {
  tgfsim::MeterConfig m;
  m.port = 9;
  m.full_scale = 50000;  // decimals 0
  m.flow = 36000;        // 10 units a second
  m.total = 1000;
  add_meter(m);
  open_port(9);
  request(9);
  const auto first = next_block(9, 1);
  ASSERT_EQ(first.size(), 8u);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(300ms);
  request(9);
  const auto second = next_block(9, 2);
  ASSERT_EQ(second.size(), 8u);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const double grew = total_of(second) - total_of(first);
  const double flow = first[6] | first[7] << 8;
  EXPECT_GT(grew, 0.9 * 10 * 0.3 * 0.95);
  EXPECT_LT(grew, 10 * 1.05 * (seconds + 0.05));
  EXPECT_NEAR(flow, 36000, 36000 * 0.021);
}

// Read straight from the meter's terminal, without the driver's framing: how
// the reply's bytes come off the line and when.
TEST_F(DriverTest, PacedReplyComesByteByByteOrWholeAtItsLastBytesTime) {
  // At 1200 baud a byte takes 8.33 ms, so byte by byte the first read finds one byte. Whole mode
  // sends nothing before the eighth byte's time, 66 ms.
  const struct {
    bool whole;
    size_t first_read;        // bytes the first read finds
    int first_after_ms_min;   // earliest the first byte may be there
  } cases[] = {{false, 1, 0}, {true, 8, 66}};  // 1200 baud: 8.33 ms a byte, 66.7 for eight
  int port = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.whole ? "whole" : "byte by byte");
    auto m = meter(port);
    m.pace_baud = 1200;
    m.pace_whole = c.whole;
    add_meter(m);
    // Opened on the simulator's link directly, non-blocking and raw, so the line discipline
    // neither holds back nor changes the bytes.
    const int fd = ::open(sim_->link_path(port).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
    const auto t0 = Clock::now();
    // The single byte 0x01 is the request, and the reply's first byte is checked below.
    ASSERT_EQ(::write(fd, "\x01", 1), 1);
    pollfd pfd{fd, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 2000), 1);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    // A moment for the bytes of one write to be all there, not enough for a
    // second paced byte (8.3 ms).
    std::this_thread::sleep_for(2ms);
    uint8_t buf[16];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    EXPECT_EQ(n, static_cast<ssize_t>(c.first_read));
    EXPECT_GE(waited, c.first_after_ms_min);
    if (n > 0) {
      EXPECT_EQ(buf[0], sample_reply()[0]);
    }
    // Each case uses a new port, so the second meter does not share the first one's link.
    ++port;
  }
}

// stop() removes the links the simulator made: the lstat that found a symlink before must now
// fail.
TEST_F(DriverTest, SimulatorRemovesItsLinksWhenStopped) {
  add_meter(meter(10));
  struct stat st;
  ASSERT_EQ(lstat(sim_->link_path(10).c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  sim_->stop();
  EXPECT_NE(lstat(sim_->link_path(10).c_str(), &st), 0);
}

}  // namespace
}  // namespace tgftest
