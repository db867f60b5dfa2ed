/*
 * Tests CMyComm against the fake driver in fake_pcomm, which records each call in calls, returns
 * the codes placed in results and serves read_data to reads. Each test resets that shared state
 * first, then checks the recorded calls through describe, so the order of driver calls is part of
 * what is tested. open is expected to open the port, set the line, install the receive callback
 * and set timeouts, in that order. When a step before timeouts fails, open gives the port back.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "cls_comm.h"
#include "cls_dev.h"
#include "pcomm_fake.h"

using fake_pcomm::calls;
using fake_pcomm::describe;
using fake_pcomm::results;

namespace {
// Only its address matters: the open test checks that this exact function reaches the driver's
// callback call.
void on_receive(int) {}

class Comm : public ::testing::Test {
 protected:
  // The fake's calls, results and read_data are shared by all tests, so each test starts from a
  // clean fake.
  void SetUp() override { fake_pcomm::reset(); }
};
}  // namespace

TEST_F(Comm, DefaultsAreNineSixHundredEightNone) {
  CMyComm c(7);
  EXPECT_EQ(c.port, 7);
  EXPECT_EQ(c.baud_code, 12);
  EXPECT_EQ(c.data_bits_code, 3);
  EXPECT_EQ(c.parity_index, 0);
  EXPECT_FALSE(c.port_open);
  // Parity index 0 adds no bits, so the mode word is the data bits code alone.
  EXPECT_EQ(c.mode_word(), 0x03);
}

TEST_F(Comm, ModeWordCombinesParityAndDataBits) {
  // Parity bits are ORed over the data bits code. Index 1 gives 0x18, so {1,3} is 0x18|0x03 =
  // 0x1B. Indexes outside 0..4 add nothing.
  struct Case { int parity_index, data_bits_code, mode; } cases[] = {
      {0, 3, 0x03}, {2, 2, 0x0A}, {1, 3, 0x1B}, {3, 0, 0x38}, {4, 1, 0x29},
      {7, 3, 0x03},   // an index outside the table must not read past it
      {-1, 2, 0x02},
  };
  for (const auto& c : cases) {
    CMyComm comm(0);
    comm.parity_index = c.parity_index;
    comm.data_bits_code = c.data_bits_code;
    EXPECT_EQ(comm.mode_word(), c.mode) << c.parity_index << "/" << c.data_bits_code;
  }
}

TEST_F(Comm, OpenSequenceAndItsFailures) {
  {
    CMyComm c(4, on_receive);
    c.baud_code = 9;
    c.parity_index = 2;
    c.data_bits_code = 2;
    EXPECT_EQ(c.open(), 0);
    EXPECT_TRUE(c.port_open);
    // The line parameters come from the codes: mode 10 is parity index 2 (0x08) ORed with data
    // bits code 2.
    EXPECT_EQ(describe(calls), "open(4) set_line(4,9,10) callback(4,1) timeouts(4,500,100)");
    EXPECT_EQ(calls[2].cb, &on_receive);
    // Cleared so that the only call recorded afterwards is the destructor's close.
    calls.clear();
  }
  EXPECT_EQ(describe(calls), "close(4)");  // the destructor closes the port it holds

  // A failing step returns its code unchanged; a port that was opened is given back.
  struct Case { const char* failing; const char* sequence; } cases[] = {
      {"open", "open(5)"},
      {"set_line", "open(5) set_line(5,12,3) close(5)"},
      {"callback", "open(5) set_line(5,12,3) callback(5,1) close(5)"},
  };
  for (const auto& c : cases) {
    fake_pcomm::reset();
    results[c.failing] = -3;
    {
      CMyComm comm(5, on_receive);
      EXPECT_EQ(comm.open(), -3) << c.failing;
      EXPECT_FALSE(comm.port_open);
      EXPECT_EQ(describe(calls), c.sequence);
      calls.clear();
    }
    // port_open stays false after a failed open, so leaving the scope adds no second close.
    EXPECT_TRUE(calls.empty()) << "closed again by the destructor: " << describe(calls);
  }

  // The final setting's result is not a reason to refuse the port.
  fake_pcomm::reset();
  results["timeouts"] = -7;
  CMyComm comm(6);
  EXPECT_EQ(comm.open(), 0);
  EXPECT_TRUE(comm.port_open);
}

TEST_F(Comm, DestructorClosesOnlyThePortHeldAtThatMoment) {
  {
    CMyComm c(1);
    c.open();
    // The destructor uses the port field as it is then, so changing it after open redirects the
    // close.
    c.port = 200;
    calls.clear();
  }
  EXPECT_EQ(describe(calls), "close(200)");
  calls.clear();
  { CMyComm never_opened(3); }
  // A port that was never opened is not closed.
  EXPECT_TRUE(calls.empty());
}

TEST_F(Comm, WriteSendsAddressByteOrAtMost64BytesOfText) {
  struct Case { std::string line; std::string expect; } cases[] = {
      {"1", std::string("\x01", 1)},
      {"255", std::string("\xFF", 1)},
      {"RD", "RD"},
      {"", ""},
      {std::string(70, 'A'), std::string(64, 'A')},
  };
  for (const auto& c : cases) {
    fake_pcomm::reset();
    CTgfDev d;
    d.parse_definition(c.line);
    CMyComm comm(9);
    // The result is the byte count the fake write reports: one byte for a numeric address,
    // otherwise the text cut to 64 bytes.
    EXPECT_EQ(comm.write(d), static_cast<int>(c.expect.size()));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, "write");
    EXPECT_EQ(calls[0].port, 9);
    EXPECT_EQ(calls[0].bytes, c.expect);
  }
  // The driver's result comes back unchanged, also a failure.
  fake_pcomm::reset();
  results["write"] = -8;
  CTgfDev d;
  d.parse_definition("1");
  EXPECT_EQ(CMyComm(2).write(d), -8);
}

TEST_F(Comm, ReadClearsTheBufferThenDropsLeftovers) {
  CMyComm comm(0);
  uint8_t buf[256];
  std::memset(buf, 0xAA, sizeof buf);
  fake_pcomm::read_data = std::string("\x00\x00\x12\x34\x56\x78\xD2\x04", 8);
  EXPECT_EQ(comm.read(3, buf, 128), 8);
  // The fake serves eight bytes; read passes the size through and then flushes the port.
  EXPECT_EQ(describe(calls), "read(3,128,0) flush(3,0)");  // 0 dirty bytes seen by the driver
  EXPECT_EQ(buf[7], 0x04);
  EXPECT_EQ(buf[8], 0x00);
  EXPECT_EQ(buf[127], 0x00);
  EXPECT_EQ(buf[128], 0xAA);  // only `size` bytes are touched

  fake_pcomm::reset();
  results["read"] = -8;
  EXPECT_EQ(comm.read(3, buf, 128), -8);
  // The flush follows even a failed read.
  EXPECT_EQ(describe(calls), "read(3,128,0) flush(3,0)");
}

TEST_F(Comm, SetLineUsesTheCurrentCodes) {
  CMyComm comm(0);
  comm.baud_code = 7;
  comm.parity_index = 1;
  comm.data_bits_code = 2;
  comm.set_line(12);
  // Mode 26 is 0x1A, which is parity index 1 (0x18) ORed with data bits code 2. The port comes
  // from the argument, not from the object.
  EXPECT_EQ(describe(calls), "set_line(12,7,26)");
}
