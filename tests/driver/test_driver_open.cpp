// Opening ports, line settings and the error results of the driver.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>

#include <fstream>

#include "driver_fixture.h"
#include "kernel_tty.h"
#include "line.h"
#include "port_map.h"
#include "pty.h"

namespace tgftest {
namespace {

using ::testing::ElementsAreArray;

// One request must give exactly one block equal to the sample reply and exactly one callback; the
// empty read_now and the call count of 1 show the reply was neither split into a second block nor
// delivered twice.
TEST_F(DriverTest, RequestReachesTheMeterAndItsReplyIsReadAsOneBlock) {
  add_meter(meter(3));
  open_port(3);
  request(3);
  EXPECT_THAT(next_block(3, 1), ElementsAreArray(sample_reply()));
  EXPECT_EQ(sim_->stats(3).requests, 1u);
  // Nothing more was announced or waits.
  EXPECT_EQ(read_now(3).size(), 0u);
  EXPECT_EQ(recorder.calls(3), 1);
}

// The driver's settings land on the terminal: the test holds the master side
// of a pseudo-terminal, whose settings calls report the slave's. A
// pseudo-terminal keeps only the speed (it forces 8 bits without parity), so
// data bits and parity are checked as decoded.
class LineSettingsTest : public DriverTest {
 protected:
  // com7 is opened at once, so each test of this class starts from the line the driver sets on
  // open; open_.insert(7) adds the port to the fixture's set of open ports.
  void SetUp() override {
    DriverTest::SetUp();
    term_ = tgfsim::open_terminal();
    tgfsim::make_link(term_.slave_path, dir_ + "/com7");
    ASSERT_EQ(pcomm_open(7), 0) << pcomm_last_error();
    open_.insert(7);
  }
  // The base TearDown runs first, so the driver is done with com7 before the terminal pair behind
  // the link is closed.
  void TearDown() override {
    DriverTest::TearDown();
    tgfsim::close_terminal(term_);
  }
  tgfsim::Terminal term_;
};

// By these cases, the mode word's low two bits give the data bits minus five, and bits 3 to 5 give
// the parity. bits_per_char counts a start bit, the data bits, a parity bit when there is one, and
// one stop bit: 8 even is 1+8+1+1 = 11, and 5 mark is 1+5+1+1 = 8. Baud codes 7 to 12 give the
// speeds listed.
TEST_F(LineSettingsTest, EveryBaudCodeAndModeWordIsUnderstood) {
  const struct {
    int baud_code;
    int mode;
    long baud;
    int data_bits;
    kt_parity parity;
    int bits_per_char;
  } cases[] = {
      {7, 0x03, 1200, 8, KT_PARITY_NONE, 10},
      {8, 0x18 | 0x03, 1800, 8, KT_PARITY_EVEN, 11},
      {9, 0x08 | 0x02, 2400, 7, KT_PARITY_ODD, 10},
      {10, 0x38 | 0x01, 4800, 6, KT_PARITY_SPACE, 9},
      {11, 0x28 | 0x00, 7200, 5, KT_PARITY_MARK, 8},
      {12, 0x00 | 0x03, 9600, 8, KT_PARITY_NONE, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "baud code " << c.baud_code << " mode 0x" << std::hex << c.mode);
    const auto line = pcomm::decode_line(c.baud_code, c.mode);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->data_bits, c.data_bits);
    EXPECT_EQ(line->parity, c.parity);
    EXPECT_EQ(line->bits_per_char(), c.bits_per_char);
    ASSERT_EQ(pcomm_set_line(7, c.baud_code, c.mode), 0) << pcomm_last_error();
    EXPECT_EQ(kt_read_speed(term_.master), c.baud);
  }
}

// A good setting of 2400 baud is made first. Refused are codes 6 and 13 outside the table, 0 and
// -1, parity fields 0x10, 0x20 and 0x30 (bit 3 clear), the bits 0x04 and 0x40, and a mode of -1.
// Each refusal must leave an error text, and the speed still reads 2400 at the end.
TEST_F(LineSettingsTest, UnknownCodesAreRefusedAndChangeNothing) {
  ASSERT_EQ(pcomm_set_line(7, 9, 0x18 | 0x02), 0);
  const struct {
    int baud_code, mode;
  } bad[] = {{6, 0x03}, {13, 0x03}, {0, 0x03}, {-1, 0x03}, {12, 0x10}, {12, 0x20}, {12, 0x30}, {12, 0x04}, {12, 0x43}, {12, -1}};
  for (const auto& b : bad) {
    SCOPED_TRACE(::testing::Message() << "baud code " << b.baud_code << " mode " << b.mode);
    EXPECT_EQ(pcomm_set_line(7, b.baud_code, b.mode), PCOMM_E_BADARG);
    EXPECT_STRNE(pcomm_last_error(), "");
  }
  EXPECT_EQ(kt_read_speed(term_.master), 2400);
}

// After pcomm_open alone, canonical input, echo, signals, XON/XOFF flow control, CR-to-NL mapping
// and output processing must all be off, and the speed must be 9600.
TEST_F(LineSettingsTest, OpenPutsTheLineIntoRawModeWithoutEcho) {
  termios t{};
  ASSERT_EQ(tcgetattr(term_.master, &t), 0);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | ICRNL), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(kt_read_speed(term_.master), 9600);
}

