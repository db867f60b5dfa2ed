// Which decoded replies are readings: a table of reply sequences per meter,
// each step with its time and the verdict it must get, and the state word a
// run of rejected blocks gives the row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cls_dev.h"
#include "loss.h"
#include "reply_check.h"

namespace {

using tgf::ReplyVerdict;

// Twelve decimal digits and a raw flow into the record's reply buffer.
void put_reply(CTgfDev& dev, long long total_digits, uint16_t flow_raw) {
  for (int i = 5; i >= 0; --i) {
    const int two = static_cast<int>(total_digits % 100);
    dev.reply_buffer[i] = static_cast<uint8_t>((two / 10) << 4 | (two % 10));
    total_digits /= 100;
  }
  dev.reply_buffer[6] = flow_raw & 0xFF;
  dev.reply_buffer[7] = flow_raw >> 8;
  dev.accept_reply(8);
}

struct Step {
  long long total;  // in counts of the last digit (full scale 50: 5 places)
  uint16_t flow;    // raw (3 places)
  int64_t ms;
  ReplyVerdict want;
};

constexpr auto R = ReplyVerdict::reading;
constexpr auto J = ReplyVerdict::implausible;

TEST(ReplyCheck, ReadingsFollowTheFullScaleAndANewLevelNeedsAgreement) {
  // Full scale 50 M3/h at 5 places: 60 M3/h with the margin is 1667 counts a
  // second, 3333 for a reply at once (the step slack).
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"a steady meter", {{100000, 1234, 0, R}, {100030, 1234, 100, R}, {100030, 0, 200, R}}},
      {"the most the full scale allows", {{100000, 50000, 0, R}, {100000 + 3333 + 1667 * 3, 50000, 3000, R}}},
      {"a jump then back", {{100000, 1234, 0, R}, {900000, 1234, 100, J}, {100040, 1234, 200, R}}},
      {"a reset taken on the third reply that agrees",
       {{100000, 1234, 0, R}, {10, 1234, 100, J}, {20, 1234, 200, J}, {30, 1234, 300, R}, {40, 1234, 400, R}}},
      {"a chain broken by a glued block starts again",
       {{100000, 1234, 0, R}, {10, 1234, 100, J}, {777777777, 1234, 200, J}, {20, 1234, 300, J},
        {30, 1234, 400, J}, {40, 1234, 500, R}}},
      {"a long silence allows what the hours allow",
       {{100000, 1234, 0, R}, {100000 + 5000000, 1234, 3600000, R}, {100000 + 15000000, 1234, 7200000, J}}},
  };
  for (const Case& c : cases) {
    CTgfDev dev;
    dev.parse_definition("1,50,M3,x,8");
    tgf::ReplyCheck check;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      put_reply(dev, s.total, s.flow);
      EXPECT_EQ(check.check(dev, s.ms), s.want) << c.name << ", reply " << i;
      dev.note_block(s.want == R);
    }
  }
}

TEST(ReplyCheck, DigitsAndRangeDecideBeforeTheLevel) {
  CTgfDev dev;
  dev.parse_definition("1,50,M3,x,8");
  tgf::ReplyCheck check;
  dev.reply_buffer[0] = 0x0A;  // a nibble above 9
  EXPECT_EQ(check.check(dev, 0), ReplyVerdict::not_decimal);
  put_reply(dev, 100000, 60000);  // 60.000 at 50: the margin's edge
  EXPECT_EQ(check.check(dev, 0), ReplyVerdict::reading);
  put_reply(dev, 100000, 60001);
  EXPECT_EQ(check.check(dev, 100), ReplyVerdict::over_range);
  put_reply(dev, 100000, 0xFFFF);
  EXPECT_EQ(check.check(dev, 200), ReplyVerdict::over_range);
}

TEST(ReplyCheck, AfterARejectedBlockTheFirstLevelWaitsForTwoThatAgree) {
  CTgfDev dev;
  dev.parse_definition("1,50,M3,x,8");
  tgf::ReplyCheck check;
  dev.accept_reply(4);  // half a reply: the framing is suspect from here
  dev.note_block(false);
  put_reply(dev, 555555555555LL, 1234);  // tail and head glued
  EXPECT_EQ(check.check(dev, 0), ReplyVerdict::implausible);
  dev.note_block(false);
  put_reply(dev, 100000, 1234);
  EXPECT_EQ(check.check(dev, 100), ReplyVerdict::implausible);
  dev.note_block(false);
  put_reply(dev, 100010, 1234);
  EXPECT_EQ(check.check(dev, 200), ReplyVerdict::reading);
}

TEST(ReplyCheck, WithoutAFullScaleOnlyDigitsAndAFallAreJudged) {
  CTgfDev dev;  // no definition line: the record's scale is not the meter's
  tgf::ReplyCheck check;
  put_reply(dev, 100000, 0xFFFF);
  EXPECT_EQ(check.check(dev, 0), ReplyVerdict::reading);
  put_reply(dev, 900000000, 0xFFFF);
  EXPECT_EQ(check.check(dev, 10), ReplyVerdict::reading);
  put_reply(dev, 5, 0);
  EXPECT_EQ(check.check(dev, 20), ReplyVerdict::implausible);
}

TEST(StateWord, RejectedRepliesCountAsLost) {
  struct Case {
    int64_t sent, received;  // bytes, reply length 8
    std::vector<bool> blocks;  // taken, oldest first
    const char* want;
  } cases[] = {
      {10, 80, {true, true, true}, "ok"},
      {10, 80, {}, "ok"},
      {10, 70, {false}, "答复错误"},                   // 12.5 % loss by bytes, but no reading
      {10, 90, {false, false, false}, "答复错误"},     // nine-byte replies: 0 % by bytes
      {10, 80, {true, false, true, false}, "网络差"},  // half rejected
      {10, 80, {true, true, true, false}, "ok"},       // a quarter
      {10, 48, {true, true, true, true, true, true}, "网络差"},  // 40 % missing
      {10, 0, {}, "脱机"},
      {10, 0, {false}, "脱机"},
  };
  for (const Case& c : cases) {
    CTgfDev dev;
    dev.sent_bytes = c.sent;
    dev.received_bytes = c.received;
    for (bool taken : c.blocks) dev.note_block(taken);
    EXPECT_STREQ(tgf::state_word(dev), c.want) << c.sent << "/" << c.received << " blocks " << c.blocks.size();
  }
}

TEST(StateWord, OnlyTheLast32BlocksCount) {
  CTgfDev dev;
  dev.sent_bytes = 100;
  dev.received_bytes = 800;
  for (int i = 0; i < 40; ++i) dev.note_block(false);
  EXPECT_STREQ(tgf::state_word(dev), "答复错误");
  for (int i = 0; i < 23; ++i) dev.note_block(true);  // 9 of 32 still rejected: 28 %
  EXPECT_STREQ(tgf::state_word(dev), "ok");
}

}  // namespace
