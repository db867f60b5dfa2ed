// The register map alone: word order of the values, the state code, the loss
// and the age of the last reply.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "register_map.h"

namespace tgf::modbus {
namespace {

using namespace std::chrono_literals;

// Builds a reading for port 3 from the given values.
Reading reading(double flow, double total, const char* state, double loss, Clock::time_point time) {
  Reading r;
  r.port = 3;
  r.flow = flow;
  r.total = total;
  r.state = state;
  r.loss = loss;
  r.time = time;
  return r;
}

// Joins four registers, high word first, into 64 bits and reads them as a double, matching the
// word order put_float64 writes.
double float64_of(const uint16_t* w) {
  uint64_t bits = 0;
  for (int i = 0; i < 4; ++i) bits = bits << 16 | w[i];
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

TEST(RegisterMap, ValuesAreIeeeWithTheHighWordFirst) {
  uint16_t w[4];
  put_float32(252.2f, w);  // 0x437C3333
  EXPECT_EQ(w[0], 0x437C);
  EXPECT_EQ(w[1], 0x3333);
  put_float64(98767.46, w);  // 0x40F81CF75C28F5C3
  EXPECT_EQ(w[0], 0x40F8);
  EXPECT_EQ(w[1], 0x1CF7);
  EXPECT_EQ(w[2], 0x5C28);
  EXPECT_EQ(w[3], 0xF5C3);
}

// Layout traced: r[0..1] hold flow as a float32 and r[2..5] hold total as a float64. r[6] is the
// state and r[7] the loss in hundredths (1.23 gives 123). r[8..9] hold the age in whole seconds:
// 75 s 400 ms gives 75. Everything after that is zero.
TEST(RegisterMap, EncodesAReadingAndItsAge) {
  const auto t0 = Clock::now();
  PortSlot slot;
  apply_reading(slot, reading(252.2, 98767.46, "ok", 1.23, t0));
  uint16_t r[kRegistersPerPort];
  encode_port(slot, t0 + 75s + 400ms, r);
  uint32_t f = uint32_t{r[0]} << 16 | r[1];
  float flow;
  std::memcpy(&flow, &f, sizeof flow);
  EXPECT_FLOAT_EQ(flow, 252.2f);
  EXPECT_DOUBLE_EQ(float64_of(&r[2]), 98767.46);
  EXPECT_EQ(r[6], 0);
  EXPECT_EQ(r[7], 123);
  EXPECT_EQ(uint32_t{r[8]} << 16 | r[9], 75u);
  for (int i = 10; i < kRegistersPerPort; ++i) EXPECT_EQ(r[i], 0) << "reserved register " << i;
}

// A fresh slot has no reply time, so its age is kNever. A NaN total passes through into the
// float64 registers, and the age right after the reading is 0.
TEST(RegisterMap, AgeIsNeverBeforeTheFirstReplyAndATotalWithHexDigitsIsNaN) {
  PortSlot slot;
  uint16_t r[kRegistersPerPort];
  encode_port(slot, Clock::now(), r);
  EXPECT_EQ(uint32_t{r[8]} << 16 | r[9], kNever);
  apply_reading(slot, reading(1, std::numeric_limits<double>::quiet_NaN(), "ok", 0, Clock::now()));
  encode_port(slot, Clock::now(), r);
  EXPECT_TRUE(std::isnan(float64_of(&r[2])));
  EXPECT_EQ(uint32_t{r[8]} << 16 | r[9], 0u);
}

// Each case may apply a reading and then a later scan state. A bad definition outranks everything
// else. Either a reading or a state marks the port polled even if polled was false. An online
// state after a poor reading leaves the code at poor.
TEST(RegisterMap, StateCodeFollowsScanStateAndReading) {
  struct Case {
    const char* what;
    bool polled;
    bool definition_bad;
    const char* reading_state;  // nullptr: no reading
    std::optional<PortState> later;
    StateCode want;
  };
  const Case cases[] = {
      {"never polled", false, false, nullptr, std::nullopt, StateCode::not_polled},
      {"polled, no reply yet", true, false, nullptr, std::nullopt, StateCode::offline},
      {"answers", true, false, "ok", std::nullopt, StateCode::answers},
      {"poor line", true, false, "网络差", std::nullopt, StateCode::poor},
      {"bad replies word", true, false, "答复错误", std::nullopt, StateCode::poor},
      {"went offline", true, false, "ok", PortState::offline, StateCode::offline},
      {"device gone", true, false, "ok", PortState::gone, StateCode::gone},
      {"answers but no true reading", true, false, "ok", PortState::bad, StateCode::poor},
      {"back online", true, false, "网络差", PortState::online, StateCode::poor},
      {"definition bad wins", true, true, nullptr, PortState::online, StateCode::definition_bad},
      {"a reading makes a port polled", false, false, "ok", std::nullopt, StateCode::answers},
      {"a state makes a port polled", false, false, nullptr, PortState::gone, StateCode::gone},
  };
  for (const Case& c : cases) {
    PortSlot slot;
    slot.polled = c.polled;
    slot.definition_bad = c.definition_bad;
    if (c.reading_state) apply_reading(slot, reading(1, 2, c.reading_state, 0, Clock::now()));
    if (c.later) apply_state(slot, *c.later);
    EXPECT_EQ(state_code(slot), c.want) << c.what;
  }
}

// Loss is percent rounded to hundredths: 0.004 gives 0, 0.006 gives 1, and 12.346 gives 1235.
// Negative values and NaN give 0, and 1e9 is clamped to 65535.
TEST(RegisterMap, LossIsClampedHundredths) {
  const std::pair<double, uint16_t> cases[] = {{0.0, 0}, {0.004, 0}, {0.006, 1}, {12.346, 1235}, {100.0, 10000},
                                               {-1.0, 0}, {1e9, 65535}, {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (auto [loss, want] : cases) {
    PortSlot slot;
    apply_reading(slot, reading(1, 2, "ok", loss, Clock::now()));
    EXPECT_EQ(slot.loss, want) << loss;
  }
}

// Between readings the passes move loss and state on: a meter that falls
// silent after answering, a port that never answered, and one that recovers.
TEST(RegisterMap, EachPassMovesLossAndStateWithoutAReading) {
  // Traced: the figures at 40.0 give poor and 4000, then 99.95 gives offline and 9995. The gone
  // state keeps 9995, the age keeps counting from t0 (9 s, then 12 s), and flow keeps the last
  // reading's 5.
  const auto t0 = Clock::now();
  uint16_t r[kRegistersPerPort];

  PortSlot fell_silent;
  apply_reading(fell_silent, reading(5, 6, "ok", 0.5, t0));
  apply_figures(fell_silent, PortFigures{3, 40.0, "网络差"});
  encode_port(fell_silent, t0 + 3s, r);
  EXPECT_EQ(r[6], static_cast<uint16_t>(StateCode::poor));
  EXPECT_EQ(r[7], 4000);
  apply_figures(fell_silent, PortFigures{3, 99.95, "脱机"});
  encode_port(fell_silent, t0 + 9s, r);
  EXPECT_EQ(r[6], static_cast<uint16_t>(StateCode::offline)) << "脱机 by the counters before the miss rule says so";
  EXPECT_EQ(r[7], 9995);
  EXPECT_EQ(uint32_t{r[8]} << 16 | r[9], 9u) << "the age goes on from the last reading";
  apply_state(fell_silent, PortState::gone);
  encode_port(fell_silent, t0 + 12s, r);
  EXPECT_EQ(r[6], static_cast<uint16_t>(StateCode::gone));
  EXPECT_EQ(r[7], 9995);
  EXPECT_EQ(uint32_t{r[8]} << 16 | r[9], 12u);
  EXPECT_FLOAT_EQ(5.0f, std::bit_cast<float>(uint32_t{r[0]} << 16 | r[1])) << "the last value stays";

  // Figures without any reading set loss and state, but the age stays kNever.
  PortSlot never;
  apply_figures(never, PortFigures{4, 100.0, "脱机"});
  apply_state(never, PortState::offline);
  encode_port(never, t0, r);
  EXPECT_EQ(r[6], static_cast<uint16_t>(StateCode::offline));
  EXPECT_EQ(r[7], 10000);
  EXPECT_EQ(uint32_t{r[8]} << 16 | r[9], kNever);

  // Figures with the ok word override the earlier poor reading, giving answers, and 12.5 becomes
  // 1250.
  PortSlot recovers;
  apply_reading(recovers, reading(1, 2, "网络差", 45, t0));
  apply_figures(recovers, PortFigures{5, 12.5, "ok"});
  EXPECT_EQ(state_code(recovers), StateCode::answers);
  EXPECT_EQ(recovers.loss, 1250);
}

}  // namespace
}  // namespace tgf::modbus