// -1 and 256 fall outside the port numbers. com5 has no entry and com22 points nowhere, so both
// are missing ports. A regular file, a directory and a FIFO exist but are not terminals. com1 is
// opened before the loop, so it is busy.
TEST_F(DriverTest, OpenFailuresNameTheirCause) {
  add_meter(meter(1));
  std::ofstream(dir_ + "/com20") << "not a device\n";
  mkdir((dir_ + "/com21").c_str(), 0755);
  ASSERT_EQ(symlink("/nonexistent/pts/99", (dir_ + "/com22").c_str()), 0);
  // com23 is a second name for the device that com1 holds, so the busy text for it must name com1,
  // not com23.
  ASSERT_EQ(symlink(sim_->link_path(1).c_str(), (dir_ + "/com23").c_str()), 0);
  // A FIFO has no writer: an open that waited for one would hang the program.
  ASSERT_EQ(mkfifo((dir_ + "/com24").c_str(), 0600), 0);
  open_port(1);

  const struct {
    int port;
    int code;
    const char* mentions;
  } cases[] = {
      {-1, PCOMM_E_BADPORT, "-1"},
      {256, PCOMM_E_BADPORT, "256"},
      {5, PCOMM_E_NOPORT, "com5"},
      {20, PCOMM_E_NOTTY, "com20"},
      {21, PCOMM_E_NOTTY, "com21"},
      {24, PCOMM_E_NOTTY, "com24"},
      {22, PCOMM_E_NOPORT, "com22"},
      {1, PCOMM_E_BUSY, "com1"},
      {23, PCOMM_E_BUSY, "com1"},  // the same device under a second number
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "com" << c.port);
    EXPECT_EQ(pcomm_open(c.port), c.code);
    // Each failure's text must contain the port number or the entry name that the case lists.
    EXPECT_NE(std::string(pcomm_last_error()).find(c.mentions), std::string::npos) << pcomm_last_error();
  }
  // The failed opens left the good port working.
  request(1);
  EXPECT_THAT(next_block(1, 1), ElementsAreArray(sample_reply()));
}

// The refused second open must not touch the device first: settings or a
// flush there would spoil the port that holds it (the kernel's exclusive use
// does not stop a privileged process).
TEST_F(DriverTest, RefusedOpenOfTheSameDeviceLeavesTheOpenPortAlone) {
  add_meter(meter(1));
  ASSERT_EQ(symlink(sim_->link_path(1).c_str(), (dir_ + "/com23").c_str()), 0);
  // The port is opened at 2400 baud rather than the 9600 an open sets, so a second open that
  // applied its own settings would show in line_baud.
  open_port(1, 9, 0x03);  // 2400 baud
  request(1);
  // The reply is already announced before the second open, so a flush during that open would leave
  // read_now empty.
  ASSERT_TRUE(recorder.wait_calls(1, 1, 2000ms));

  EXPECT_EQ(pcomm_open(23), PCOMM_E_BUSY);
  EXPECT_EQ(sim_->stats(1).line_baud, 2400u) << "line settings of com1 changed";
  EXPECT_THAT(read_now(1), ElementsAreArray(sample_reply())) << "the announced reply was dropped";
}

// Before port 2 is opened, every call on it, and any call on port 300, is BADPORT. After it is
// opened, null buffers, a negative length, a flush argument of 2, a negative timeout and a
// negative callback argument are BADARG, while a zero-length write returns 0.
TEST_F(DriverTest, OperationsOnPortsNotOpenAndBadArgumentsAreRefused) {
  add_meter(meter(2));
  char buf[8];
  EXPECT_EQ(pcomm_read(2, buf, 8), PCOMM_E_BADPORT);
  EXPECT_EQ(pcomm_write(2, buf, 1), PCOMM_E_BADPORT);
  EXPECT_EQ(pcomm_flush(2, 0), PCOMM_E_BADPORT);
  EXPECT_EQ(pcomm_set_line(2, 12, 3), PCOMM_E_BADPORT);
  EXPECT_EQ(pcomm_close(2), PCOMM_E_BADPORT);
  EXPECT_EQ(pcomm_read(300, buf, 8), PCOMM_E_BADPORT);

  open_port(2);
  EXPECT_EQ(pcomm_read(2, nullptr, 8), PCOMM_E_BADARG);
  EXPECT_EQ(pcomm_read(2, buf, -1), PCOMM_E_BADARG);
  EXPECT_EQ(pcomm_write(2, nullptr, 1), PCOMM_E_BADARG);
  EXPECT_EQ(pcomm_write(2, buf, 0), 0);
  EXPECT_EQ(pcomm_flush(2, 2), PCOMM_E_BADARG);
  EXPECT_EQ(pcomm_set_timeouts(2, -1, 100), PCOMM_E_BADARG);
  EXPECT_EQ(pcomm_set_receive_callback(2, record_callback, -1), PCOMM_E_BADARG);
  close_port(2);
  // After close_port the port counts as not open again, so a second close is BADPORT.
  EXPECT_EQ(pcomm_close(2), PCOMM_E_BADPORT) << "closed twice";
}

