/*
 * Tests CTgfDev: its defaults, how full scale picks the number of decimals, how a comma-separated
 * definition line fills the fields, and how a received reply block is decoded into total and flow
 * text. Reply tests go through receive, which clears and fills reply_buffer as a read would before
 * accept_reply sees the length. Decoding stamps reply_time with the time of day, so those tests
 * fix the clock at 14:03:27 and restore the system clock afterwards.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <ctime>
#include <vector>

#include "cls_dev.h"
#include "convert.h"
#include "fixed_clock.h"
#include "time_of_day.h"

namespace {

// Lets a reply be written as a list of byte values.
std::vector<uint8_t> bytes(std::initializer_list<int> v) { return {v.begin(), v.end()}; }

// Puts a block into the buffer as a read would (cleared first) and accepts it.
int receive(CDev& d, const std::vector<uint8_t>& block) {
  // Only the first 128 bytes are cleared, the size a read uses. Bytes past the block stay zero,
  // which the short reply test relies on.
  std::memset(d.reply_buffer, 0, 128);
  std::memcpy(d.reply_buffer, block.data(), block.size());
  return d.accept_reply(static_cast<int>(block.size()));
}

class FixedClock : public ::testing::Test {
 protected:
  void SetUp() override { fix_clock_at_14_03_27(); }
  void TearDown() override { tgf::set_time_source({}); }
};

}  // namespace

TEST(Device, StartsWithTheRecordDefaults) {
  CTgfDev d;
  EXPECT_EQ(d.port, 0);
  EXPECT_EQ(d.address, 0);
  EXPECT_EQ(d.request_text, "");
  EXPECT_EQ(d.decimals, 4);
  EXPECT_FLOAT_EQ(d.full_scale, 1.0f);
  EXPECT_EQ(d.unit, "M3");
  EXPECT_EQ(d.reply_time, "0");
  EXPECT_EQ(d.reply_length, 8);
  EXPECT_EQ(d.miss_count, 9);
  EXPECT_EQ(d.total_text, "00000000");
  EXPECT_FALSE(d.opened);
  EXPECT_FALSE(d.excluded);
  for (uint8_t b : d.reply_buffer) ASSERT_EQ(b, 0);
}

TEST(Device, FullScaleBoundaries) {
  // Decimals fall by one per decade of full scale. Below 10 gives 4 (zero and negatives too), 10
  // up to under 100 gives 3, and 10000 or more gives 0. The full-scale value itself is stored
  // unchanged.
  struct Case { float fs; int decimals; } cases[] = {
      {-5, 4}, {0, 4}, {1.0f, 4}, {9.99f, 4}, {10, 3}, {50, 3}, {99.5f, 3}, {100, 2},
      {999.9f, 2}, {1000, 1}, {9999, 1}, {10000, 0}, {20000, 0},
  };
  for (const auto& c : cases) {
    CTgfDev d;
    d.set_full_scale(c.fs);
    EXPECT_EQ(d.decimals, c.decimals) << c.fs;
    EXPECT_FLOAT_EQ(d.full_scale, c.fs);
  }
}

TEST(Device, FullScaleIsSetThroughTheVirtualSlot) {
  // Overrides set_full_scale to prove that parse_definition calls it through the virtual slot,
  // once per line.
  struct Recording : CTgfDev {
    std::vector<float> seen;
    void set_full_scale(float v) override { seen.push_back(v); CTgfDev::set_full_scale(v); }
  } d;
  d.parse_definition("1,500");
  ASSERT_EQ(d.seen.size(), 1u);
  EXPECT_FLOAT_EQ(d.seen[0], 500.0f);
  // 500 lies in the 100 to under 1000 band, hence 2 decimals.
  EXPECT_EQ(d.decimals, 2);
}

TEST(Device, DefinitionLines) {
  struct Case {
    const char* line;
    int address;
    const char* request;
    float full_scale;
    const char* unit;
    const char* name;
    int reply_length;
  } cases[] = {
      {"", 0, "", 1.0f, "M3", "", 8},
      {"5", 5, "5", 1.0f, "M3", "", 8},
      {"1,50,M3,Boiler feed,8", 1, "1", 50, "M3", "Boiler feed", 8},
      {"RD", 0, "RD", 1.0f, "M3", "", 8},
      {"0", 0, "0", 1.0f, "M3", "", 8},
      {"256", 0, "256", 1.0f, "M3", "", 8},
      {"300", 44, "300", 1.0f, "M3", "", 8},
      {"-1", 255, "-1", 1.0f, "M3", "", 8},
      {"1,50,", 1, "1", 50, "M3", "", 8},                     // trailing comma adds no field
      {"2,20000,T,\xB1\xC3,6,x,y", 2, "2", 20000, "T", "\xB1\xC3", 6},  // sixth and later ignored
      {",", 0, ",", 1.0f, "M3", "", 8},                       // a lone comma is a text request
      {" 7 ,10", 0, " 7 ", 10, "M3", "", 8},                  // taken as written: no trimming
      {"1,10,,x", 1, "1", 10, ",x", "", 8},                   // a doubled comma starts the next field
      {"3,1.5,L", 3, "3", 1.5f, "L", "", 8},
  };
  // The fields in order are request (address too, if numeric), full scale, unit, name and reply
  // length. The address is the low byte of a numeric first field: 300 gives 44, 256 gives 0 and -1
  // gives 255. A text first field leaves the address 0. The request keeps the field as written.
  for (const auto& c : cases) {
    CTgfDev d;
    d.parse_definition(c.line);
    EXPECT_EQ(d.address, c.address) << c.line;
    EXPECT_EQ(d.request_text, c.request) << c.line;
    EXPECT_FLOAT_EQ(d.full_scale, c.full_scale) << c.line;
    EXPECT_EQ(d.unit, c.unit) << c.line;
    EXPECT_EQ(d.name, c.name) << c.line;
    EXPECT_EQ(d.reply_length, c.reply_length) << c.line;
  }
}

TEST(Device, BadNumberFieldRaisesAndKeepsWhatWasAppliedBefore) {
  {
    CTgfDev d;  // field 1 is ",M3" after a doubled comma: fails, nothing after it applied
    EXPECT_THROW(d.parse_definition("1,,M3,Name,6"), tgf::ConvertError);
    EXPECT_EQ(d.address, 1);
    EXPECT_EQ(d.decimals, 4);
    EXPECT_EQ(d.unit, "M3");
    EXPECT_EQ(d.name, "");
    EXPECT_EQ(d.reply_length, 8);
  }
  {
    CTgfDev d;
    try {
      // Field five fails. Fields one to four were already applied, so 50 set decimals to 3, and
      // reply_length keeps its default.
      d.parse_definition("9,50,L/s,Pump,eight,ignored");
      FAIL() << "no error";
    } catch (const tgf::ConvertError& e) {
      EXPECT_EQ(e.text(), "eight");
    }
    EXPECT_EQ(d.address, 9);
    EXPECT_EQ(d.decimals, 3);
    EXPECT_EQ(d.unit, "L/s");
    EXPECT_EQ(d.name, "Pump");
    EXPECT_EQ(d.reply_length, 8);
  }
}

// The total is the first six bytes read as twelve BCD digits, with decimals + 2 digits after the
// point and leading zeros dropped. So 00 00 12 34 56 78 at 3 decimals is 123.45678. The flow is
// bytes 6 and 7 taken little-endian (D2 04 = 1234) and shown with decimals digits after the point,
// giving 1.234.
TEST_F(FixedClock, WorkedExamplesDecodeExactly) {
  struct Case {
    float fs;
    std::vector<uint8_t> reply;
    const char* total;
    uint32_t flow_raw;
    const char* flow;
    const char* dump;
  } cases[] = {
      {50, bytes({0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0xD2, 0x04}), "123.45678", 1234, "1.234",
       "00 00 12 34 56 78 D2 04 "},
      {1.0f, bytes({0x00, 0x01, 0x23, 0x45, 0x67, 0x89, 0x39, 0x30}), "123.456789", 12345, "1.2345",
       "00 01 23 45 67 89 39 30 "},
      {1.0f, bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x05, 0x00}), "0.000005", 5, "0.0005",
       "00 00 00 00 00 05 05 00 "},
      {1.0f, bytes({0, 0, 0, 0, 0, 0, 0, 0}), "0.000000", 0, "0.0000", "00 00 00 00 00 00 00 00 "},
      {500, bytes({0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0xFF, 0xFF}), "12345678.9012", 65535, "655.35",
       "12 34 56 78 90 12 FF FF "},
      {20000, bytes({0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0xD2, 0x04}), "123456.78", 1234, "1234",
       "00 00 12 34 56 78 D2 04 "},
      {1.0f, bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF}), "0.000000", 65535, "6.5535",
       "00 00 00 00 00 00 FF FF "},
      {50, bytes({0x00, 0x0A, 0xBC, 0x00, 0x00, 0x00, 0x00, 0x00}), "ABC0.00000", 0, "0.000",
       "00 0A BC 00 00 00 00 00 "},  // nibbles above 9 are shown, not rejected
  };
  for (const auto& c : cases) {
    CTgfDev d;
    d.set_full_scale(c.fs);
    EXPECT_EQ(receive(d, c.reply), 0);
    EXPECT_EQ(d.total_text, c.total) << c.total;
    EXPECT_EQ(d.flow_raw, c.flow_raw) << c.total;
    EXPECT_EQ(d.format_flow(), c.flow) << c.total;
    EXPECT_EQ(d.hex_dump(), c.dump) << c.total;
    EXPECT_EQ(d.reply_time, "14:03:27");
    EXPECT_EQ(d.miss_count, 0);
  }
}

TEST_F(FixedClock, WrongLengthCountsBadButStillAnswers) {
  CTgfDev d;
  d.set_full_scale(50);
  receive(d, bytes({0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0xD2, 0x04}));
  // Set so the test can see that a bad block still resets it to 0.
  d.miss_count = 5;

  struct Case { std::vector<uint8_t> block; const char* dump; } cases[] = {
      {bytes({1, 2, 3, 4, 5, 6, 7}), "01 02 03 04 05 06 07 "},
      {bytes({1, 2, 3, 4, 5, 6, 7, 8, 9}), "01 02 03 04 05 06 07 08 09 "},
      {bytes({0x01, 0x02, 0x0A}), "01 02 0A "},
  };
  // The good reply above already counted 8 bytes.
  int64_t received = 8;
  int bad = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(receive(d, c.block), -1);
    // received_bytes counts every block, good or bad.
    received += static_cast<int64_t>(c.block.size());
    EXPECT_EQ(d.bad_replies, ++bad);
    EXPECT_EQ(d.received_bytes, received);
    EXPECT_EQ(d.received_length, static_cast<int>(c.block.size()));
    EXPECT_EQ(d.miss_count, 0);
    EXPECT_EQ(d.hex_dump(), c.dump);
    EXPECT_EQ(d.total_text, "123.45678");  // the last good reply stays
    EXPECT_EQ(d.flow_raw, 1234u);
  }
}

TEST(Device, ShortReplyLengthDecodesWithFlowFromClearedBytes) {
  CTgfDev d;
  d.parse_definition("1,50,M3,X,6");
  d.flow_raw = 0;
  // Reply length 6 takes six bytes. Bytes 6 and 7 are zero from the clearing, so the flow decodes
  // to 0.
  EXPECT_EQ(receive(d, bytes({0x00, 0x00, 0x12, 0x34, 0x56, 0x78})), 0);
  EXPECT_EQ(d.total_text, "123.45678");
  EXPECT_EQ(d.format_flow(), "0.000");
}

TEST(Device, ReplyLengthOutsideAReadMakesEveryBlockBad) {
  for (const char* line : {"1,50,M3,X,200", "1,50,M3,X,0", "1,50,M3,X,-3"}) {
    CTgfDev d;
    d.parse_definition(line);
    // No block received here can have length 200, 0 or -3, so each one is counted bad.
    EXPECT_EQ(receive(d, bytes({0, 0, 0, 0, 0, 0, 0, 0})), -1) << line;
    EXPECT_EQ(d.bad_replies, 1) << line;
  }
}

TEST(Device, DumpNeverReadsPastTheBuffer) {
  CTgfDev d;
  EXPECT_EQ(d.hex_dump(), "");
  d.received_length = 1000;  // cannot come from a read; must not overrun
  // The dump stops at the buffer's 256 bytes, three characters each, and a negative length dumps
  // nothing.
  EXPECT_EQ(d.hex_dump().size(), 256u * 3);
  d.received_length = -4;
  EXPECT_EQ(d.hex_dump(), "");
}
