// The simulator's meter fields: a value outside what a meter can send is
// refused with a message naming the field and what it takes, never passed on
// to the reply's integers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <limits>

#include "sim.h"

using ::testing::ElementsAre;

namespace {

TEST(TgfsimOptions, ValuesOutsideTheirFieldAreRefusedWithTheField) {
  const struct {
    const char* text;
    const char* field;
  } bad[] = {
      // Numbers a reply cannot carry: NaN and infinity became an undefined
      // cast and a garbage total.
      {"port=1,fs=inf", "fs"},         {"port=1,fs=nan", "fs"},          {"port=1,fs=1e400", "fs"},
      {"port=1,fs=2e9", "fs"},         {"port=1,fs=0", "fs"},            {"port=1,fs=-5", "fs"},
      {"port=1,flow=1e308", "flow"},   {"port=1,flow=-1", "flow"},       {"port=1,flow=infinity", "flow"},
      {"port=1,total=1e400", "total"}, {"port=1,total=1e13", "total"},   {"port=1,total=-0.5", "total"},
      {"port=1,var=1", "var"},         {"port=1,var=nan", "var"},
      // What strtod and strtol take but a person does not mean as a number.
      {"port=1,fs=0x10", "fs"},        {"port=1,fs= 50", "fs"},          {"port=1,fs=50 ", "fs"},
      {"port=1,fs=1e", "fs"},          {"port=1,fs=.", "fs"},
      {"port= 3", "port"},             {"port=+3", "port"},              {"port=-0", "port"},
      {"port=1,delay=99999999999999", "delay"},
      // reply bytes: a sign or a blank inside a byte was taken as a number.
      {"port=1,reply=+4", "reply"},    {"port=1,reply=-1", "reply"},     {"port=1,reply=0 4", "reply"},
      {"port=1,reply=0x", "reply"},    {"port=1,reply=\t4", "reply"},    {"port=1,reply= ", "reply"},
      {"port=1,reply=123", "reply"},
  };
  for (const auto& b : bad) {
    tgfsim::MeterConfig m;
    std::string error;
    EXPECT_FALSE(tgfsim::parse_meter(b.text, m, error)) << b.text;
    EXPECT_NE(error.find("\"" + std::string(b.field) + "\""), std::string::npos) << b.text << ": " << error;
    EXPECT_NE(error.find("expected"), std::string::npos) << b.text << ": " << error;
  }
}

TEST(TgfsimOptions, NumbersInTheirRangesAreTaken) {
  tgfsim::MeterConfig m;
  std::string error;
  ASSERT_TRUE(tgfsim::parse_meter("port=255,addr=7,fs=1e9,flow=12.5,total=1e12,var=0.5,delay=0", m, error)) << error;
  EXPECT_EQ(m.port, 255);
  EXPECT_EQ(m.address, 7);
  EXPECT_DOUBLE_EQ(m.full_scale, 1e9);
  EXPECT_DOUBLE_EQ(m.flow, 12.5);
  EXPECT_DOUBLE_EQ(m.total, 1e12);
  EXPECT_DOUBLE_EQ(m.flow_variation, 0.5);
  ASSERT_TRUE(tgfsim::parse_meter("port=0,fs=.5,total=0,flow=5.", m, error)) << error;
  EXPECT_DOUBLE_EQ(m.full_scale, 0.5);
  ASSERT_TRUE(tgfsim::parse_meter("port=1,reply=00:0a FF d2", m, error)) << error;
  EXPECT_THAT(m.fixed_reply, ElementsAre(0x00, 0x0A, 0xFF, 0xD2));
}

// The in-process interface takes numbers straight from code; it refuses the
// same values before any terminal is made.
TEST(TgfsimOptions, SimulatorRefusesNumbersTheReplyCannotCarry) {
  char tmpl[] = "/tmp/tgf_sim_numbers_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  {
    tgfsim::Simulator sim(tmpl);
    const struct {
      double tgfsim::MeterConfig::*field;
      double value;
    } bad[] = {
        {&tgfsim::MeterConfig::full_scale, inf}, {&tgfsim::MeterConfig::full_scale, nan},
        {&tgfsim::MeterConfig::total, inf},      {&tgfsim::MeterConfig::total, nan},
        {&tgfsim::MeterConfig::flow, 1e308},     {&tgfsim::MeterConfig::flow, nan},
        {&tgfsim::MeterConfig::flow_variation, nan},
    };
    for (const auto& b : bad) {
      tgfsim::MeterConfig m;
      m.port = 1;
      m.*b.field = b.value;
      EXPECT_THROW(sim.add(m), std::runtime_error) << b.value;
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmpl));
  std::filesystem::remove_all(tmpl);
}

// A total beyond twelve digits rolls over; however large, the reply stays
// twelve BCD digits.
TEST(TgfsimOptions, HugeTotalStillGivesBcdDigits) {
  for (double total : {1e11, 123456789012.345, 1e300, std::numeric_limits<double>::max()}) {
    const auto reply = tgfsim::encode_reply(total, 1e308, 4);
    ASSERT_EQ(reply.size(), 8u);
    for (int i = 0; i < 6; ++i) {
      EXPECT_LE(reply[i] >> 4, 9) << total;
      EXPECT_LE(reply[i] & 0xF, 9) << total;
    }
    EXPECT_EQ(reply[6] | reply[7] << 8, 65535) << total;  // the flow saturates
  }
}

}  // namespace