TEST_F(DriverTest, ClosedPortOpensAgain) {
  add_meter(meter(4));
  // Three open, request and close rounds on one port show that close leaves the port ready to open
  // again.
  for (int round = 1; round <= 3; ++round) {
    open_port(4);
    request(4);
    EXPECT_THAT(next_block(4, round), ElementsAreArray(sample_reply()));
    close_port(4);
    recorder.closed[4] = false;
  }
}

// Port 0 and ports 33 to 99 have no default. 1 to 32, 100 to 199 and 200 to 255 map to ttyS,
// ttyUSB and ttyACM, numbered from the start of each range: com32 is ttyS31 and com255 is
// ttyACM55.
TEST(PortMap, DefaultRuleCoversUartsAndUsbAdapters) {
  const struct {
    int port;
    const char* device;
  } cases[] = {{0, ""},           {1, "/dev/ttyS0"},     {32, "/dev/ttyS31"},   {33, ""},
               {99, ""},          {100, "/dev/ttyUSB0"}, {199, "/dev/ttyUSB99"}, {200, "/dev/ttyACM0"},
               {255, "/dev/ttyACM55"}};
  for (const auto& c : cases) EXPECT_EQ(pcomm::default_device(c.port), c.device) << "com" << c.port;
}

// With defaults on, the folder's entry beats com1's default /dev/ttyS0, and com2, absent from the
// folder, falls back to /dev/ttyS1. With TGFMON_PORT_DEFAULTS=0, com2 resolves to nothing and why
// names the folder that was searched.
TEST(PortMap, FolderEntryWinsAndDefaultsCanBeSwitchedOff) {
  char tmpl[] = "/tmp/tgfmap-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  ASSERT_EQ(symlink("/dev/null", (dir + "/com1").c_str()), 0);
  setenv("TGFMON_PORTS", dir.c_str(), 1);
  setenv("TGFMON_PORT_DEFAULTS", "1", 1);
  std::string why;
  EXPECT_EQ(pcomm::resolve_port(1, &why)->path, dir + "/com1");
  EXPECT_EQ(pcomm::resolve_port(2, &why)->path, "/dev/ttyS1");
  setenv("TGFMON_PORT_DEFAULTS", "0", 1);
  EXPECT_FALSE(pcomm::resolve_port(2, &why).has_value());
  EXPECT_NE(why.find(dir), std::string::npos) << why;
  unlink((dir + "/com1").c_str());
  rmdir(dir.c_str());
}

// Expected gap: 3.5 characters at bits_per_char, in microseconds, cut to the interval when
// interval_ms is above 0, then raised to at least 2 ms and to floor_us. At 9600 8N1, 35 bits /
// 9600 = 3645.8 µs, kept as 3645. At 1200 8N1 the 29166 µs is cut to the 20 ms interval. A 1 ms
// interval gives 1000, raised to 2000.
TEST(FrameGap, ThreeAndAHalfCharactersBoundedByTheIntervalAndTheFloor) {
  using std::chrono::microseconds;
  const struct {
    int baud_code, mode, interval_ms;
    long long floor_us, gap_us;
  } cases[] = {
      {12, 0x03, 100, 0, 3645},    // 9600 8N1: 35 bits
      {9, 0x03, 100, 0, 14583},    // 2400 8N1
      {7, 0x18 | 3, 100, 0, 32083},  // 1200 8E1: 38.5 bits
      {7, 0x03, 20, 0, 20000},     // bounded by the interval
      {12, 0x03, 1, 0, 2000},      // never below 2 ms
      {12, 0x03, 0, 0, 3645},      // interval 0: no bound
      {12, 0x03, 10, 19000, 19000},  // a USB adapter's latency wins over the interval
  };
  for (const auto& c : cases) {
    const auto line = pcomm::decode_line(c.baud_code, c.mode);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(pcomm::frame_gap(*line, c.interval_ms, microseconds{c.floor_us}).count(), c.gap_us)
        << "baud code " << c.baud_code << " mode " << c.mode << " interval " << c.interval_ms;
  }
}

}  // namespace
}  // namespace tgftest
